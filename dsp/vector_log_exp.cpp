// The vector logarithm and exponential over arrays, four lanes at a time; a last group of
// fewer than four goes one value per call.
#include "dsp/lane_kernels.h"
#include "dsp/log_exp_lanes.h"

namespace trevo::dsp {

__attribute__((target("avx2,fma"))) void LogarithmsAvx2(const double* x, double* out, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm256_storeu_pd(out + i, NaturalLog4(_mm256_loadu_pd(x + i)));
    }
    for (; i < count; ++i) {
        out[i] = _mm256_cvtsd_f64(NaturalLog4(_mm256_set1_pd(x[i])));
    }
}

__attribute__((target("avx2,fma"))) void ExponentialsAvx2(const double* y, double* out, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm256_storeu_pd(out + i, NaturalExp4(_mm256_loadu_pd(y + i)));
    }
    for (; i < count; ++i) {
        out[i] = _mm256_cvtsd_f64(NaturalExp4(_mm256_set1_pd(y[i])));
    }
}

} // namespace trevo::dsp
