// Laws from a raw parameter value to its number in units: UpdateParameters takes the working
// values from them and FormatValue shows the same numbers. Each law takes any int32.
#ifndef TREVO_PARAMS_PARAMETER_LAWS_H
#define TREVO_PARAMS_PARAMETER_LAWS_H

#include <cmath>
#include <cstdint>

#include "dsp/units.h"

namespace trevo::params {

constexpr float        kInverseIndexSteps       = 1.0f / 127.0f; // "F Cut", "F Q": 0..127 to 0..1
constexpr std::int32_t kThresholdRawAtZeroDb    = 128;
constexpr float        kDecibelsPerThresholdRaw = 0.5f;
constexpr float        kLevelExponentPerDecibel = 0.05f; // level = 10^(dB * 0.05)
constexpr double       kRatioPerRaw             = 0.1;   // "Ratio" 0..240 is 1.0:1 .. 25.0:1
constexpr float        kShownRatioPerRaw        = 0.1f; // the ratio's text: a single-precision step
constexpr double       kNepersPerKneeRaw        = 0.1;  // "Knee" 0..200 is 0 .. 20 nepers
constexpr double       kMsPerTimeRaw            = 0.1;  // "Attack", "Decay" count tenths of a ms
constexpr double       kTimeConstantsPerTime    = 3.0;  // 1 - e^-3 (95 %) of a step is covered

// "F Cut" or "F Q" as a fraction of its range, rounded to single precision.
inline float NormalisedIndex(std::int32_t raw) {
    return static_cast<float>(static_cast<double>(raw) * static_cast<double>(kInverseIndexSteps));
}

// "Treshold" in dB: -64.0 .. 0.0 for raw 0..128. The subtraction is in double, so that no
// raw value can overflow it.
inline double ThresholdDecibels(std::int32_t raw) {
    return (static_cast<double>(raw) - static_cast<double>(kThresholdRawAtZeroDb)) *
           static_cast<double>(kDecibelsPerThresholdRaw);
}

// A level in dB as a linear factor, with the single-precision 0.05 of the level law.
inline double DecibelsToLevel(double decibels) {
    return std::pow(10.0, decibels * static_cast<double>(kLevelExponentPerDecibel));
}

// "Ratio" as the ratio itself (x:1).
inline double RatioOf(std::int32_t raw) {
    return static_cast<double>(raw) * kRatioPerRaw + 1.0;
}

// "Ratio" as its text shows it: the step and the 1 are single-precision constants, so the
// text's number lies within 1e-8 of the working ratio (the same text at two decimals).
inline double ShownRatioOf(std::int32_t raw) {
    return static_cast<double>(raw) * static_cast<double>(kShownRatioPerRaw) +
           static_cast<double>(1.0f);
}

// The gain law's slope above the knee: 1 / ratio, 1.0 .. 0.04.
inline double SlopeOf(std::int32_t raw) {
    return 1.0 / RatioOf(raw);
}

// "Knee" as the knee's half-width in nepers (the number its text shows, with a dB unit).
inline double KneeWidthNepers(std::int32_t raw) {
    return static_cast<double>(raw) * kNepersPerKneeRaw;
}

// "Attack" and "Decay" in ms: the time to 1 - e^-3 (95 %) of a step.
inline double TimeMilliseconds(std::int32_t raw) {
    return static_cast<double>(raw) * kMsPerTimeRaw;
}

// "Attack" and "Decay" count tenths of a ms; at 44100 Hz one tenth is 4.41 samples.
inline double TenthsOfMsToSamples(std::int32_t raw) {
    return static_cast<double>(raw) * dsp::kSamplesPerTenthMs;
}

// The one-pole follower's per-sample coefficient that covers 1 - e^-3 of a step in `samples`.
inline double TimeCoefficient(double samples) {
    return 1.0 - std::exp(-kTimeConstantsPerTime / samples);
}

} // namespace trevo::params

#endif
