// The peak detector: level of a side-chain frame and the attack/decay envelope.
#ifndef TREVO_DSP_DETECTOR_H
#define TREVO_DSP_DETECTOR_H

#include <cmath>
#include <cstdint>
#include <cstring>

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

// One silent frame's decay, E + (0 - E) * decay, for an envelope below the smallest normal
// double, with the same bits as UpdateEnvelope(envelope, 0.0, ...) but in integers. There
// E = m * 2^-1074 with an integer m, the product rounds to the nearest multiple of 2^-1074
// (ties to even) and the sum is exact, so E becomes (m - round(m * decay)) * 2^-1074, and m
// is E's bit pattern. After a long silence m * decay rounds to 0 and E stays where it is.
// The processor's own subnormal arithmetic is many times slower; this keeps a silent tail in
// the time of a normal block. Decay coefficients from 0 to 1 (exclusive) are handled.
class SubnormalSilentDecay {
public:
    explicit SubnormalSilentDecay(double decayCoefficient);

    // Whether Apply holds for this envelope and level: a silent frame, an envelope from 0 up
    // to (not including) the smallest normal double, and a usable coefficient.
    bool Applies(double envelope, double level) const {
        return usable_ && level == 0.0 && envelope >= 0.0 && envelope < kSmallestNormal;
    }

    double Apply(double envelope) const {
        const std::uint64_t m = Bits(envelope);
        if (m <= settled_) {
            return envelope; // m * decay rounds to 0
        }
        return FromBits(m - RoundedProduct(m));
    }

private:
    static constexpr double kSmallestNormal = 2.2250738585072014e-308;
    static std::uint64_t    Bits(double value) {
           std::uint64_t bits;
           std::memcpy(&bits, &value, sizeof bits);
           return bits;
    }
    static double FromBits(std::uint64_t bits) {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // round(m * decay), ties to even: adding half - 1 and the quotient's lowest bit before
    // the shift carries exactly when the remainder is above half, or at half with an odd
    // quotient. Only reached for m above settled_, where the shift is at most 105.
    std::uint64_t RoundedProduct(std::uint64_t m) const {
        const unsigned __int128 product = static_cast<unsigned __int128>(m) * mantissa_;
        const unsigned __int128 odd     = (product >> shift_) & 1;
        return static_cast<std::uint64_t>((product + halfLessOne_ + odd) >> shift_);
    }

    bool              usable_      = false;
    std::uint64_t     settled_     = 0; // the largest m for which m * decay rounds to 0
    std::uint64_t     mantissa_    = 0; // decay = mantissa_ * 2^-shift_
    int               shift_       = 0;
    unsigned __int128 halfLessOne_ = 0; // 2^(shift_ - 1) - 1
};

// Lets `envelope` fall as over `frameCount` silent samples, in one power; 0 leaves it as is.
void DecayEnvelope(double& envelope, std::int32_t frameCount, const Ballistics& ballistics);

} // namespace trevo::dsp

#endif
