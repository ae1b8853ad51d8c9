#include "host/gain_meter.h"

#include <cstdint>

namespace trevo::host {

namespace {

// Smallest gains (at the meter's scales) whose float screen below keeps its precision: the
// threshold times any measurable input stays a normal float.
constexpr double kSmallestScreenedGain = 1e-29;
constexpr double kLargestScreenedGain  = 1e29;
// The screen's threshold lies this much above the smallest gain, more than its three float
// roundings (2^-24 each) and the exact rule's double product (2^-53) can move a comparison.
constexpr double kScreenMargin = 1.0 + 1.0 / (1 << 19);

// Whether some sample's output magnitude lies below `threshold` times its input's: any frame
// that could lower the smallest gain has such a sample. Every sample of every channel, without
// branches.
bool AnyBelow(const float* input, const float* output, std::size_t count, float threshold) {
    std::uint32_t below = 0; // an integer: compilers vectorise its reduction, not a bool's
    for (std::size_t i = 0; i < count; ++i) {
        below |= std::fabs(output[i]) < threshold * std::fabs(input[i]) ? 1u : 0u;
    }
    return below != 0;
}

} // namespace

void GainMeter::Add(const float* input, const float* output, std::size_t frames, int channels) {
    // Once the smallest gain has been found, most spans of frames cannot lower it: the screen
    // passes those by, and the rest go frame by frame under the exact rule.
    if (smallest_ >= kSmallestScreenedGain && smallest_ <= kLargestScreenedGain &&
        !AnyBelow(input, output, frames * static_cast<std::size_t>(channels),
                  static_cast<float>(smallest_ * kScreenMargin))) {
        return;
    }
    if (channels == 2) {
        // AddStereo's choice of channel as an index, not a branch: with program material
        // either channel is the louder about as often, and a mispredicted branch per frame
        // would cost more than the rest of the measurement.
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const float*      in     = input + 2 * frame;
            const float*      out    = output + 2 * frame;
            const std::size_t louder = std::fabs(in[1]) > std::fabs(in[0]) ? 1 : 0;
            AddRatio(std::fabs(in[louder]), std::fabs(out[louder]));
        }
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        AddMono(input[frame * stride], output[frame * stride]);
    }
}

double GainMeter::LargestReductionDb(double makeupDb) const {
    return GainReductionDb(SmallestGain(), makeupDb);
}

double GainReductionDb(double gain, double makeupDb) {
    if (!std::isfinite(gain)) {
        return 0.0;
    }
    // A gain of 0 (a silenced output) is an unbounded reduction.
    const double reduction = makeupDb - 20.0 * std::log10(gain);
    return reduction > 0.0 ? reduction : 0.0;
}

} // namespace trevo::host
