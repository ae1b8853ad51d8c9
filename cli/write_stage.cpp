#include "cli/write_stage.h"

#include <algorithm>
#include <vector>

#include "cli/read_stage.h"

namespace trevo::cli {

bool WriteStage::Emit(const float* samples, std::size_t frames, std::string* error) {
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(frames), frames_ - written_));
    if (take == 0) {
        return true;
    }
    meter_.Add(samples, take * channels_);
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
