// The metering stage: what the machine did to the frames it ran, for the summary and the
// levels picture. Sees the machine's input at full scale 1.0 and its output (and the
// listener's side-chain signal) at the machine's 32768, at the machine's rate.
#ifndef TREVO_CLI_METERING_STAGE_H
#define TREVO_CLI_METERING_STAGE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace trevo::cli {

// One column of the levels picture: a span of frames at the machine's rate.
struct PlotBin {
    float  inputMin = 0.0f, inputMax = 0.0f; // full scale 1.0, over both channels
    float  outputMin = 0.0f, outputMax = 0.0f;
    float  sideChainPeak = 0.0f; // the filtered side-chain signal
    double smallestGain  = 0.0;  // out/in, +inf when nothing could be measured
};

class MeteringStage {
public:
    // `compressing`: the machine applies a gain (so out/in means one); `binFrames` frames
    // per picture column, 0 for no picture.
    MeteringStage(int channels, bool compressing, std::size_t binFrames)
        : channels_(channels), compressing_(compressing), binFrames_(binFrames) {}

    // `sideChain` may be null (no listener).
    void Add(const float* input, const float* machineOutput, const float* sideChain,
             std::size_t frames);

    // The smallest gain out/in of the measured frames, full scale 1.0; +inf when none was.
    double                      SmallestGain() const { return smallestGain_; }
    const std::vector<PlotBin>& Bins() const { return bins_; }

private:
    int                  channels_;
    bool                 compressing_;
    std::size_t          binFrames_;
    double               smallestGain_ = std::numeric_limits<double>::infinity();
    std::int64_t         measured_     = 0;
    std::vector<PlotBin> bins_;
};

} // namespace trevo::cli

#endif
