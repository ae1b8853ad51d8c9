/*
 * Turns the meters' readings at the end of a run into one summary of levels, times and gain
 * reduction.
 */
#include "file_processing/run_summary.h"

#include "host/gain_meter.h"

namespace trevo::file_processing {

RunSummary MeasuredSummary(const engine::LevelMeter& input, const engine::LevelMeter& output,
                           const engine::MeteringStage& metering,
                           const engine::MachineStage& machine, std::int64_t frames, int channels,
                           int sampleRateHz, std::int64_t clippedSamples) {
    RunSummary summary;
    summary.durationSeconds = static_cast<double>(frames) / sampleRateHz;
    summary.inputPeakDbfs   = input.PeakDbfs();
    summary.inputRmsDbfs    = input.RmsDbfs();
    summary.inputNonFinite  = input.NonFinite();
    // The index counts interleaved samples, so the integer division by the channels gives the
    // whole frame first: 96001 in stereo is frame 48000, 1.0 s at 48 kHz.
    summary.firstNonFiniteSeconds =
        static_cast<double>(input.FirstNonFinite() / static_cast<std::uint64_t>(channels)) /
        sampleRateHz;
    summary.clippedSamples = clippedSamples;
    summary.outputPeakDbfs = output.PeakDbfs();
    summary.outputRmsDbfs  = output.RmsDbfs();
    if (machine.Compressing()) {
        // The smallest gain marks the run's deepest reduction; it is converted to dB with the
        // machine's makeup taken into account.
        summary.gainReduction =
            metering.Stats(host::GainReductionDb(metering.SmallestGain(), machine.MakeupDb()));
    }
    return summary;
}

} // namespace trevo::file_processing
