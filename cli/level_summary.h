// Levels in dBFS and the gain reduction that the machine applied, and the run's summary.
#ifndef TREVO_CLI_LEVEL_SUMMARY_H
#define TREVO_CLI_LEVEL_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/metering_stage.h"

namespace trevo::cli {

// 20 log10 of a level with full scale 1.0; -inf for silence.
double LevelToDbfs(double level);

// Peak and RMS of every sample that passes through, full scale 1.0.
class LevelMeter {
public:
    void   Add(const float* samples, std::size_t count);
    double PeakDbfs() const { return LevelToDbfs(peak_); }
    double RmsDbfs() const;

private:
    double        peak_       = 0.0;
    double        sumSquares_ = 0.0;
    std::uint64_t count_      = 0;
};

struct RunSummary {
    double                            durationSeconds = 0.0;
    double                            inputPeakDbfs   = 0.0;
    double                            inputRmsDbfs    = 0.0;
    double                            outputPeakDbfs  = 0.0;
    double                            outputRmsDbfs   = 0.0;
    std::optional<GainReductionStats> gainReduction; // none when the compressor was bypassed
    double                            secondsTaken = 0.0;
};

// A few aligned lines, e.g. "input      peak  -3.0 dBFS   RMS -18.1 dBFS".
std::string FormatSummary(const RunSummary& summary);

} // namespace trevo::cli

#endif
