#include "engine/level_meter.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dsp/processor_features.h"

namespace trevo::engine {

namespace {

#if defined(__x86_64__)
// Pass's lanes eight samples at a time where the processor has AVX2: the four lanes' sums in
// one register, each taking its two samples of an eight in order (k, then k + 4), so the same
// sums as four at a time. Leaves the sums and peaks of the whole eights in `sum` and `peak`;
// returns the samples done.
template <bool Copy>
__attribute__((target("avx2"))) std::size_t LanesAvx2(const float* samples, std::size_t count,
                                                      float scale, float* scaled, double* sum,
                                                      float* peak) {
    constexpr std::size_t kEight    = 8;
    const std::size_t     eights    = count - count % kEight;
    const __m256          magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256          factor    = _mm256_set1_ps(scale);
    __m256                peaks     = _mm256_setzero_ps();
    __m256d               sums      = _mm256_setzero_pd();
    for (std::size_t i = 0; i < eights; i += kEight) {
        const __m256 eight = _mm256_loadu_ps(samples + i);
        if (Copy) {
            _mm256_storeu_ps(scaled + i, _mm256_mul_ps(eight, factor));
        }
        peaks               = _mm256_max_ps(_mm256_and_ps(eight, magnitude), peaks);
        const __m256d first = _mm256_cvtps_pd(_mm256_castps256_ps128(eight));
        const __m256d last  = _mm256_cvtps_pd(_mm256_extractf128_ps(eight, 1));
        sums                = _mm256_add_pd(sums, _mm256_mul_pd(first, first));
        sums                = _mm256_add_pd(sums, _mm256_mul_pd(last, last));
    }
    _mm256_storeu_pd(sum, sums);
    _mm_storeu_ps(peak, _mm_max_ps(_mm256_castps256_ps128(peaks), _mm256_extractf128_ps(peaks, 1)));
    return eights;
}
#endif

using LanesFunction = std::size_t (*)(const float*, std::size_t, float, float*, double*, float*);

struct LanesKernels {
    LanesFunction plain;  // null: none
    LanesFunction scaled; // with the copy
};

// Chosen at the first call, as metering's loops are.
const LanesKernels& ChosenLanes() {
    static const LanesKernels chosen = [] {
#if defined(__x86_64__)
        if (dsp::HasAvx2()) {
            return LanesKernels{LanesAvx2<false>, LanesAvx2<true>};
        }
#endif
        return LanesKernels{nullptr, nullptr};
    }();
    return chosen;
}

} // namespace

double LevelToDbfs(double level) {
    return level > 0.0 ? 20.0 * std::log10(level) : -std::numeric_limits<double>::infinity();
}

void LevelMeter::Add(const float* samples, std::size_t count) {
    Pass<false>(samples, count, 0.0f, nullptr);
}

void LevelMeter::AddScaled(const float* samples, std::size_t count, float scale, float* scaled) {
    Pass<true>(samples, count, scale, scaled);
}

template <bool Copy>
void LevelMeter::Pass(const float* samples, std::size_t count, float scale, float* scaled) {
    // Four independent sums and peaks let the loop run without waiting on one accumulator;
    // the result does not depend on how the samples were split into calls. Lane k takes the
    // samples k, k + 4, ...: the vector loop below keeps exactly that order, with two doubles
    // a register (a float's square is exact in a double, so only the sums' order matters).
    double            sum[kLanes]  = {};
    float             peak[kLanes] = {};
    const std::size_t whole        = count - count % kLanes;
    std::size_t       done         = 0; // by eights in AVX2
    if (const LanesFunction eights = Copy ? ChosenLanes().scaled : ChosenLanes().plain) {
        done = eights(samples, count, scale, scaled, sum, peak);
    }
#if defined(__SSE2__)
    {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 factor    = _mm_set1_ps(scale);
        __m128       peaks     = _mm_loadu_ps(peak);
        __m128d      low       = _mm_loadu_pd(sum);     // lanes 0 and 1
        __m128d      high      = _mm_loadu_pd(sum + 2); // lanes 2 and 3
        for (std::size_t i = done; i < whole; i += kLanes) {
            const __m128  four  = _mm_loadu_ps(samples + i);
            const __m128d first = _mm_cvtps_pd(four);
            const __m128d last  = _mm_cvtps_pd(_mm_movehl_ps(four, four));
            if (Copy) {
                _mm_storeu_ps(scaled + i, _mm_mul_ps(four, factor));
            }
            // max(size, peak) gives the peak unless size is larger, as the plain loop does.
            peaks = _mm_max_ps(_mm_and_ps(four, magnitude), peaks);
            low   = _mm_add_pd(low, _mm_mul_pd(first, first));
            high  = _mm_add_pd(high, _mm_mul_pd(last, last));
        }
        _mm_storeu_ps(peak, peaks);
        _mm_storeu_pd(sum, low);
        _mm_storeu_pd(sum + 2, high);
    }
#else
    for (std::size_t i = done; i < whole; i += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const float sample = samples[i + lane];
            const float size   = sample < 0.0f ? -sample : sample;
            if (Copy) {
                scaled[i + lane] = sample * scale;
            }
            peak[lane] = size > peak[lane] ? size : peak[lane];
            sum[lane] += static_cast<double>(sample) * sample;
        }
    }
#endif
    for (std::size_t i = whole; i < count; ++i) {
        const float sample = samples[i];
        const float size   = sample < 0.0f ? -sample : sample;
        if (Copy) {
            scaled[i] = sample * scale;
        }
        peak[0] = size > peak[0] ? size : peak[0];
        sum[0] += static_cast<double>(sample) * sample;
    }
    // A NaN or an infinity makes the sum so (a float's square cannot overflow a double):
    // only then is the chunk gone through again, sample by sample.
    if (!std::isfinite(sum[0] + sum[1] + sum[2] + sum[3])) {
        AddCarefully(samples, count);
        return;
    }
    AddLanes(sum, peak, count);
}

void LevelMeter::AddLanes(const double* sums, const float* peaks, std::size_t count) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        peak_ = peaks[lane] > peak_ ? peaks[lane] : peak_;
        sumSquares_ += sums[lane];
    }
    count_ += count;
    seen_ += count;
}

void LevelMeter::AddCarefully(const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float sample = samples[i];
        if (!std::isfinite(sample)) {
            if (nonFinite_ == 0) {
                firstNonFinite_ = seen_ + i;
            }
            ++nonFinite_;
            continue;
        }
        peak_ = std::fmax(peak_, std::fabs(sample));
        sumSquares_ += static_cast<double>(sample) * sample;
        ++count_;
    }
    seen_ += count;
}

double LevelMeter::RmsDbfs() const {
    return count_ == 0 ? LevelToDbfs(0.0)
                       : LevelToDbfs(std::sqrt(sumSquares_ / static_cast<double>(count_)));
}

} // namespace trevo::engine
