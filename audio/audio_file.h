// Audio files through libsndfile: reading in chunks, and writing that never leaves a
// half-written file under the final name.
#ifndef TREVO_AUDIO_AUDIO_FILE_H
#define TREVO_AUDIO_AUDIO_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sndfile.h>
#include <sys/stat.h>

#include "audio/output_format.h"

namespace trevo::engine {
class Resampler;
} // namespace trevo::engine

namespace trevo::audio {

class InputStream;
class OutputStream;
class ReplacementFile;
class WavpackDecoder;

// One of the strings a file carries (title, artist, ...): SF_STR_* and its text.
struct Tag {
    int         id = 0;
    std::string text;
};

// The name of a tag (SF_STR_TITLE gives "title").
std::string TagName(int id);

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
    // A stream, read once from start to end (`name` for messages). Its length is where it
    // ends, whatever its header says: Layout().frames is -1. `raw`, when its format is set,
    // describes headerless samples (SF_FORMAT_RAW | subtype, channels, rate).
    static std::unique_ptr<AudioReader> OpenStream(std::unique_ptr<InputStream> stream,
                                                   const std::string& name, const SF_INFO& raw,
                                                   std::string* error);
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
    // The strings the file carries, in libsndfile's order, then those of a WAV's INFO list
    // that libsndfile does not read.
    std::vector<Tag> Tags() const;
    // The names of the tags the file carries that no output type can take ("language").
    std::vector<std::string> UnkeptTags() const;
    // False with a reason when the file was written to since it was opened (its size, or its
    // modification or change time, moved): what was read may be spliced from two files.
    bool Unchanged(std::string* error) const;

private:
    AudioReader(SNDFILE* file, int descriptor, AudioLayout layout, std::string path);
    bool       CheckDecoderLog(std::string* error);
    sf_count_t ReadFrames(float* samples, sf_count_t frames);

    // Uncompressed integer samples are read as they are stored and scaled here, in a loop the
    // compiler vectorises: libsndfile's own conversion to floats took 9 instructions a sample.
    // The floats are the same (each integer over a power of two, rounded once).
    enum class StoredIntegers { None, Shorts, Ints };

    SNDFILE*                        file_; // null for WavPack
    StoredIntegers                  integers_ = StoredIntegers::None;
    std::vector<std::int16_t>       shorts_;
    std::vector<std::int32_t>       ints_;
    std::unique_ptr<WavpackDecoder> wavpack_;
    int                             descriptor_;
    struct stat                     opened_ {};
    AudioLayout                     layout_;
    std::string                     path_;
    std::int64_t                    position_ = 0;
    std::unique_ptr<InputStream>    stream_; // a stream's reader, or null for a file
};

struct WriteOptions {
    // The rate of the frames given to Write, when the file's own rate differs (a codec that
    // takes only some rates); 0 for the file's rate.
    int              framesRateHz = 0;
    std::vector<Tag> tags;
    // Replace a read-only OUT (--force).
    bool replaceReadOnly = false;
    // Keep an OUT that exists when the result is put in place (--no-clobber).
    bool keepExisting = false;
};

// Writes into a temporary file beside the final path (see ReplacementFile); Commit checks what
// was written and renames it into place. A writer destroyed without Commit removes the
// temporary file.
class AudioWriter {
public:
    static std::unique_ptr<AudioWriter> Create(const std::string& path, const AudioLayout& layout,
                                               std::string* error);
    // `note` receives a line when some of the tags cannot be kept in this file type.
    static std::unique_ptr<AudioWriter> Create(const std::string& path, const AudioLayout& layout,
                                               const WriteOptions& options, std::string* note,
                                               std::string* error);
    // A stream of `layout` on `stream`: written as it goes, nothing to rename or read back.
    static std::unique_ptr<AudioWriter> CreateStream(std::unique_ptr<OutputStream> stream,
                                                     const std::string&            name,
                                                     const AudioLayout& layout, int framesRateHz,
                                                     std::string* error);
    ~AudioWriter();
    AudioWriter(const AudioWriter&)            = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Integer formats clip out-of-range samples (libsndfile would wrap them around); the
    // clipped ones are counted.
    bool Write(const float* samples, std::size_t frames, std::string* error);
    // 16-bit samples as they are, of which `clipped` were clipped on the way (counted with
    // the others): for a 16-bit output that converts no rate (TakesShorts).
    bool WriteShorts(const std::int16_t* samples, std::size_t frames, std::int64_t clipped,
                     std::string* error);
    bool TakesShorts() const { return bits_ == 16 && !resampler_; }
    // Fails, keeping the old OUT, unless every write and the closing flush succeeded, the file
    // is as large as its audio needs and reads back with every frame that was written.
    bool         Commit(std::string* error);
    std::int64_t ClippedSamples() const { return clipped_; }
    // Samples that a lossy encoder could not take (not a number, infinite or beyond
    // kEncoderLimit) and that went in as silence or at the limit instead.
    std::int64_t LimitedSamples() const { return limited_; }
    // After Commit: a line naming the tags that the file type took but did not keep, or empty.
    const std::string& LostTagsNote() const { return lostTagsNote_; }

private:
    AudioWriter(std::unique_ptr<ReplacementFile> file, SNDFILE* sound, AudioLayout layout,
                std::string path);
    // Frames come at `framesRateHz` (0: the file's rate) and are converted to the file's rate;
    // false with a reason when the converter cannot be had.
    bool TakeFramesAt(int framesRateHz, std::string* error);
    bool WriteFrames(const float* samples, std::size_t frames, std::string* error);
    // After a write of `frames` frames that gave `written`: true when all went into the file.
    bool Wrote(sf_count_t written, std::size_t frames, std::string* error);
    bool Verify(std::string* error);
    void Abandon();

    std::unique_ptr<ReplacementFile>   file_;
    std::unique_ptr<OutputStream>      stream_; // instead of file_ for a stream
    SNDFILE*                           sound_;
    AudioLayout                        layout_;
    std::string                        path_;
    std::unique_ptr<engine::Resampler> resampler_;
    std::vector<float>                 converted_;
    int                                bits_    = 0;     // of an integer format, else 0
    bool                               encoded_ = false; // a lossy codec's format
    std::vector<float>                 encoderInput_;
    std::int64_t                       limited_ = 0; // samples, see LimitedSamples
    std::vector<std::int32_t>          integers_;
    std::int64_t                       clipped_ = 0;
    std::int64_t                       written_ = 0; // frames, at the file's rate
    std::vector<Tag>                   tags_;        // as set, to be read back
    std::string                        lostTagsNote_;
};

// The number of bits of an integer PCM subtype, or 0 for float, double and lossy codecs.
int IntegerBits(int format);
// Whether `format` is a lossy codec's (MP3, Vorbis, Opus), whose encoder takes finite samples.
bool IsLossyCodec(int format);
// The largest sample magnitude a lossy encoder is given: +24 dBFS, far above what any decoder
// keeps, while a not-a-number or a huge sample stops the MP3 encoder with an assertion.
constexpr float kEncoderLimit = 16.0f;

// The bytes one sample takes in an uncompressed file, or 0 when the container compresses.
int BytesPerSample(int format);

// Text for a subtype, e.g. "pcm16", "float", "vorbis".
std::string SampleFormatName(int format);

// The container's name as libsndfile gives it, e.g. "WAV (Microsoft)"; empty when it gives none.
std::string ContainerName(int format);

// Whether the two paths name the same existing file (also through links).
bool SameFile(const std::string& first, const std::string& second);

} // namespace trevo::audio

#endif
