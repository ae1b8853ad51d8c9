/*
 * Moves the machine's share by a fixed step a frame, clamped so that it lands on exactly 0 or 1,
 * the values FullyWet, FullyDry and Mix compare with.
 */
#include "lv2/enable_crossfade.h"

#include <algorithm>
#include <cmath>

namespace trevo::lv2 {

EnableCrossfade::EnableCrossfade(double sampleRateHz) {
    // At 48000 Hz this is 480 frames.
    const double frames = std::max(1.0, std::round(sampleRateHz * kCrossfadeSeconds));
    step_               = static_cast<float>(1.0 / frames);
}

void EnableCrossfade::Reset(bool enabled) {
    target_ = enabled ? 1.0f : 0.0f;
    wet_    = target_;
}

float EnableCrossfade::NextWetShare() {
    if (wet_ < target_) {
        wet_ = std::min(target_, wet_ + step_);
    } else if (wet_ > target_) {
        wet_ = std::max(target_, wet_ - step_);
    }
    return wet_;
}

} // namespace trevo::lv2
