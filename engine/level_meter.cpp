#include "engine/level_meter.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trevo::engine {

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
#if defined(__SSE2__)
    {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 factor    = _mm_set1_ps(scale);
        __m128       peaks     = _mm_setzero_ps();
        __m128d      low       = _mm_setzero_pd(); // lanes 0 and 1
        __m128d      high      = _mm_setzero_pd(); // lanes 2 and 3
        for (std::size_t i = 0; i < whole; i += kLanes) {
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
    for (std::size_t i = 0; i < whole; i += kLanes) {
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
