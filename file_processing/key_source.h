// The key signal a detector hears instead of the program: a file read alongside the program,
// brought to the program's rate, silence after its end, cut at the program's end.
#ifndef TREVO_FILE_PROCESSING_KEY_SOURCE_H
#define TREVO_FILE_PROCESSING_KEY_SOURCE_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "engine/rate_conversion_stage.h"

namespace trevo::file_processing {

class KeySource {
public:
    // The key file at `path`, to be read at `programRateHz`; null with a reason.
    static std::unique_ptr<KeySource> Open(const std::string& path, int programRateHz,
                                           std::string* error);

    int                       Channels() const { return reader_->Layout().channels; }
    const audio::AudioLayout& Layout() const { return reader_->Layout(); }
    // The next `frames` frames of the key (silence once it has ended), at the program's rate.
    bool Next(std::size_t frames, std::vector<float>& key, std::string* error);
    // Whether the key ended before the frames asked for so far, and where (at the program's
    // rate), once it did.
    bool         EndedEarly() const { return endedEarly_; }
    std::int64_t FramesGiven() const { return keyFrames_; }
    // From the key's first frame again, as just opened (after a preroll has read its opening).
    bool Rewind(std::string* error);

private:
    KeySource(std::unique_ptr<audio::AudioReader> reader, int programRateHz);
    // A fresh converter from the key's rate to the program's, when they differ.
    void MakeConverter();

    std::unique_ptr<audio::AudioReader>          reader_;
    int                                          programRateHz_;
    std::unique_ptr<engine::RateConversionStage> converter_;
    std::vector<float>                           read_;
    std::vector<float>                           converted_;
    std::vector<float>                           pending_; // converted frames not yet given
    std::size_t                                  pendingStart_ = 0;
    bool                                         ended_        = false;
    bool                                         endedEarly_   = false;
    std::int64_t                                 keyFrames_    = 0; // key frames given
};

} // namespace trevo::file_processing

#endif
