// The baseline the benchmarks compare with: the compressor's laws written plainly, per frame,
// as a first implementation would (copy, a filter pass, then one loop with the glibc log and
// exp per frame), compiled into the benchmark executable with the same flags as dsp/.
#ifndef TREVO_BENCH_SUPPORT_PLAIN_COMPRESSOR_H
#define TREVO_BENCH_SUPPORT_PLAIN_COMPRESSOR_H

#include <cstdint>

#include "dsp/coefficient_table.h"
#include "plugin/machine_interface.h"

namespace trevo::bench {

class PlainCompressor {
public:
    explicit PlainCompressor(const dsp::CoefficientTable& table);

    // The ten raw values in host order, no-value markers kept.
    void Update(const ParameterBlock& block);
    void Start() { envelope_ = 1.0; }

    bool ProcessStereo(float* samples, std::int32_t frameCount, std::int32_t workMode);
    bool ProcessMono(float* samples, std::int32_t frameCount, std::int32_t workMode);

    double envelope() const { return envelope_; }
    // Frames so far whose gain took the logarithm and the exponential.
    long kneeFrames() const { return kneeFrames_; }

private:
    bool   Process(int channels, float* samples, std::int32_t frameCount, std::int32_t workMode);
    void   Filter(std::int32_t frameCount);
    double Gain();

    const dsp::CoefficientTable& table_;
    std::int32_t                 bypassMode_ = 1;
    std::int32_t                 filterType_ = 0;
    std::int32_t                 sliceType_  = 0;
    float                        cutoff_     = 0.0f;
    float                        resonance_  = 0.0f;
    float                        z_[4]       = {0.0f, 0.0f, 0.0f, 0.0f};
    double                       slope_ = 1.0, threshold_ = 1.0, inverseThreshold_ = 1.0;
    double                       attack_ = 0.5, decay_ = 0.5;
    double                       kneeWidth_ = 0.0, kneeFloor_ = 1.0;
    double                       kneeA_ = 0.0, kneeB_ = 1.0, kneeC_ = 0.0;
    float                        makeup_     = 1.0f;
    double                       envelope_   = 1.0;
    long                         kneeFrames_ = 0;
    float                        scratch_[2 * 256];
};

} // namespace trevo::bench

#endif
