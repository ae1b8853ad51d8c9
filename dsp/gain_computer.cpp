#include "dsp/gain_computer.h"

#include <cmath>

#if TREVO_VECTOR_MATH
#include <immintrin.h>
#include <sleef.h>

#include <cstring>
#endif

namespace trevo::dsp {

namespace {

// The output level in nepers above the threshold for an input x nepers above it. A zero-width
// knee has no parabola (kneeA is not set then); rounding may put x just below 0, which still
// takes the slope.
inline double OutputNepers(double x, const GainLaw& law) {
    if (law.kneeWidth == 0.0 || x >= law.kneeWidth) {
        return x * law.slope;
    }
    return (x * law.kneeA + law.kneeB) * x + law.kneeC;
}

} // namespace

double GainAboveKneeFloor(double envelope, const GainLaw& law) {
    const double x = std::log(envelope * law.inverseThreshold);
    return (law.thresholdLevel * std::exp(OutputNepers(x, law))) *
           (static_cast<double>(law.makeupGain) / envelope);
}

#if TREVO_VECTOR_MATH

// The x86-64 baseline has SSE2; the 1-ulp functions of its width are declared by <sleef.h>.
// The AVX2 ones are declared only for translation units built for AVX, which this one is not:
// only the function below that the loader picks on an AVX2 machine calls them.
extern "C" {
#ifndef __AVX__
// Declared for AVX2 as they were built, so that every compiler passes their vectors in ymm.
__attribute__((target("avx2,fma"))) __m256d Sleef_logd4_u10avx2(__m256d);
__attribute__((target("avx2,fma"))) __m256d Sleef_expd4_u10avx2(__m256d);
#endif
}

namespace {

// Lanes beyond `count` take a harmless envelope; their gains are dropped.
constexpr double kPaddingEnvelope = 1.0;

// The last, partial group of lanes goes through a full-width kernel call on a padded copy.
template <int kLanes> struct Tail {
    double in[kLanes];
    double out[kLanes];
    Tail(const double* envelopes, int count) {
        for (int lane = 0; lane < kLanes; ++lane) {
            in[lane] = lane < count ? envelopes[lane] : kPaddingEnvelope;
        }
    }
    void Store(double* gains, int count) const {
        std::memcpy(gains, out, sizeof(double) * static_cast<std::size_t>(count));
    }
};

// The law's working values broadcast to every lane; hardKnee is all ones when kneeWidth is 0.
struct LanesLaw4 {
    __m256d inverseThreshold, threshold, makeup, slope, kneeWidth, kneeA, kneeB, kneeC, hardKnee;
};
struct LanesLaw2 {
    __m128d inverseThreshold, threshold, makeup, slope, kneeWidth, kneeA, kneeB, kneeC, hardKnee;
};

// In two steps over the whole batch, all logarithms first: a step's calls are independent of
// each other, so the processor overlaps them. `x` receives the nepers above the threshold.
__attribute__((target("avx2,fma"))) inline void Nepers4(const double* in, double* x,
                                                        const LanesLaw4& law) {
    const __m256d envelope = _mm256_loadu_pd(in);
    _mm256_storeu_pd(x, Sleef_logd4_u10avx2(_mm256_mul_pd(envelope, law.inverseThreshold)));
}

// `inOut` holds the nepers on entry and the gains on return.
__attribute__((target("avx2,fma"))) inline void Gains4(const double* in, double* inOut,
                                                       const LanesLaw4& law) {
    const __m256d envelope = _mm256_loadu_pd(in);
    const __m256d x        = _mm256_loadu_pd(inOut);
    const __m256d onSlope = _mm256_or_pd(law.hardKnee, _mm256_cmp_pd(x, law.kneeWidth, _CMP_GE_OQ));
    const __m256d slopeY  = _mm256_mul_pd(x, law.slope);
    const __m256d kneeY   = _mm256_add_pd(
          _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(x, law.kneeA), law.kneeB), x), law.kneeC);
    const __m256d y     = _mm256_blendv_pd(kneeY, slopeY, onSlope);
    const __m256d level = _mm256_mul_pd(law.threshold, Sleef_expd4_u10avx2(y));
    _mm256_storeu_pd(inOut, _mm256_mul_pd(level, _mm256_div_pd(law.makeup, envelope)));
}

inline void Nepers2(const double* in, double* x, const LanesLaw2& law) {
    const __m128d envelope = _mm_loadu_pd(in);
    _mm_storeu_pd(x, Sleef_logd2_u10sse2(_mm_mul_pd(envelope, law.inverseThreshold)));
}

inline void Gains2(const double* in, double* inOut, const LanesLaw2& law) {
    const __m128d envelope = _mm_loadu_pd(in);
    const __m128d x        = _mm_loadu_pd(inOut);
    const __m128d onSlope  = _mm_or_pd(law.hardKnee, _mm_cmpge_pd(x, law.kneeWidth));
    const __m128d slopeY   = _mm_mul_pd(x, law.slope);
    const __m128d kneeY =
        _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(x, law.kneeA), law.kneeB), x), law.kneeC);
    const __m128d y     = _mm_or_pd(_mm_and_pd(onSlope, slopeY), _mm_andnot_pd(onSlope, kneeY));
    const __m128d level = _mm_mul_pd(law.threshold, Sleef_expd2_u10sse2(y));
    _mm_storeu_pd(inOut, _mm_mul_pd(level, _mm_div_pd(law.makeup, envelope)));
}

// Both versions keep the law's order of operations and its rounding points (no contraction
// into fused multiply-adds); only the logarithm and the exponential are the vector library's.
__attribute__((target("avx2,fma"))) void GainsAvx2(const double* envelopes, double* gains,
                                                   int count, const GainLaw& law) {
    const LanesLaw4 lanes = {_mm256_set1_pd(law.inverseThreshold),
                             _mm256_set1_pd(law.thresholdLevel),
                             _mm256_set1_pd(static_cast<double>(law.makeupGain)),
                             _mm256_set1_pd(law.slope),
                             _mm256_set1_pd(law.kneeWidth),
                             _mm256_set1_pd(law.kneeA),
                             _mm256_set1_pd(law.kneeB),
                             _mm256_set1_pd(law.kneeC),
                             law.kneeWidth == 0.0 ? _mm256_castsi256_pd(_mm256_set1_epi64x(-1))
                                                  : _mm256_setzero_pd()};
    const int       whole = count - count % 4;
    for (int i = 0; i < whole; i += 4) {
        Nepers4(envelopes + i, gains + i, lanes);
    }
    for (int i = 0; i < whole; i += 4) {
        Gains4(envelopes + i, gains + i, lanes);
    }
    if (whole < count) {
        Tail<4> tail(envelopes + whole, count - whole);
        Nepers4(tail.in, tail.out, lanes);
        Gains4(tail.in, tail.out, lanes);
        tail.Store(gains + whole, count - whole);
    }
}

void GainsSse2(const double* envelopes, double* gains, int count, const GainLaw& law) {
    const LanesLaw2 lanes = {_mm_set1_pd(law.inverseThreshold),
                             _mm_set1_pd(law.thresholdLevel),
                             _mm_set1_pd(static_cast<double>(law.makeupGain)),
                             _mm_set1_pd(law.slope),
                             _mm_set1_pd(law.kneeWidth),
                             _mm_set1_pd(law.kneeA),
                             _mm_set1_pd(law.kneeB),
                             _mm_set1_pd(law.kneeC),
                             law.kneeWidth == 0.0 ? _mm_castsi128_pd(_mm_set1_epi64x(-1))
                                                  : _mm_setzero_pd()};
    const int       whole = count - count % 2;
    for (int i = 0; i < whole; i += 2) {
        Nepers2(envelopes + i, gains + i, lanes);
    }
    for (int i = 0; i < whole; i += 2) {
        Gains2(envelopes + i, gains + i, lanes);
    }
    if (whole < count) {
        Tail<2> tail(envelopes + whole, count - whole);
        Nepers2(tail.in, tail.out, lanes);
        Gains2(tail.in, tail.out, lanes);
        tail.Store(gains + whole, count - whole);
    }
}

} // namespace

// The loader picks one of each pair by the processor (function multiversioning); both are
// called below, so that the compiler makes their dispatchers (it makes one only for a call).
__attribute__((target("avx2,fma"))) void GainsInLanes(const double* envelopes, double* gains,
                                                      int count, const GainLaw& law) {
    GainsAvx2(envelopes, gains, count, law);
}

__attribute__((target("default"))) void GainsInLanes(const double* envelopes, double* gains,
                                                     int count, const GainLaw& law) {
    GainsSse2(envelopes, gains, count, law);
}

__attribute__((target("avx2,fma"))) const char* KernelInLanesName() {
    return "avx2 1-ulp vector log/exp";
}

__attribute__((target("default"))) const char* KernelInLanesName() {
    return "sse2 1-ulp vector log/exp";
}

const char* GainKernelName() {
    return KernelInLanesName();
}

void GainsAboveKneeFloor(const double* envelopes, double* gains, int count, const GainLaw& law) {
    GainsInLanes(envelopes, gains, count, law);
}

void BaselineGainsAboveKneeFloor(const double* envelopes, double* gains, int count,
                                 const GainLaw& law) {
    GainsSse2(envelopes, gains, count, law);
}

#else

void GainsAboveKneeFloor(const double* envelopes, double* gains, int count, const GainLaw& law) {
    // All logarithms first, then all exponentials: no call waits for the one before it.
    for (int i = 0; i < count; ++i) {
        gains[i] = std::log(envelopes[i] * law.inverseThreshold);
    }
    const double makeupGain = law.makeupGain;
    for (int i = 0; i < count; ++i) {
        gains[i] = (law.thresholdLevel * std::exp(OutputNepers(gains[i], law))) *
                   (makeupGain / envelopes[i]);
    }
}

void BaselineGainsAboveKneeFloor(const double* envelopes, double* gains, int count,
                                 const GainLaw& law) {
    GainsAboveKneeFloor(envelopes, gains, count, law);
}

const char* GainKernelName() {
    return "glibc scalar log/exp";
}

#endif

} // namespace trevo::dsp
