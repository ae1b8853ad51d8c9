#include "cli/level_summary.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace trevo::cli {

namespace {

std::string Dbfs(double dbfs) {
    return DbfsFigure(dbfs) + " dBFS";
}

} // namespace

std::string DbfsFigure(double dbfs) {
    char text[32];
    if (std::isinf(dbfs) && dbfs < 0) {
        std::snprintf(text, sizeof text, "%6s", "-inf");
    } else {
        std::snprintf(text, sizeof text, "%6.1f", dbfs);
    }
    return text;
}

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

std::string FormatSummary(const RunSummary& summary) {
    char        line[160];
    std::string text;
    std::snprintf(line, sizeof line, "duration        %.3f s\n", summary.durationSeconds);
    text += line;
    std::snprintf(line, sizeof line, "input           peak %s   RMS %s\n",
                  Dbfs(summary.inputPeakDbfs).c_str(), Dbfs(summary.inputRmsDbfs).c_str());
    text += line;
    if (summary.inputNonFinite > 0) {
        std::snprintf(line, sizeof line,
                      "                %llu samples NaN or infinite (left out of the levels), the "
                      "first at %.6f s\n",
                      static_cast<unsigned long long>(summary.inputNonFinite),
                      summary.firstNonFiniteSeconds);
        text += line;
    }
    std::snprintf(line, sizeof line, "output          peak %s   RMS %s",
                  Dbfs(summary.outputPeakDbfs).c_str(), Dbfs(summary.outputRmsDbfs).c_str());
    text += line;
    if (summary.clippedSamples > 0) {
        std::snprintf(line, sizeof line, "   (as written: %lld samples clipped)",
                      static_cast<long long>(summary.clippedSamples));
        text += line;
    }
    text += "\n";
    if (summary.gainReduction) {
        const GainReductionStats& stats = *summary.gainReduction;
        std::snprintf(line, sizeof line,
                      "gain reduction  largest %.1f dB   95%% of the time under %.1f dB   mean "
                      "%.1f dB while compressing (%.0f%% of the time)\n",
                      stats.largestDb, stats.percentile95Db, stats.meanCompressingDb,
                      100.0 * stats.compressingShare);
    } else {
        std::snprintf(line, sizeof line, "gain reduction  none (the compressor is bypassed)\n");
    }
    text += line;
    const double speed = summary.secondsTaken > 0.0 ? summary.durationSeconds / summary.secondsTaken
                                                    : std::numeric_limits<double>::infinity();
    std::snprintf(line, sizeof line, "time taken      %.3f s (%.1fx real time)\n",
                  summary.secondsTaken, speed);
    text += line;
    return text;
}

} // namespace trevo::cli
