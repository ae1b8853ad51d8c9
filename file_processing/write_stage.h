// The write stage: exactly the input's number of frames into the output file, whatever the
// converters round to, metered as they go: as written, so an integer output's peak is its
// clipped peak.
#ifndef TREVO_FILE_PROCESSING_WRITE_STAGE_H
#define TREVO_FILE_PROCESSING_WRITE_STAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "engine/level_meter.h"

namespace trevo::file_processing {

class WriteStage {
public:
    // `integerBits` of an integer output's samples, else 0.
    WriteStage(audio::AudioWriter& writer, std::int64_t frames, int channels, int integerBits);

    // Writes `frames` frames, or fewer once the input's length is reached.
    bool Emit(const float* samples, std::size_t frames, std::string* error);
    // The input's length once a stream has ended (a stream's is not known before).
    void SetLength(std::int64_t frames) { frames_ = frames; }
    // Silence up to the input's length, then the file into place.
    bool Finish(std::string* error);

    const engine::LevelMeter& Meter() const { return meter_; }

private:
    audio::AudioWriter&       writer_;
    std::int64_t              frames_;
    std::size_t               channels_;
    double                    scale_; // an integer output's steps per full scale, else 0
    std::vector<float>        writtenSamples_;
    std::vector<std::int16_t> shorts_; // a 16-bit output's steps
    engine::LevelMeter        meter_;
    std::int64_t              written_ = 0;
};

} // namespace trevo::file_processing

#endif
