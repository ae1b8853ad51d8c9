#include "cli/level_summary.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace trevo::cli {

namespace {

// Inputs below this (about -150 dBFS) are too close to zero for their ratio to mean a gain.
constexpr float kSmallestMeasurableInput = 3e-8f;

std::string Dbfs(double dbfs) {
    char text[32];
    if (std::isinf(dbfs) && dbfs < 0) {
        std::snprintf(text, sizeof text, "%6s dBFS", "-inf");
    } else {
        std::snprintf(text, sizeof text, "%6.1f dBFS", dbfs);
    }
    return text;
}

} // namespace

double LevelToDbfs(double level) {
    return level > 0.0 ? 20.0 * std::log10(level) : -std::numeric_limits<double>::infinity();
}

void LevelMeter::Add(const float* samples, std::size_t count) {
    double peak = peak_;
    double sum  = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double sample = samples[i];
        peak                = std::fmax(peak, std::fabs(sample));
        sum += sample * sample;
    }
    peak_ = peak;
    sumSquares_ += sum;
    count_ += count;
}

double LevelMeter::RmsDbfs() const {
    return count_ == 0 ? LevelToDbfs(0.0)
                       : LevelToDbfs(std::sqrt(sumSquares_ / static_cast<double>(count_)));
}

double SmallestGain(const float* input, const float* output, std::size_t frames, int channels) {
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float* in     = input + frame * static_cast<std::size_t>(channels);
        const float* out    = output + frame * static_cast<std::size_t>(channels);
        int          louder = 0;
        if (channels == 2 && std::fabs(in[1]) > std::fabs(in[0])) {
            louder = 1;
        }
        const float magnitude = std::fabs(in[louder]);
        if (magnitude >= kSmallestMeasurableInput) {
            smallest = std::fmin(smallest, std::fabs(static_cast<double>(out[louder])) /
                                               static_cast<double>(magnitude));
        }
    }
    return smallest;
}

double GainReductionDb(double gain, double makeupDb) {
    if (!std::isfinite(gain)) {
        return 0.0;
    }
    const double reduction = makeupDb - LevelToDbfs(gain);
    return reduction > 0.0 ? reduction : 0.0;
}

std::string FormatSummary(const RunSummary& summary) {
    char        line[160];
    std::string text;
    std::snprintf(line, sizeof line, "duration        %.3f s\n", summary.durationSeconds);
    text += line;
    std::snprintf(line, sizeof line, "input           peak %s   RMS %s\n",
                  Dbfs(summary.inputPeakDbfs).c_str(), Dbfs(summary.inputRmsDbfs).c_str());
    text += line;
    std::snprintf(line, sizeof line, "output          peak %s   RMS %s\n",
                  Dbfs(summary.outputPeakDbfs).c_str(), Dbfs(summary.outputRmsDbfs).c_str());
    text += line;
    if (summary.largestGainReductionDb) {
        std::snprintf(line, sizeof line, "gain reduction  largest %.1f dB\n",
                      *summary.largestGainReductionDb);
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
