/*
 * Reads the file a chunk at a time into the caller's buffer and counts the frames delivered.
 */
#include "file_processing/read_stage.h"

namespace trevo::file_processing {

bool ReadStage::Next(std::vector<float>& samples, bool* done, std::string* error) {
    const std::size_t channels = static_cast<std::size_t>(Channels());
    samples.resize(kChunkFrames * channels);
    std::size_t got = 0;
    if (!reader_.Read(samples.data(), kChunkFrames, &got, error)) {
        return false;
    }
    // Callers take the frame count from the buffer's size, so a short read must shrink it.
    samples.resize(got * channels);
    framesRead_ += static_cast<std::int64_t>(got);
    *done = got == 0;
    return true;
}

} // namespace trevo::file_processing
