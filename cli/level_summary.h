// Levels in dBFS and the gain reduction that the machine applied, and the run's summary.
#ifndef TREVO_CLI_LEVEL_SUMMARY_H
#define TREVO_CLI_LEVEL_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace trevo::cli {

// 20 log10 of a level with full scale 1.0; -inf for silence.
double LevelToDbfs(double level);

// Peak and RMS of every sample that passes through, full scale 1.0.
class LevelMeter {
public:
    void   Add(const float* samples, std::size_t count);
    double Peak() const { return peak_; }
    double PeakDbfs() const { return LevelToDbfs(peak_); }
    double RmsDbfs() const;

private:
    double        peak_       = 0.0;
    double        sumSquares_ = 0.0;
    std::uint64_t count_      = 0;
};

// The smallest gain out/in of the frames whose input is loud enough to measure it: the
// louder input channel of a frame against the same channel of the output. The machine gives
// both channels one gain, so the ratio is that gain (times the makeup gain). `input` has
// full scale 1.0; an `output` at another scale scales the answer alike. +inf when no frame
// could be measured.
double SmallestGain(const float* input, const float* output, std::size_t frames, int channels);

// Gain reduction in dB from a measured gain and the makeup gain it contains; never negative.
double GainReductionDb(double gain, double makeupDb);

struct RunSummary {
    double                durationSeconds = 0.0;
    double                inputPeakDbfs   = 0.0;
    double                inputRmsDbfs    = 0.0;
    double                outputPeakDbfs  = 0.0;
    double                outputRmsDbfs   = 0.0;
    std::optional<double> largestGainReductionDb; // none when the compressor was bypassed
    double                secondsTaken = 0.0;
};

// A few aligned lines, e.g. "input      peak  -3.0 dBFS   RMS -18.1 dBFS".
std::string FormatSummary(const RunSummary& summary);

} // namespace trevo::cli

#endif
