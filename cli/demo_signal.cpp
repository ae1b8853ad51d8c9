#include "cli/demo_signal.h"

#include <cmath>
#include <cstdint>

namespace trevo::cli {

namespace {

constexpr double kPi          = 3.14159265358979323846;
constexpr double kBeat        = 0.5;                        // seconds: 120 beats per minute
constexpr double kBassNotes[] = {55.0, 55.0, 73.42, 65.41}; // A1 A1 D2 C2, two beats each

// A small linear congruential generator: the demo is the same on every machine.
class Noise {
public:
    double Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }

private:
    std::uint64_t state_ = 0x7265766f; // fixed seed
};

// A kick: a sine that falls from 150 Hz to 45 Hz, with a fast decay.
double Kick(double t) {
    if (t < 0.0 || t > 0.6) {
        return 0.0;
    }
    const double phase =
        2.0 * kPi * (45.0 * t + (150.0 - 45.0) * 0.03 * (1.0 - std::exp(-t / 0.03)));
    return std::sin(phase) * std::exp(-t / 0.16);
}

// A snare: a tone at 190 Hz and a burst of noise.
double Snare(double t, double noise) {
    if (t < 0.0 || t > 0.4) {
        return 0.0;
    }
    return 0.45 * std::sin(2.0 * kPi * 190.0 * t) * std::exp(-t / 0.05) +
           0.55 * noise * std::exp(-t / 0.09);
}

// A closed hi-hat: a short tick of noise.
double HiHat(double t, double noise) {
    if (t < 0.0 || t > 0.08) {
        return 0.0;
    }
    return noise * std::exp(-t / 0.015);
}

// A bass note with a soft onset and two harmonics.
double Bass(double t, double frequencyHz, double noteLength) {
    const double onset   = 1.0 - std::exp(-t / 0.01);
    const double release = t > noteLength - 0.05 ? std::fmax(0.0, (noteLength - t) / 0.05) : 1.0;
    const double phase   = 2.0 * kPi * frequencyHz * t;
    return onset * release *
           (std::sin(phase) + 0.35 * std::sin(2.0 * phase) + 0.12 * std::sin(3.0 * phase)) / 1.47;
}

} // namespace

std::vector<float> SynthesiseDemoSignal(int rateHz) {
    const std::size_t  frames = static_cast<std::size_t>(kDemoLength * rateHz);
    std::vector<float> samples(frames * kDemoChannels);
    Noise              noise;
    double             hatFilter = 0.0;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double time   = static_cast<double>(frame) / rateHz;
        const bool   quiet  = time >= kDemoQuietStart && time < kDemoQuietEnd;
        const double beat   = std::fmod(time, kBeat);
        const int    beatNo = static_cast<int>(time / kBeat);
        const double eighth = std::fmod(time, kBeat / 2.0);
        const double white  = noise.Next();
        // A first difference brightens the hi-hat's noise.
        const double bright = white - hatFilter;
        hatFilter           = white;

        const double noteLength = 2.0 * kBeat;
        const int    note       = static_cast<int>(time / noteLength) % 4;
        const double bass       = Bass(std::fmod(time, noteLength), kBassNotes[note], noteLength);

        double left  = 0.0;
        double right = 0.0;
        if (!quiet) {
            const double kick  = (beatNo % 2 == 0 ? 0.85 : 0.6) * Kick(beat);
            const double snare = beatNo % 2 == 1 ? 0.55 * Snare(beat, white) : 0.0;
            const double hat   = 0.10 * HiHat(eighth, bright);
            left += kick + 0.6 * snare + 0.4 * hat + 0.22 * bass;
            right += kick + 0.4 * snare + 0.6 * hat + 0.22 * bass;
        } else {
            // The quiet passage: the bass alone, 20 dB down, and soft hi-hats.
            const double hat = 0.03 * HiHat(eighth, bright);
            left += 0.4 * hat + 0.022 * bass;
            right += 0.6 * hat + 0.022 * bass;
        }
        samples[frame * 2]     = static_cast<float>(left);
        samples[frame * 2 + 1] = static_cast<float>(right);
    }
    return samples;
}

} // namespace trevo::cli
