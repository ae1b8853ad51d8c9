// The gain transfer stage: the machine's gain, learnt frame by frame at the machine's rate
// from a converted copy of the file, brought to the file's rate and applied to the file's own
// samples, so that the program keeps its rate and its whole band.
#ifndef TREVO_ENGINE_GAIN_TRANSFER_STAGE_H
#define TREVO_ENGINE_GAIN_TRANSFER_STAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trevo::engine {

// A gap of unknown gains (silent input) longer than this, in machine frames, holds the gain
// before it instead of waiting for the gain after it: memory stays bounded.
constexpr std::int64_t kLongestGapFrames = 44100;

class GainTransferStage {
public:
    // `quietGain` stands for frames whose gain cannot be learnt and has no neighbour to
    // take it from (the gain the machine gives a near-silent frame).
    GainTransferStage(int fileRateHz, int machineRateHz, int channels, double quietGain);

    // The file's next samples, as read; they wait for their gains.
    void Hold(const std::vector<float>& samples);
    // The machine's next frame gains, NaN where a frame's input could not carry its gain.
    // With `last`, no more gains follow.
    void Learn(const std::vector<double>& gains, bool last);
    // The held frames whose gains are known, with their gains applied, into `output`
    // (replacing its contents).
    void Take(std::vector<float>& output);

private:
    void Resolve(bool last);

    std::int64_t fileRateHz_;
    std::int64_t machineRateHz_;
    // A file frame's time between two machine frames, as a fraction of the file's rate:
    // always a multiple of fractionStep_, so `along_` holds each one's quotient by the file's
    // rate (a division per frame took most of Take's time), unless there would be too many.
    std::int64_t        fractionStep_ = 1;
    std::vector<double> along_;
    std::size_t         channels_;
    double              quietGain_;
    std::vector<float>  held_; // file samples not yet given out, from heldStart_
    std::size_t         heldStart_ = 0;
    // Where the first held file frame falls in machine frames: its index times
    // machineRateHz_ divided by fileRateHz_, whole part and remainder, kept up frame by frame.
    std::int64_t        nextWhole_     = 0;
    std::int64_t        nextRemainder_ = 0;
    std::vector<double> gains_; // machine frame gains from gainBase_ on, from gainStart_
    std::size_t         gainStart_     = 0;
    std::int64_t        gainBase_      = 0;
    std::int64_t        resolved_      = 0; // gains below this index are known (filled)
    std::int64_t        lastKnown_     = -1;
    double              lastKnownGain_ = 0.0;
    bool                finished_      = false;
};

} // namespace trevo::engine

#endif
