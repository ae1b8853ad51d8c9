#include "bench/support/test_music.h"

#include <cmath>
#include <random>

namespace trevo::bench {

namespace {
constexpr double kRate = 44100.0;
constexpr double kPi   = 3.14159265358979323846;
} // namespace

std::vector<float> SynthesisedMusic(int frames, std::uint32_t seed) {
    std::mt19937                           random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<float>                     out(2 * static_cast<std::size_t>(frames));
    const int                              beat = static_cast<int>(kRate / 2); // 120 bpm
    double kickPhase = 0.0, bassPhase = 0.0, hatLeft = 0.0, hatRight = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t        = i / kRate;
        const int    inBeat   = i % beat;
        const int    beatNo   = i / beat;
        const double sinceHit = inBeat / kRate;
        // Kick on every beat: a falling sine with a fast decay.
        kickPhase += 2 * kPi * (50.0 + 90.0 * std::exp(-sinceHit * 30.0)) / kRate;
        const double kick = 0.7 * std::exp(-sinceHit * 9.0) * std::sin(kickPhase);
        // Snare on beats 2 and 4: noise and a 180 Hz body.
        double snare = 0.0;
        if (beatNo % 2 == 1) {
            const double decay = std::exp(-sinceHit * 14.0);
            snare = decay * (0.35 * unit(random) + 0.2 * std::sin(2 * kPi * 180.0 * sinceHit));
        }
        // Hi-hat on eighths: differenced noise, very short.
        const double sinceHat = (i % (beat / 2)) / kRate;
        const double hatGain  = 0.12 * std::exp(-sinceHat * 60.0);
        const double nl = unit(random), nr = unit(random);
        const double hl = hatGain * (nl - hatLeft), hr = hatGain * (nr - hatRight);
        hatLeft  = nl;
        hatRight = nr;
        // Bass: one note per bar, a sine with its octave, swelling within the beat.
        const double bassHz = (beatNo / 4) % 2 == 0 ? 55.0 : 73.42;
        bassPhase += 2 * kPi * bassHz / kRate;
        const double bass = (0.25 + 0.1 * std::exp(-sinceHit * 4.0)) *
                            (std::sin(bassPhase) + 0.3 * std::sin(2 * bassPhase));
        const double bed = 0.01 * unit(random);
        // Arrangement: 6 s full, 1 s at -30 dB, 1 s at -60 dB.
        const double bar   = std::fmod(t, 8.0);
        const double level = bar < 6.0 ? 1.0 : bar < 7.0 ? 0.0316 : 0.001;
        const double mid   = kick + snare + bass + bed;
        out[2 * static_cast<std::size_t>(i)] =
            static_cast<float>(32768.0 * 0.8 * level * (mid + hl));
        out[2 * static_cast<std::size_t>(i) + 1] =
            static_cast<float>(32768.0 * 0.8 * level * (0.95 * mid + hr));
    }
    return out;
}

std::vector<float> StereoNoise(int frames, float peak, std::uint32_t seed) {
    std::mt19937                          random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float>                    out(2 * static_cast<std::size_t>(frames));
    for (float& sample : out) {
        sample = peak * unit(random);
    }
    return out;
}

} // namespace trevo::bench
