// The levels picture of a side-chain run, column by column over the file's frames: IN's
// levels, OUT's, the gain applied to IN (the compressed part before the mix against IN, of
// each frame's louder channel, as the meters take it) and the side-chain signal the detector
// hears (at the machine's rate, placed by its time).
#ifndef TREVO_FILE_PROCESSING_LEVELS_PICTURE_H
#define TREVO_FILE_PROCESSING_LEVELS_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/metering_stage.h"

namespace trevo::file_processing {

// Columns of the levels picture, whatever the length.
constexpr std::size_t kPictureColumns = 2000;

class LevelsPicture {
public:
    // `columns` columns at most over `frames` frames of `channels` channels at the signal's
    // rate; the side chain's frames come at the machine's rate.
    LevelsPicture(int channels, std::int64_t frames, std::size_t columns, int signalRateHz,
                  int machineRateHz);

    // Frames of the signal's rate in a column, and a column's length in seconds.
    std::size_t ColumnFrames() const { return columnFrames_; }
    double      ColumnSeconds() const;

    // IN's next frames (interleaved, full scale 1.0).
    void AddInput(const float* input, std::size_t frames);
    // OUT's next frames, and their compressed part before the mix (null when there is no
    // gain to show); IN's frames of the same place were given before.
    void AddOutput(const float* output, const float* compressed, std::size_t frames);
    // The side-chain signal's next frames at the machine's rate, `channels` interleaved.
    void AddSideChain(const float* heard, std::size_t frames, int channels);

    const std::vector<engine::PlotBin>& Bins() const { return bins_; }

private:
    engine::PlotBin* Column(std::int64_t frame);

    std::size_t                  channels_;
    std::int64_t                 frames_;
    std::size_t                  columnFrames_;
    int                          signalRateHz_;
    int                          machineRateHz_;
    std::vector<engine::PlotBin> bins_;
    std::deque<float>            pending_; // IN's samples not yet met by OUT's
    std::int64_t                 inputFrames_     = 0;
    std::int64_t                 outputFrames_    = 0;
    std::int64_t                 sideChainFrames_ = 0; // at the machine's rate
};

} // namespace trevo::file_processing

#endif
