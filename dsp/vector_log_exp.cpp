// The vector logarithm and exponential over arrays, four lanes at a time; a last group of
// fewer than four goes one value per call.
#include "dsp/lane_kernels.h"
#include "dsp/log_exp_lanes.h"

namespace trevo::dsp {

namespace {

template <__m256d (*kFunction)(__m256d)>
__attribute__((target("avx2,fma"))) inline void InLanes(const double* in, double* out, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm256_storeu_pd(out + i, kFunction(_mm256_loadu_pd(in + i)));
    }
    for (; i < count; ++i) {
        out[i] = _mm256_cvtsd_f64(kFunction(_mm256_set1_pd(in[i])));
    }
}

} // namespace

__attribute__((target("avx2,fma"))) void LogarithmsAvx2(const double* x, double* out, int count) {
    InLanes<NaturalLog4>(x, out, count);
}

__attribute__((target("avx2,fma"))) void ExponentialsAvx2(const double* y, double* out, int count) {
    InLanes<NaturalExp4>(y, out, count);
}

} // namespace trevo::dsp
