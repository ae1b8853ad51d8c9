// What a run of a file through the machine measured: levels in and out, the gain reduction.
#ifndef TREVO_FILE_PROCESSING_RUN_SUMMARY_H
#define TREVO_FILE_PROCESSING_RUN_SUMMARY_H

#include <cstdint>
#include <optional>

#include "engine/level_meter.h"
#include "engine/machine_stage.h"
#include "engine/metering_stage.h"

namespace trevo::file_processing {

struct RunSummary {
    double durationSeconds = 0.0;
    double inputPeakDbfs   = 0.0;
    double inputRmsDbfs    = 0.0;
    double outputPeakDbfs  = 0.0;
    double outputRmsDbfs   = 0.0;
    std::optional<engine::GainReductionStats>
                  gainReduction;             // none when the compressor was bypassed
    std::int64_t  clippedSamples        = 0; // of an integer output
    std::uint64_t inputNonFinite        = 0; // NaN or infinite input samples
    double        firstNonFiniteSeconds = 0.0;
    double        secondsTaken          = 0.0;
};

// The summary of a run of `frames` frames of `channels` at `sampleRateHz`: the input's and
// the output's levels, and the gain reduction that `machine` measured when it compressed
// (secondsTaken is left to the caller).
RunSummary MeasuredSummary(const engine::LevelMeter& input, const engine::LevelMeter& output,
                           const engine::MeteringStage& metering,
                           const engine::MachineStage& machine, std::int64_t frames, int channels,
                           int sampleRateHz, std::int64_t clippedSamples);

} // namespace trevo::file_processing

#endif
