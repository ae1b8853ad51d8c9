// The side-chain biquad alone over a 256-frame scratch copy, per frame, beside the plain loop
// of the same recurrence. Its serial chain is the floor of block processing with a filter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/test_music.h"
#include "dsp/coefficient_table.h"
#include "dsp/side_chain_filter.h"

namespace {

using trevo::dsp::CoefficientEntry;
using trevo::dsp::StereoFrame;

constexpr int kBlock = 256;

trevo::dsp::FilterSelection Selection(int type) {
    const trevo::dsp::CoefficientTable* table = trevo::dsp::AcquireCoefficientTable();
    const int                           cut   = type == 0 ? 60 : type == 1 ? 0 : 63;
    const float                         step  = 1.0f / 127.0f;
    return {&table->entries[type * trevo::dsp::kEntriesPerSlice], type,
            static_cast<float>(cut * static_cast<double>(step)),
            static_cast<float>(49 * static_cast<double>(step))};
}

// The baseline: both channels' transposed direct form II, written out per sample.
void PlainFilter(const CoefficientEntry& c, float* z, StereoFrame* frames, int count) {
    for (int i = 0; i < count; ++i) {
        float* pair = &frames[i].left;
        for (int channel = 0; channel < 2; ++channel) {
            const double x      = pair[channel];
            const double y      = double(c.b0) * x + double(z[2 * channel]);
            const float  output = static_cast<float>(y);
            z[2 * channel]      = static_cast<float>((double(c.b1) * x + double(c.a1) * y) +
                                                double(z[2 * channel + 1]));
            z[2 * channel + 1] =
                static_cast<float>(double(c.b2) * x + double(c.a2) * double(output));
            pair[channel] = output;
        }
    }
}

void BM_FilterSideChain(benchmark::State& state, int type, bool plain) {
    const trevo::dsp::FilterSelection selection = Selection(type);
    const std::vector<float>          signal    = trevo::bench::SynthesisedMusic(kBlock * 64, 5);
    std::vector<StereoFrame>          work(kBlock);
    trevo::dsp::FilterState           filterState{0.0f, 0.0f, 0.0f, 0.0f};
    float                             z[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const CoefficientEntry&           entry =
        selection.activeSlice[static_cast<int>(std::lround(selection.cutoff * 127.0)) * 128 + 49];
    int block = 0;
    for (auto _ : state) {
        std::memcpy(work.data(), signal.data() + block * 2 * kBlock, kBlock * sizeof(StereoFrame));
        if (plain) {
            PlainFilter(entry, z, work.data(), kBlock);
        } else {
            trevo::dsp::FilterSideChain(selection, filterState, work.data(), kBlock);
        }
        benchmark::DoNotOptimize(work.data());
        block = (block + 1) % 64;
    }
    state.counters["frame"] = benchmark::Counter(
        kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const bool registered = [] {
    static const char* const names[] = {"LowPass", "HighPass", "BandPass", "Notch"};
    for (const bool plain : {false, true}) {
        for (int type = 0; type < 4; ++type) {
            const std::string name =
                std::string(plain ? "Plain/" : "") + "FilterSideChain/" + names[type];
            benchmark::RegisterBenchmark(name.c_str(), BM_FilterSideChain, type, plain);
        }
    }
    return true;
}();

} // namespace
