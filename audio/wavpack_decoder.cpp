/*
 * Turns WavPack files into float frames and tags through function pointers from a library loaded
 * on demand. Open creates the context, wraps it in a decoder and fills in the stream's properties,
 * on which Read depends: the channel count sizes its buffer, and the float flag and scale choose
 * the conversion. Read and Rewind move the one position inside the context. The decoder owns that
 * context and closes it in its destructor.
 */
#include "audio/wavpack_decoder.h"

#include <sndfile.h>

#include <cstring>

#include "audio/audio_file.h"
#include "audio/wavpack_library.h"

namespace trevo::audio {

namespace {

constexpr int kErrorTextBytes = 80; // WavPack's own limit for its open errors

// Open the correction file too, read the tags, give float as ±1.0 and DSD as 24-bit PCM.
constexpr int kOpenFlags = OPEN_WVC | OPEN_TAGS | OPEN_NORMALIZE | OPEN_DSD_AS_PCM;

// libsndfile's strings and the APEv2 item names that carry them (looked up without case);
// the date is "Year" in most writers.
struct TagItem {
    int         id;
    const char* item;
};

// Order matters: Tags keeps the first item with text for each id, so "Year" wins over "Date" when
// a file has both.
constexpr TagItem kTagItems[] = {
    {SF_STR_TITLE, "Title"},     {SF_STR_COPYRIGHT, "Copyright"}, {SF_STR_ARTIST, "Artist"},
    {SF_STR_COMMENT, "Comment"}, {SF_STR_DATE, "Year"},           {SF_STR_DATE, "Date"},
    {SF_STR_ALBUM, "Album"},     {SF_STR_LICENSE, "License"},     {SF_STR_TRACKNUMBER, "Track"},
    {SF_STR_GENRE, "Genre"},
};

WavpackContext* Context(void* context) {
    return static_cast<WavpackContext*>(context);
}

} // namespace

bool WavpackDecoder::Recognises(const char* magic, std::size_t size) {
    return size >= 4 && std::memcmp(magic, "wvpk", 4) == 0;
}

std::unique_ptr<WavpackDecoder> WavpackDecoder::Open(const std::string& path, std::string* error) {
    const WavpackLibrary* wavpack = LoadWavpack(error);
    if (wavpack == nullptr) {
        return nullptr;
    }
    char            text[kErrorTextBytes] = {};
    WavpackContext* context = wavpack->openFileInput(path.c_str(), text, kOpenFlags, 0);
    if (context == nullptr) {
        *error = std::string("not a WavPack file it can decode (") + text + ")";
        return nullptr;
    }
    // The decoder takes the context before the checks below can fail, so an early return closes
    // the file through the destructor.
    std::unique_ptr<WavpackDecoder> decoder(new WavpackDecoder(*wavpack, context));
    decoder->channels_   = wavpack->numChannels(context);
    decoder->sampleRate_ = static_cast<int>(wavpack->sampleRate(context));
    decoder->frames_     = wavpack->numSamples(context);
    decoder->float_      = (wavpack->mode(context) & MODE_FLOAT) != 0;
    const int bytes      = wavpack->bytesPerSample(context);
    if (decoder->float_) {
        decoder->subtype_ = SF_FORMAT_FLOAT;
    } else {
        constexpr int kSubtypes[] = {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24,
                                     SF_FORMAT_PCM_32};
        if (bytes < 1 || bytes > 4) {
            *error = "WavPack samples of " + std::to_string(bytes) + " bytes are not supported";
            return nullptr;
        }
        // The subtype follows the bits that carry the audio: 24-bit audio stored in four
        // bytes (its low byte zero) is 24-bit audio.
        const int bits    = wavpack->bitsPerSample(context);
        // Rounds the bits up to whole bytes: 20 bits give 27 / 8 = 3, so PCM_24. A bit count of
        // zero, or one larger than the container, falls back to the container's size, which keeps
        // the index below within 0 to 3.
        const int carried = bits >= 1 && bits <= 8 * bytes ? (bits + 7) / 8 : bytes;
        decoder->subtype_ = kSubtypes[carried - 1];
        // Samples come right-justified in `bytes` bytes; 1 / 2^(bits - 1) is exact, as in
        // libsndfile's own integer to float conversion.
        decoder->scale_ = 1.0f / static_cast<float>(std::int64_t{1} << (8 * bytes - 1));
    }
    return decoder;
}

WavpackDecoder::WavpackDecoder(const WavpackLibrary& wavpack, void* context)
    : wavpack_(wavpack), context_(context) {}

WavpackDecoder::~WavpackDecoder() {
    wavpack_.closeFile(Context(context_));
}

std::int64_t WavpackDecoder::Read(float* samples, std::size_t frames) {
    const std::size_t count = frames * static_cast<std::size_t>(channels_);
    unpacked_.resize(count);
    // WavPack counts frames here, not single values, and can return fewer than asked at the end of
    // the file, so only `got` frames are converted.
    const std::uint32_t got  = wavpack_.unpackSamples(Context(context_), unpacked_.data(),
                                                      static_cast<std::uint32_t>(frames));
    const std::size_t values = static_cast<std::size_t>(got) * static_cast<std::size_t>(channels_);
    if (float_) {
        // For float files the 32-bit integers hold float bit patterns, so they are copied, not
        // converted.
        std::memcpy(samples, unpacked_.data(), values * sizeof(float));
    } else {
        for (std::size_t i = 0; i < values; ++i) {
            // Two-byte audio has a scale of 1 / 32768, so -32768 becomes -1.0 and 16384 becomes
            // 0.5.
            samples[i] = static_cast<float>(unpacked_[i]) * scale_;
        }
    }
    // The samples have been written by now, but the caller gets -1 in place of their count.
    if (wavpack_.numErrors(Context(context_)) > 0) {
        return -1;
    }
    return got;
}

bool WavpackDecoder::Rewind() {
    return wavpack_.seekSample(Context(context_), 0) != 0;
}

std::vector<Tag> WavpackDecoder::Tags() const {
    std::vector<Tag> tags;
    for (const TagItem& entry : kTagItems) {
        const int size = wavpack_.tagItem(Context(context_), entry.item, nullptr, 0);
        bool      seen = false;
        for (const Tag& tag : tags) {
            seen = seen || tag.id == entry.id;
        }
        if (size <= 0 || seen) {
            continue;
        }
        // The size leaves out the terminating zero, hence one byte more. Cutting at the first zero
        // byte below keeps the first of several values, which APEv2 separates by zero bytes.
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        wavpack_.tagItem(Context(context_), entry.item, text.data(), size + 1);
        text.resize(std::strlen(text.c_str()));
        if (!text.empty()) {
            tags.push_back({entry.id, text});
        }
    }
    return tags;
}

} // namespace trevo::audio
