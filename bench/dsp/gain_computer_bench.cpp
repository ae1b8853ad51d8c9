// The gain law for a block's frames in and above the knee: the batch that block processing
// runs (vector or scalar log/exp), beside the per-frame law with glibc's log and exp.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/gain_computer.h"
#include "dsp/math_kernels.h"

namespace {

constexpr int kBlock = 256;

// 4:1 above a -20 dB threshold, a 2-neper knee, 6 dB makeup; envelopes from -40 dB to 0 dB.
trevo::dsp::GainLaw Law() {
    const double s = 0.25, w = 2.0, T = 0.1;
    return {s,
            T,
            1.0 / T,
            w,
            std::exp(-w),
            (s - 1.0) / (w * 4.0),
            (s + 1.0) * 0.5,
            (s * w - w) * 0.25,
            1.9952623f};
}

std::vector<double> Envelopes() {
    std::mt19937                           random(17);
    std::uniform_real_distribution<double> decibels(-40.0, 0.0);
    std::vector<double>                    envelopes(kBlock);
    for (double& e : envelopes) {
        e = std::pow(10.0, decibels(random) / 20.0);
    }
    return envelopes;
}

void BM_GainsAboveKneeFloor(benchmark::State& state, bool plain) {
    const trevo::dsp::GainLaw law       = Law();
    const std::vector<double> envelopes = Envelopes();
    std::vector<double>       gains(kBlock);
    for (auto _ : state) {
        if (plain) {
            for (int i = 0; i < kBlock; ++i) {
                gains[i] = trevo::dsp::GainAboveKneeFloor(envelopes[i], law);
            }
        } else {
            trevo::dsp::GainsAboveKneeFloor(envelopes.data(), gains.data(), kBlock, law);
        }
        benchmark::DoNotOptimize(gains.data());
        benchmark::ClobberMemory();
    }
    state.counters["frame"] = benchmark::Counter(
        kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(plain ? "glibc log/exp per frame" : trevo::dsp::ChosenKernels().name);
}
BENCHMARK_CAPTURE(BM_GainsAboveKneeFloor, batch, false)->Name("GainsAboveKneeFloor");
BENCHMARK_CAPTURE(BM_GainsAboveKneeFloor, plain, true)->Name("Plain/GainsAboveKneeFloor");

} // namespace
