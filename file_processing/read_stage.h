// The read stage: the input file in chunks of frames, at its own rate, full scale 1.0.
#ifndef TREVO_FILE_PROCESSING_READ_STAGE_H
#define TREVO_FILE_PROCESSING_READ_STAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "engine/engine.h"

namespace trevo::file_processing {

using engine::kChunkFrames; // frames read and written at a time

class ReadStage {
public:
    explicit ReadStage(audio::AudioReader& reader) : reader_(reader) {}

    // The next chunk into `samples` (replacing its contents); false on a read error. `done`
    // turns true once the file has no more frames (the chunk is then empty).
    bool Next(std::vector<float>& samples, bool* done, std::string* error);

    std::int64_t FramesRead() const { return framesRead_; }
    int          Channels() const { return reader_.Layout().channels; }

private:
    audio::AudioReader& reader_;
    std::int64_t        framesRead_ = 0;
};

} // namespace trevo::file_processing

#endif
