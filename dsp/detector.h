// The peak detector: level of a side-chain frame and the attack/decay envelope.
#ifndef TREVO_DSP_DETECTOR_H
#define TREVO_DSP_DETECTOR_H

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/stereo_frame.h"
#include "dsp/units.h"

namespace trevo::dsp {

// Per-sample coefficients of the one-pole follower, from "Attack" and "Decay".
struct Ballistics {
    double attackCoefficient; // fraction of the gap closed per sample while rising
    double decayCoefficient;  // the same while not rising
};

// A magnitude at host scale (32768) as a level at full scale 1.0; in double, so that even a
// subnormal sample keeps every bit.
inline double ScaledLevel(float magnitude) {
    return static_cast<double>(magnitude) * static_cast<double>(kInverseFullScale);
}

// Level of a filtered frame, linear with full scale 1.0: the larger magnitude of both halves.
// A tie takes the left; a right that is not a number is passed over, a left one is taken.
inline double DetectorLevel(const StereoFrame& frame) {
    const float left  = std::fabs(frame.left);
    const float right = std::fabs(frame.right);
    return ScaledLevel(right > left ? right : left);
}

// Level of a mono frame: the left half only.
inline double DetectorLevelMono(const StereoFrame& frame) {
    return ScaledLevel(std::fabs(frame.left));
}

// Moves `envelope` towards `level` by the attack or the decay coefficient; a level that is
// not a number takes the decay branch. The coefficient is selected by a mask rather than a
// branch: on noise the direction changes from frame to frame and a branch would mispredict.
inline void UpdateEnvelope(double& envelope, double level, const Ballistics& ballistics) {
#if defined(__SSE2__)
    const __m128d e      = _mm_set_sd(envelope);
    const __m128d l      = _mm_set_sd(level);
    const __m128d rising = _mm_cmpgt_sd(l, e); // all ones when level > envelope
    const __m128d coefficient =
        _mm_or_pd(_mm_and_pd(rising, _mm_set_sd(ballistics.attackCoefficient)),
                  _mm_andnot_pd(rising, _mm_set_sd(ballistics.decayCoefficient)));
    envelope = _mm_cvtsd_f64(_mm_add_sd(e, _mm_mul_sd(_mm_sub_sd(l, e), coefficient)));
#else
    const double coefficient =
        level > envelope ? ballistics.attackCoefficient : ballistics.decayCoefficient;
    envelope = envelope + (level - envelope) * coefficient;
#endif
}

// Lets `envelope` fall as over `frameCount` silent samples, in one power; 0 leaves it as is.
void DecayEnvelope(double& envelope, std::int32_t frameCount, const Ballistics& ballistics);

} // namespace trevo::dsp

#endif
