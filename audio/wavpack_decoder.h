// WavPack input (.wv, and its .wvc correction file when there is one), which libsndfile does not
// read: frames as floats with full scale 1.0, scaled exactly as libsndfile scales integers.
#ifndef TREVO_AUDIO_WAVPACK_DECODER_H
#define TREVO_AUDIO_WAVPACK_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trevo::audio {

struct Tag;
struct WavpackLibrary;

class WavpackDecoder {
public:
    // Whether `magic`, a file's first bytes, start a WavPack block.
    static bool Recognises(const char* magic, std::size_t size);
    // Null with a reason (without the file's name) when the file cannot be decoded.
    static std::unique_ptr<WavpackDecoder> Open(const std::string& path, std::string* error);
    ~WavpackDecoder();
    WavpackDecoder(const WavpackDecoder&)            = delete;
    WavpackDecoder& operator=(const WavpackDecoder&) = delete;

    int          Channels() const { return channels_; }
    int          SampleRate() const { return sampleRate_; }
    std::int64_t Frames() const { return frames_; }
    // The libsndfile subtype that holds the samples as they are (SF_FORMAT_PCM_16, ...).
    int Subtype() const { return subtype_; }

    // Up to `frames` frames; the number decoded, or -1 when a block is damaged.
    std::int64_t Read(float* samples, std::size_t frames);
    bool         Rewind();
    // The APEv2 or ID3v1 tags, as libsndfile's strings.
    std::vector<Tag> Tags() const;

private:
    WavpackDecoder(const WavpackLibrary& wavpack, void* context);

    const WavpackLibrary&     wavpack_;
    void*                     context_; // WavpackContext
    int                       channels_   = 0;
    int                       sampleRate_ = 0;
    std::int64_t              frames_     = 0;
    int                       subtype_    = 0;
    bool                      float_      = false;
    float                     scale_      = 1.0f; // full scale 1.0 per integer step
    std::vector<std::int32_t> unpacked_;
};

} // namespace trevo::audio

#endif
