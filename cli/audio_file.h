// Audio files through libsndfile: reading in chunks, and writing that never leaves a
// half-written file under the final name.
#ifndef TREVO_CLI_AUDIO_FILE_H
#define TREVO_CLI_AUDIO_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sndfile.h>

namespace trevo::cli {

// A file's layout as libsndfile describes it.
struct AudioLayout {
    int          format     = 0; // SF_FORMAT_* major | subtype
    int          channels   = 0;
    int          sampleRate = 0;
    std::int64_t frames     = 0;
};

// Samples are floats with full scale 1.0, interleaved.
class AudioReader {
public:
    // The file at `path`, or null with a reason that names the file.
    static std::unique_ptr<AudioReader> Open(const std::string& path, std::string* error);
    ~AudioReader();
    AudioReader(const AudioReader&)            = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const AudioLayout& Layout() const { return layout_; }
    const std::string& Path() const { return path_; }

    // Up to `frames` frames into `samples`; false with a reason on a read error or when the
    // file ends before the frame count its header announced.
    bool Read(float* samples, std::size_t frames, std::size_t* framesRead, std::string* error);
    // Back to the first frame.
    bool Rewind(std::string* error);

private:
    AudioReader(SNDFILE* file, AudioLayout layout, std::string path);
    bool CheckDecoderLog(std::string* error);

    SNDFILE*     file_;
    AudioLayout  layout_;
    std::string  path_;
    std::int64_t position_ = 0;
};

// Writes into a temporary file beside the final path; Commit renames it into place. A writer
// destroyed without Commit removes the temporary file.
class AudioWriter {
public:
    static std::unique_ptr<AudioWriter> Create(const std::string& path, const AudioLayout& layout,
                                               std::string* error);
    ~AudioWriter();
    AudioWriter(const AudioWriter&)            = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Integer formats clip out-of-range samples (libsndfile would wrap them around); the
    // clipped ones are counted.
    bool         Write(const float* samples, std::size_t frames, std::string* error);
    bool         Commit(std::string* error);
    std::int64_t ClippedSamples() const { return clipped_; }

private:
    AudioWriter(SNDFILE* file, AudioLayout layout, std::string path, std::string temporaryPath);
    void Abandon();

    SNDFILE*                  file_;
    AudioLayout               layout_;
    std::string               path_;
    std::string               temporaryPath_;
    int                       bits_ = 0; // of an integer format, else 0
    std::vector<std::int32_t> integers_;
    std::int64_t              clipped_ = 0;
};

// The number of bits of an integer PCM subtype, or 0 for float, double and lossy codecs.
int IntegerBits(int format);

// Text for a subtype, e.g. "pcm16", "float", "vorbis".
std::string SampleFormatName(int format);

// The format of an output file: its container from the path's extension, the sample format
// from `requested` ("pcm16", "pcm24", "pcm32", "pcm8", "float", "double") or else the
// input's. `note` receives a line when the input's sample format does not fit the container.
// Null with a reason when the extension or the requested format is unknown or unsupported.
std::optional<int> ChooseOutputFormat(const std::string& path, int inputFormat,
                                      const std::string& requested, int channels, int sampleRate,
                                      std::string* note, std::string* error);

// The sample format names that --format accepts, for messages.
std::string SampleFormatChoices();

// Whether the two paths name the same existing file (also through links).
bool SameFile(const std::string& first, const std::string& second);

} // namespace trevo::cli

#endif
