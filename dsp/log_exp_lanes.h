// The natural logarithm and exponential in four AVX2 lanes, the building blocks of the batch
// kernels. Every function here needs a processor with AVX2 and FMA: include this only where
// the kernels are defined, which math_kernels.cpp picks once for the processor.
#ifndef TREVO_DSP_LOG_EXP_LANES_H
#define TREVO_DSP_LOG_EXP_LANES_H

#include <immintrin.h>

#include <cmath>

#include "dsp/log_exp_tables.h"

namespace trevo::dsp {

// log1p(r) - r = r^2 (c2 + r (c3 + ... + r c9)) with the series' coefficients; the terms beyond
// r^9 are below 2^-70 for |r| < 2^-7.
constexpr double kLog1pSeries[8] = {-1.0 / 2, 1.0 / 3, -1.0 / 4, 1.0 / 5,
                                    -1.0 / 6, 1.0 / 7, -1.0 / 8, 1.0 / 9};

// Evaluated in pairs (Estrin's scheme) rather than one term after another, so that the chain
// of dependent operations is short.
__attribute__((target("avx2,fma"))) inline __m256d SeriesCoefficient(int n) {
    return _mm256_set1_pd(kLog1pSeries[n - 2]);
}

__attribute__((target("avx2,fma"))) inline __m256d SeriesTail(__m256d r) {
    const __m256d r2  = _mm256_mul_pd(r, r);
    const __m256d r4  = _mm256_mul_pd(r2, r2);
    const __m256d p23 = _mm256_fmadd_pd(SeriesCoefficient(3), r, SeriesCoefficient(2));
    const __m256d p45 = _mm256_fmadd_pd(SeriesCoefficient(5), r, SeriesCoefficient(4));
    const __m256d p67 = _mm256_fmadd_pd(SeriesCoefficient(7), r, SeriesCoefficient(6));
    const __m256d p89 = _mm256_fmadd_pd(SeriesCoefficient(9), r, SeriesCoefficient(8));
    const __m256d p25 = _mm256_fmadd_pd(p45, r2, p23);
    const __m256d p69 = _mm256_fmadd_pd(p89, r2, p67);
    return _mm256_mul_pd(r2, _mm256_fmadd_pd(p69, r4, p25));
}

// The natural logarithm in four lanes, within about 0.52 ulp: x = 2^k z with z in [0.6875,
// 1.375); z's leading fraction bits pick one of 128 subintervals with a centre c (1 itself for
// the two that touch 1, so that the logarithm near 1 keeps its relative accuracy); then
// log x = k ln2 + log c + log1p(r), r = z / c - 1, |r| < 2^-7. k ln2 + log c is exact in
// double (ln 2 and log c are split at 2^-42), r's rounding error is carried exactly by a fused
// multiply-add, the sum with r is made exact by a two-sum, and the small terms are added last,
// so that only the final addition rounds noticeably. Fused multiply-adds are part of this
// function's design; the gain law's own arithmetic around it has none. kLogTable holds 1/c,
// and -log(1/c) split into a multiple of 2^-42 and the rest. For positive normal x and
// +infinity.
__attribute__((target("avx2,fma"))) inline __m256d Log4(__m256d x) {
    const __m256i bits  = _mm256_castpd_si256(x);
    const __m256i tmp   = _mm256_sub_epi64(bits, _mm256_set1_epi64x(0x3fe6000000000000));
    const __m256i index = _mm256_and_si256(_mm256_srli_epi64(tmp, 45), _mm256_set1_epi64x(127));
    // k: the top 12 bits of tmp, signed; the arithmetic shift works on the upper halves.
    const __m256i kHalves = _mm256_srai_epi32(tmp, 20);
    const __m128i k32     = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(kHalves, _mm256_setr_epi32(1, 3, 5, 7, 0, 0, 0, 0)));
    const __m256d k = _mm256_cvtepi32_pd(k32);
    const __m256d z = _mm256_castsi256_pd(_mm256_sub_epi64(
        bits,
        _mm256_and_si256(tmp, _mm256_set1_epi64x(static_cast<long long>(0xfff0000000000000)))));
    // Four rows, transposed into a vector per column (gathers are slow on some processors).
    alignas(32) long long lane[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), index);
    const __m256d row0          = _mm256_load_pd(&kLogTable[lane[0]].inverseCentre);
    const __m256d row1          = _mm256_load_pd(&kLogTable[lane[1]].inverseCentre);
    const __m256d row2          = _mm256_load_pd(&kLogTable[lane[2]].inverseCentre);
    const __m256d row3          = _mm256_load_pd(&kLogTable[lane[3]].inverseCentre);
    const __m256d low01         = _mm256_unpacklo_pd(row0, row1);
    const __m256d high01        = _mm256_unpackhi_pd(row0, row1);
    const __m256d low23         = _mm256_unpacklo_pd(row2, row3);
    const __m256d high23        = _mm256_unpackhi_pd(row2, row3);
    const __m256d inverseCentre = _mm256_permute2f128_pd(low01, low23, 0x20);
    const __m256d centreHigh    = _mm256_permute2f128_pd(high01, high23, 0x20);
    const __m256d centreLow     = _mm256_permute2f128_pd(low01, low23, 0x31);

    const __m256d product = _mm256_mul_pd(z, inverseCentre);
    const __m256d error   = _mm256_fmsub_pd(z, inverseCentre, product);  // exact
    const __m256d r       = _mm256_sub_pd(product, _mm256_set1_pd(1.0)); // exact
    const __m256d high    = _mm256_add_pd(_mm256_mul_pd(k, _mm256_set1_pd(kLn2High)), centreHigh);
    const __m256d sum     = _mm256_add_pd(high, r);
    const __m256d back    = _mm256_sub_pd(sum, high);
    const __m256d sumError =
        _mm256_add_pd(_mm256_sub_pd(high, _mm256_sub_pd(sum, back)), _mm256_sub_pd(r, back));
    // log1p(r + error) = log1p(r) + error (1 - r) + O(error r^2).
    __m256d low = _mm256_fmadd_pd(k, _mm256_set1_pd(kLn2Low), centreLow);
    low         = _mm256_add_pd(low, sumError);
    low         = _mm256_add_pd(low, _mm256_fnmadd_pd(error, r, error));
    low         = _mm256_add_pd(low, SeriesTail(r));
    return _mm256_add_pd(sum, low);
}

// Each lane through glibc's function: for the rare groups with a lane outside a vector
// function's range.
template <double (*kFunction)(double)>
__attribute__((target("avx2,fma"))) inline __m256d InScalars(__m256d v) {
    alignas(32) double lane[4];
    _mm256_store_pd(lane, v);
    for (double& value : lane) {
        value = kFunction(value);
    }
    return _mm256_load_pd(lane);
}

inline double GlibcLog(double x) {
    return std::log(x);
}
inline double GlibcExp(double y) {
    return std::exp(y);
}

// Lanes that Log4 does not take (zero, subnormal, negative, not a number) go to glibc's log;
// the gain law gives it none: its envelopes are floored at 1e-6 and T is at most 1.
__attribute__((target("avx2,fma"))) inline __m256d NaturalLog4(__m256d x) {
    const __m256d ordinary = _mm256_cmp_pd(x, _mm256_set1_pd(2.2250738585072014e-308), _CMP_GE_OQ);
    const __m256d infinite = _mm256_cmp_pd(x, _mm256_set1_pd(HUGE_VAL), _CMP_EQ_OQ);
    if (_mm256_movemask_pd(ordinary) != 0xf) {
        return InScalars<GlibcLog>(x);
    }
    return _mm256_blendv_pd(Log4(x), x, infinite);
}

// The exponential in four lanes, within about 0.51 ulp, for |y| < 700 (other lanes go to
// glibc's exp): y = k ln2/128 + r with an integer k and |r| <= ln2/256, so that
// e^y = 2^(k div 128) 2^((k mod 128)/128) e^r. kExpTable holds 2^(j/128) as a double and the
// rest; e^r - 1 is a degree-5 series (the next term is below 2^-61), added to the table value
// with one fused multiply-add before the last, only noticeable rounding. Scaling by
// 2^(k div 128) is exact.
constexpr double kExpSeries[4] = {1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120};

__attribute__((target("avx2,fma"))) inline __m256d Exp4(__m256d y) {
    // k = y 128/ln2 rounded to an integer, read from the low bits of a shifted sum.
    const __m256d shifter = _mm256_set1_pd(0x1.8p52);
    const __m256d shifted = _mm256_fmadd_pd(y, _mm256_set1_pd(k128OverLn2), shifter);
    const __m256d k       = _mm256_sub_pd(shifted, shifter);
    const __m256i kBits   = _mm256_sub_epi64(_mm256_castpd_si256(shifted),
                                             _mm256_castpd_si256(shifter)); // k as an integer
    const __m256i j       = _mm256_and_si256(kBits, _mm256_set1_epi64x(127));
    // 2^(k div 128) from its exponent bits; (k - j) << 45 is (k div 128) << 52.
    const __m256d scale =
        _mm256_castsi256_pd(_mm256_add_epi64(_mm256_slli_epi64(_mm256_sub_epi64(kBits, j), 45),
                                             _mm256_castpd_si256(_mm256_set1_pd(1.0))));
    __m256d r = _mm256_fnmadd_pd(k, _mm256_set1_pd(kLn2Over128High), y);
    r         = _mm256_fnmadd_pd(k, _mm256_set1_pd(kLn2Over128Low), r);

    alignas(32) long long lane[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), j);
    const __m256d rows02 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&kExpTable[lane[0]].high)),
                             _mm_load_pd(&kExpTable[lane[2]].high), 1);
    const __m256d rows13 =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&kExpTable[lane[1]].high)),
                             _mm_load_pd(&kExpTable[lane[3]].high), 1);
    const __m256d high = _mm256_unpacklo_pd(rows02, rows13);
    const __m256d low  = _mm256_unpackhi_pd(rows02, rows13);

    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d p01 =
        _mm256_fmadd_pd(_mm256_set1_pd(kExpSeries[1]), r, _mm256_set1_pd(kExpSeries[0]));
    const __m256d p23 =
        _mm256_fmadd_pd(_mm256_set1_pd(kExpSeries[3]), r, _mm256_set1_pd(kExpSeries[2]));
    const __m256d series = _mm256_fmadd_pd(_mm256_fmadd_pd(p23, r2, p01), r2, r); // e^r - 1
    const __m256d sum    = _mm256_add_pd(high, _mm256_fmadd_pd(high, series, low));
    return _mm256_mul_pd(sum, scale);
}

__attribute__((target("avx2,fma"))) inline __m256d NaturalExp4(__m256d y) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), y);
    const __m256d ordinary  = _mm256_cmp_pd(magnitude, _mm256_set1_pd(700.0), _CMP_LT_OQ);
    if (_mm256_movemask_pd(ordinary) != 0xf) {
        return InScalars<GlibcExp>(y); // beyond +-700 nepers, or not a number
    }
    return Exp4(y);
}

} // namespace trevo::dsp

#endif
