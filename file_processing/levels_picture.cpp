/*
 * Gathers a run's signals into the columns of a plot: sample extremes of input and output, the
 * side chain's peak and the smallest gain. Each signal has its own frame counter, so block sizes
 * may differ but blocks must arrive in order. AddInput also queues its samples for AddOutput to
 * pair with the output, so input must be added before the output of the same place.
 */
#include "file_processing/levels_picture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/gain_meter.h"

namespace trevo::file_processing {

LevelsPicture::LevelsPicture(int channels, std::int64_t frames, std::size_t columns,
                             int signalRateHz, int machineRateHz)
    : channels_(static_cast<std::size_t>(channels)), frames_(std::max<std::int64_t>(frames, 0)),
      columnFrames_(static_cast<std::size_t>(std::max<double>(
          1.0, std::ceil(static_cast<double>(frames_) / static_cast<double>(columns))))),
      signalRateHz_(signalRateHz), machineRateHz_(machineRateHz) {
    // For 1000 frames and 300 columns, columnFrames_ is 4 and 250 bins are made; no frames give no
    // bins.
    const std::size_t count =
        (static_cast<std::size_t>(frames_) + columnFrames_ - 1) / columnFrames_;
    // The smallest gain starts at infinity so that the first measured gain replaces it.
    bins_.assign(count, engine::PlotBin{0, 0, 0, 0, 0, std::numeric_limits<double>::infinity()});
}

double LevelsPicture::ColumnSeconds() const {
    return static_cast<double>(columnFrames_) / signalRateHz_;
}

// Null for a frame outside the announced length, which callers skip while still advancing their
// counters.
engine::PlotBin* LevelsPicture::Column(std::int64_t frame) {
    const std::size_t column = static_cast<std::size_t>(frame) / columnFrames_;
    return frame >= 0 && frame < frames_ && column < bins_.size() ? &bins_[column] : nullptr;
}

void LevelsPicture::AddInput(const float* input, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i, ++inputFrames_) {
        const float* frame = input + i * channels_;
        pending_.insert(pending_.end(), frame, frame + channels_);
        engine::PlotBin* bin = Column(inputFrames_);
        for (std::size_t c = 0; bin != nullptr && c < channels_; ++c) {
            bin->inputMin = std::min(bin->inputMin, frame[c]);
            bin->inputMax = std::max(bin->inputMax, frame[c]);
        }
    }
}

void LevelsPicture::AddOutput(const float* output, const float* compressed, std::size_t frames) {
    // Stops when the queue runs out, so output beyond the input added so far is not counted.
    for (std::size_t i = 0; i < frames && pending_.size() >= channels_; ++i, ++outputFrames_) {
        const float* frame = output + i * channels_;
        // IN's frame of the same place: the louder channel, by the meters' rule.
        std::size_t louder = 0;
        for (std::size_t c = 1; c < channels_; ++c) {
            if (std::fabs(pending_[c]) > std::fabs(pending_[louder])) {
                louder = c;
            }
        }
        engine::PlotBin* bin = Column(outputFrames_);
        if (bin != nullptr) {
            for (std::size_t c = 0; c < channels_; ++c) {
                bin->outputMin = std::min(bin->outputMin, frame[c]);
                bin->outputMax = std::max(bin->outputMax, frame[c]);
            }
            if (compressed != nullptr) {
                // A new meter for each frame keeps earlier frames, perhaps of another column, out
                // of this gain.
                host::GainMeter meter(1.0f, 1.0f);
                meter.AddMono(pending_[louder], compressed[i * channels_ + louder]);
                bin->smallestGain = std::fmin(bin->smallestGain, meter.SmallestGain());
            }
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(channels_));
    }
}

// Frames are counted at the machine's rate and scaled to the signal's: at 44100 and 48000 Hz,
// frame 441 falls on signal frame 480.
void LevelsPicture::AddSideChain(const float* heard, std::size_t frames, int channels) {
    const std::size_t count = static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < frames; ++i, ++sideChainFrames_) {
        // The signal's frame at the same time.
        engine::PlotBin* bin = Column(sideChainFrames_ * signalRateHz_ / machineRateHz_);
        for (std::size_t c = 0; bin != nullptr && c < count; ++c) {
            bin->sideChainPeak = std::max(bin->sideChainPeak, std::fabs(heard[i * count + c]));
        }
    }
}

} // namespace trevo::file_processing
