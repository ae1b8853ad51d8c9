/*
 * Passes samples to the writer while metering them, and holds the output to exactly frames_
 * frames: Emit drops any surplus, and Finish pads a shortfall with silence before committing. For
 * integer formats the meter gets a quantised copy, while the writer gets the original samples.
 */
#include "cli/write_stage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cli/read_stage.h"

namespace trevo::cli {

// Steps per unit of amplitude: 16 bits give 32768; 0 means metering the samples as they are.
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
        // What the file holds: rounded to a step (ties to even, as the writer rounds), clipped
        // to the steps there are, NaN as 0; branch-free, so the loop stays cheap.
        constexpr double kRounder = 6755399441055744.0; // 1.5 * 2^52
        const double     lowest   = -scale_;
        const double     highest  = scale_ - 1.0;
        const double     inverse  = 1.0 / scale_; // exact: a power of two
        writtenSamples_.resize(take * channels_);
        for (std::size_t i = 0; i < writtenSamples_.size(); ++i) {
            // At the size of kRounder a double has no fraction bits, so the addition rounds to a
            // whole step and the subtraction recovers it: 2.5 becomes 2.
            double step        = (static_cast<double>(samples[i]) * scale_ + kRounder) - kRounder;
            step               = step < lowest ? lowest : step;
            step               = step > highest ? highest : step;
            // NaN fails both comparisons above and reaches this line, where only NaN differs from
            // itself.
            step               = step == step ? step : 0.0;
            writtenSamples_[i] = static_cast<float>(step * inverse);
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
    // Emit trims the last chunk, so the padding ends exactly at frames_.
    while (written_ < frames_) {
        if (!Emit(silence.data(), kChunkFrames, error)) {
            return false;
        }
    }
    return writer_.Commit(error);
}

} // namespace trevo::cli
