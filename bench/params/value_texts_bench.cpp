// Cost of one value text: formatted rows and a label, in the library and through machine op 14,
// beside a plain snprintf of the same number.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "host/machine_session.h"
#include "params/value_texts.h"

namespace {

struct Row {
    std::int32_t index;
    std::int32_t minimum;
    std::int32_t maximum;
};

// Args: parameter index. Values walk the parameter's range so no single text is measured alone.
Row RowOf(std::int32_t index) {
    switch (index) {
    case 0:
        return {0, 0, 4}; // label
    case 1:
        return {1, 0, 127}; // "F Cut": a power, then "%1.2f Hz"
    case 3:
        return {3, 0, 128}; // "%1.1f dB"
    case 4:
        return {4, 0, 240}; // "%1.2f:1"
    case 6:
        return {6, 1, 5000}; // "%1.1f ms"
    case 8:
        return {8, 0, 127}; // "%d dB"
    default:
        return {9, 0, 2}; // label
    }
}

void BM_FormatValue(benchmark::State& state) {
    const Row    row = RowOf(static_cast<std::int32_t>(state.range(0)));
    std::int32_t v   = row.minimum;
    for (auto _ : state) {
        benchmark::DoNotOptimize(trevo::params::FormatValue(row.index, v));
        v = v == row.maximum ? row.minimum : v + 1;
    }
}
BENCHMARK(BM_FormatValue)->ArgName("index")->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(9);

const trevo::host::MachineLibrary& Library() {
    static auto library = trevo::host::MachineLibrary::Open(TREVO_MACHINE_PATH, nullptr);
    return *library;
}

void BM_FormatValueThroughMachine(benchmark::State& state) {
    trevo::host::MachineSession session(Library());
    const Row                   row = RowOf(static_cast<std::int32_t>(state.range(0)));
    std::int32_t                v   = row.minimum;
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.FormatValue(row.index, v));
        v = v == row.maximum ? row.minimum : v + 1;
    }
}
BENCHMARK(BM_FormatValueThroughMachine)->ArgName("index")->Arg(0)->Arg(4)->Arg(6);

// The plain reference: snprintf of the "Attack" text into a 16-byte buffer.
void BM_SnprintfTenthsOfMs(benchmark::State& state) {
    char         text[16];
    std::int32_t v = 1;
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "%1.1f ms", v * 0.1);
        benchmark::DoNotOptimize(text);
        v = v == 5000 ? 1 : v + 1;
    }
}
BENCHMARK(BM_SnprintfTenthsOfMs);

} // namespace
