// The gain law in four AVX2 lanes: the batch kernel that block processing takes on processors
// with AVX2 and FMA.
#include <cstddef>
#include <cstring>

#include "dsp/lane_kernels.h"
#include "dsp/log_exp_lanes.h"

namespace trevo::dsp {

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

// In two steps over the whole batch, all logarithms first: a step's calls are independent of
// each other, so the processor overlaps them. `x` receives the nepers above the threshold.
__attribute__((target("avx2,fma"))) inline void Nepers4(const double* in, double* x,
                                                        const LanesLaw4& law) {
    const __m256d envelope = _mm256_loadu_pd(in);
    _mm256_storeu_pd(x, NaturalLog4(_mm256_mul_pd(envelope, law.inverseThreshold)));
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
    const __m256d level = _mm256_mul_pd(law.threshold, NaturalExp4(y));
    _mm256_storeu_pd(inOut, _mm256_mul_pd(level, _mm256_div_pd(law.makeup, envelope)));
}

// The law's order of operations and its rounding points are kept (no contraction into fused
// multiply-adds); only the logarithm and the exponential are the vector functions above.
} // namespace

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

} // namespace trevo::dsp
