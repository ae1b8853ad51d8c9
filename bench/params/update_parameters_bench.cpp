// UpdateParameters through the driver (the writer fills the ParameterBlock, machine op 2
// derives the working values), beside the plain laws applied to the same block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/support/plain_compressor.h"
#include "dsp/coefficient_table.h"
#include "host/machine_session.h"
#include "host/parameter_writer.h"

namespace {

const trevo::host::MachineLibrary& Library() {
    static auto library = trevo::host::MachineLibrary::Open(TREVO_MACHINE_PATH, nullptr);
    return *library;
}

// What changes between two updates: nothing (markers only), one parameter, or all ten.
enum class Change { None, Threshold, Attack, FilterType, All };

const char* NameOf(Change change) {
    switch (change) {
    case Change::None:
        return "NoValue";
    case Change::Threshold:
        return "Threshold";
    case Change::Attack:
        return "Attack";
    case Change::FilterType:
        return "FilterType";
    default:
        return "AllTen";
    }
}

// Alternates between two values so that every update gives a new one.
template <typename Sink> void Stage(Change change, bool odd, Sink&& set) {
    const int flip = odd ? 1 : 0;
    switch (change) {
    case Change::None:
        break;
    case Change::Threshold:
        set(3, 80 + flip);
        break;
    case Change::Attack:
        set(6, 400 + flip);
        break;
    case Change::FilterType:
        set(0, 1 + flip);
        break;
    case Change::All: {
        const int values[10] = {1, 10, 49, 80, 15, 60, 400, 2000, 0, 1};
        for (int i = 0; i < 10; ++i) {
            set(i, values[i] + flip);
        }
        break;
    }
    }
}

void BM_UpdateParameters(benchmark::State& state, Change change, bool plain) {
    trevo::host::MachineSession session(Library());
    session.Update(); // the first update gives every value
    trevo::host::ParameterWriter writer(session.Description());
    ParameterBlock               block{};
    writer.Write(block);
    trevo::bench::PlainCompressor baseline(*trevo::dsp::AcquireCoefficientTable());
    baseline.Update(block);
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        if (plain) {
            Stage(change, odd, [&](int index, int value) { writer.Set(index, value); });
            writer.Write(block);
            baseline.Update(block);
            benchmark::DoNotOptimize(block);
        } else {
            Stage(change, odd, [&](int index, int value) { session.Set(index, value); });
            session.Update();
        }
    }
}

const bool registered = [] {
    for (const bool plain : {false, true}) {
        for (const Change change :
             {Change::None, Change::Threshold, Change::Attack, Change::FilterType, Change::All}) {
            const std::string name =
                std::string(plain ? "Plain/" : "") + "UpdateParameters/" + NameOf(change);
            benchmark::RegisterBenchmark(name.c_str(), BM_UpdateParameters, change, plain);
        }
    }
    return true;
}();

} // namespace
