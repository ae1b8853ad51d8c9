// The host's bypass through the plug-in's enable port: the output glides between the
// machine's output and the untouched input in a short linear crossfade, so that switching
// never clicks. The machine keeps running meanwhile, so its detector is ready on return.
#ifndef TREVO_LV2_ENABLE_CROSSFADE_H
#define TREVO_LV2_ENABLE_CROSSFADE_H

namespace trevo::lv2 {

// Long enough to hide the step, short enough to feel immediate.
constexpr double kCrossfadeSeconds = 0.010;

class EnableCrossfade {
public:
    explicit EnableCrossfade(double sampleRateHz);

    // Jumps to `enabled` with no fade (at activation).
    void Reset(bool enabled);
    // Fades towards `enabled` from where the fade stands.
    void SetEnabled(bool enabled) { target_ = enabled ? 1.0f : 0.0f; }
    bool Enabled() const { return target_ == 1.0f; }
    // Whether the output is the machine's alone (1) or the input's alone (0), not between.
    bool FullyWet() const { return wet_ == 1.0f && target_ == 1.0f; }
    bool FullyDry() const { return wet_ == 0.0f && target_ == 0.0f; }

    // The machine's share of the next frame's output; moves the fade on by one frame.
    float NextWetShare();

    // One output sample: exactly `wet` or `dry` at the ends of the fade.
    static float Mix(float dry, float wet, float wetShare) {
        if (wetShare == 1.0f) {
            return wet;
        }
        if (wetShare == 0.0f) {
            return dry;
        }
        return dry + wetShare * (wet - dry);
    }

private:
    float step_;
    float wet_    = 1.0f;
    float target_ = 1.0f;
};

} // namespace trevo::lv2

#endif
