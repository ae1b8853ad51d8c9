#include "engine/level_meter.h"

#include <cmath>
#include <limits>

namespace trevo::engine {

double LevelToDbfs(double level) {
    return level > 0.0 ? 20.0 * std::log10(level) : -std::numeric_limits<double>::infinity();
}

void LevelMeter::Add(const float* samples, std::size_t count) {
    // Four independent sums and peaks let the loop run without waiting on one accumulator;
    // the result does not depend on how the samples were split into calls.
    constexpr std::size_t kLanes       = 4;
    double                sum[kLanes]  = {};
    float                 peak[kLanes] = {};
    const std::size_t     whole        = count - count % kLanes;
    for (std::size_t i = 0; i < whole; i += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const float sample = samples[i + lane];
            const float size   = sample < 0.0f ? -sample : sample;
            peak[lane]         = size > peak[lane] ? size : peak[lane];
            sum[lane] += static_cast<double>(sample) * sample;
        }
    }
    for (std::size_t i = whole; i < count; ++i) {
        const float sample = samples[i];
        const float size   = sample < 0.0f ? -sample : sample;
        peak[0]            = size > peak[0] ? size : peak[0];
        sum[0] += static_cast<double>(sample) * sample;
    }
    // A NaN or an infinity makes the sum so (a float's square cannot overflow a double):
    // only then is the chunk gone through again, sample by sample.
    if (!std::isfinite(sum[0] + sum[1] + sum[2] + sum[3])) {
        AddCarefully(samples, count);
        return;
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        peak_ = peak[lane] > peak_ ? peak[lane] : peak_;
        sumSquares_ += sum[lane];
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
