#include "host/gain_meter.h"

namespace trevo::host {

void GainMeter::Add(const float* input, const float* output, std::size_t frames, int channels) {
    if (channels == 2) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            AddStereo(input[2 * frame], input[2 * frame + 1], output[2 * frame],
                      output[2 * frame + 1]);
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
