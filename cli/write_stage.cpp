#include "cli/write_stage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cli/read_stage.h"

namespace trevo::cli {

WriteStage::WriteStage(AudioWriter& writer, std::int64_t frames, int channels, int integerBits)
    : writer_(writer), frames_(frames), channels_(static_cast<std::size_t>(channels)),
      scale_(integerBits > 0 ? static_cast<double>(std::int64_t{1} << (integerBits - 1)) : 0.0) {}

bool WriteStage::Emit(const float* samples, std::size_t frames, std::string* error) {
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(frames), frames_ - written_));
    if (take == 0) {
        return true;
    }
    if (scale_ > 0.0) {
        // What the file holds: rounded to a step, clipped to the steps there are, NaN as 0.
        writtenSamples_.resize(take * channels_);
        for (std::size_t i = 0; i < writtenSamples_.size(); ++i) {
            const double step = std::nearbyint(static_cast<double>(samples[i]) * scale_);
            const double held =
                std::isnan(step) ? 0.0 : std::fmin(scale_ - 1.0, std::fmax(-scale_, step));
            writtenSamples_[i] = static_cast<float>(held / scale_);
        }
        meter_.Add(writtenSamples_.data(), writtenSamples_.size());
    } else {
        meter_.Add(samples, take * channels_);
    }
    written_ += static_cast<std::int64_t>(take);
    return writer_.Write(samples, take, error);
}

bool WriteStage::Finish(std::string* error) {
    const std::vector<float> silence(kChunkFrames * channels_, 0.0f);
    while (written_ < frames_) {
        if (!Emit(silence.data(), kChunkFrames, error)) {
            return false;
        }
    }
    return writer_.Commit(error);
}

} // namespace trevo::cli
