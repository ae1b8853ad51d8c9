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

// A level in dBFS as the summaries align it: six characters, one decimal, "  -inf" for
// silence.
std::string DbfsFigure(double dbfs);

// Peak and RMS of every finite sample that passes through, full scale 1.0; NaN and infinite
// samples are counted apart, so that one of them does not make the levels meaningless.
class LevelMeter {
public:
    void   Add(const float* samples, std::size_t count);
    double PeakDbfs() const { return LevelToDbfs(peak_); }
    double RmsDbfs() const;
    // Samples that were NaN or infinite, and the position of the first among all samples.
    std::uint64_t NonFinite() const { return nonFinite_; }
    std::uint64_t FirstNonFinite() const { return firstNonFinite_; }

private:
    void AddCarefully(const float* samples, std::size_t count);

    double        peak_           = 0.0;
    double        sumSquares_     = 0.0;
    std::uint64_t count_          = 0; // finite samples
    std::uint64_t seen_           = 0; // all samples
    std::uint64_t nonFinite_      = 0;
    std::uint64_t firstNonFinite_ = 0;
};

struct RunSummary {
    double                            durationSeconds = 0.0;
    double                            inputPeakDbfs   = 0.0;
    double                            inputRmsDbfs    = 0.0;
    double                            outputPeakDbfs  = 0.0;
    double                            outputRmsDbfs   = 0.0;
    std::optional<GainReductionStats> gainReduction; // none when the compressor was bypassed
    std::int64_t                      clippedSamples        = 0; // of an integer output
    std::uint64_t                     inputNonFinite        = 0; // NaN or infinite input samples
    double                            firstNonFiniteSeconds = 0.0;
    double                            secondsTaken          = 0.0;
};

// A few aligned lines, e.g. "input      peak  -3.0 dBFS   RMS -18.1 dBFS".
std::string FormatSummary(const RunSummary& summary);

} // namespace trevo::cli

#endif
