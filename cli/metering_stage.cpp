/*
 * Gathers the smallest gain of the whole run and, if a picture is wanted, the extremes of each of
 * its columns. Blocks must arrive in order: measured_ carries the position from one Add to the
 * next, so a column can begin in one block and end in a later one.
 */
#include "cli/metering_stage.h"

#include <algorithm>
#include <cmath>

#include "host/gain_meter.h"
#include "host/machine_format.h"

namespace trevo::cli {

void MeteringStage::Add(const float* input, const float* output, const float* sideChain,
                        std::size_t frames) {
    const std::size_t channels = static_cast<std::size_t>(channels_);
    if (compressing_) {
        host::GainMeter meter(1.0f, host::kFullScale);
        meter.Add(input, output, frames, channels_);
        smallestGain_ = std::fmin(smallestGain_, meter.SmallestGain());
    }
    if (binFrames_ == 0) {
        return;
    }
    // Cuts the block at column borders. With 100 frames a column, 250 measured and 120 new, 50
    // frames complete column 2 and 70 go into column 3.
    for (std::size_t frame = 0; frame < frames;) {
        const std::size_t bin   = static_cast<std::size_t>(measured_ / binFrames_);
        const std::size_t inBin = binFrames_ - static_cast<std::size_t>(measured_ % binFrames_);
        const std::size_t span  = std::min(inBin, frames - frame);
        if (bin >= bins_.size()) {
            // The gain starts at infinity, not at the struct's default 0, which no later minimum
            // could raise.
            bins_.resize(bin + 1, PlotBin{0, 0, 0, 0, 0, std::numeric_limits<double>::infinity()});
        }
        PlotBin&          target = bins_[bin];
        const std::size_t first  = frame * channels;
        const std::size_t last   = (frame + span) * channels;
        // The kept value has to be the first argument: std::min and std::max then return it when
        // the sample is NaN.
        for (std::size_t i = first; i < last; ++i) {
            const float out  = output[i] * host::kInverseFullScale;
            target.inputMin  = std::min(target.inputMin, input[i]);
            target.inputMax  = std::max(target.inputMax, input[i]);
            target.outputMin = std::min(target.outputMin, out);
            target.outputMax = std::max(target.outputMax, out);
            if (sideChain != nullptr) {
                target.sideChainPeak = std::max(target.sideChainPeak,
                                                std::fabs(sideChain[i]) * host::kInverseFullScale);
            }
        }
        if (compressing_) {
            host::GainMeter meter(1.0f, host::kFullScale);
            meter.Add(input + first, output + first, span, channels_);
            target.smallestGain = std::fmin(target.smallestGain, meter.SmallestGain());
        }
        frame += span;
        measured_ += static_cast<std::int64_t>(span);
    }
}

} // namespace trevo::cli
