/*
 * Decodes audio files and streams to interleaved floats and encodes them back through libsndfile,
 * with WavPack input going to a decoder of its own. A reader is opened, read in chunks until a
 * short read marks the end, and for a file can then be asked whether it changed meanwhile. A
 * writer limits samples for lossy encoders, converts the rate if asked, rounds and clips for
 * integer formats, and collects counts of what it altered. Its Commit must come last: it drains
 * the converter, closes the encoder, checks the temporary file by reading it back and puts it in
 * place. Both classes hand libsndfile raw pointers to objects they own, so the sound handle has to
 * be closed first.
 */
#include "audio/audio_file.h"

#include "audio/riff_info.h"

#include "audio/path_names.h"
#include "audio/replacement_file.h"
#include "audio/stream_io.h"
#include "audio/wavpack_decoder.h"
#include "engine/resampling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trevo::audio {

namespace {

std::string DecoderLog(SNDFILE* file) {
    // Zeroed, so that a command that gives no log leaves an empty string. A log longer than the
    // buffer is cut to what fits.
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof(log));
    return log;
}

// libsndfile reports a data chunk that is shorter than its header says as
// "data : 176400 (should be 99956)" and reads what is there without an error.
bool AnnouncesMoreThanItHolds(const std::string& log) {
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end  = log.find('\n', start);
        end              = end == std::string::npos ? log.size() : end;
        std::string line = log.substr(start, end - start);
        // rfind with position 0 tests only the start of the line, so "data" or "SSND" (the AIFF
        // audio chunk) further along in a line does not count.
        if ((line.rfind("data", 0) == 0 || line.rfind("SSND", 0) == 0) &&
            line.find("(should be") != std::string::npos) {
            return true;
        }
        // For a last line without a newline, end is the log's size, so start passes it and the
        // loop stops.
        start = end + 1;
    }
    return false;
}

// The first decoder error line, e.g. a FLAC stream that lost its sync where the file ends.
std::string DecoderError(const std::string& log) {
    const std::size_t at = log.find("ERROR");
    if (at == std::string::npos) {
        return {};
    }
    std::size_t end = log.find('\n', at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// What trevo knows of a libsndfile subtype: its text, the bytes a sample takes uncompressed
// and, for integer PCM and the companded codes, the bits it holds (0 for the others).
struct Subtype {
    const char* name;
    int         subtype;
    int         bytes;
    int         integerBits;
};

// Zero bytes mark a coded subtype: IsLossyCodec tests for it, and Verify then asks for no more
// than a header's size. Zero integer bits send the samples to libsndfile as floats. A-law and
// mu-law store one byte but stand for 16-bit values, so they are rounded and clipped as 16-bit
// integers are.
constexpr Subtype kSubtypes[] = {
    {"pcm8", SF_FORMAT_PCM_S8, 1, 8},       {"pcm8", SF_FORMAT_PCM_U8, 1, 8},
    {"pcm16", SF_FORMAT_PCM_16, 2, 16},     {"pcm24", SF_FORMAT_PCM_24, 3, 24},
    {"pcm32", SF_FORMAT_PCM_32, 4, 32},     {"float", SF_FORMAT_FLOAT, 4, 0},
    {"double", SF_FORMAT_DOUBLE, 8, 0},     {"vorbis", SF_FORMAT_VORBIS, 0, 0},
    {"opus", SF_FORMAT_OPUS, 0, 0},         {"alaw", SF_FORMAT_ALAW, 1, 16},
    {"ulaw", SF_FORMAT_ULAW, 1, 16},        {"mp3", SF_FORMAT_MPEG_LAYER_III, 0, 0},
    {"mp2", SF_FORMAT_MPEG_LAYER_II, 0, 0}, {"mp1", SF_FORMAT_MPEG_LAYER_I, 0, 0},
};

// The entry of a format's subtype; null for one trevo does not know by name.
const Subtype* SubtypeOf(int format) {
    for (const Subtype& entry : kSubtypes) {
        // The mask drops the container and byte order bits, so 16-bit PCM finds the same entry in
        // a WAV and in a FLAC file.
        if (entry.subtype == (format & SF_FORMAT_SUBMASK)) {
            return &entry;
        }
    }
    return nullptr;
}

// " tag" after a list of one name, " tags" after more.
std::string TagWord(const std::string& names) {
    // Relies on the callers joining names with ", ": "title" gives " tag" and "title, date" gives
    // " tags".
    return names.find(',') == std::string::npos ? " tag" : " tags";
}

constexpr std::int64_t kSmallestHeaderBytes = 24;   // AU's; every type's header is at least this
constexpr sf_count_t   kVerifyChunkFrames   = 4096; // decoded at a time when counting frames

// libsndfile writing `layout` through `io` (with `user` for its calls); null after saying why
// in `error`, where `name` is the output as messages spell it.
SNDFILE* OpenForWriting(SF_VIRTUAL_IO* io, void* user, const AudioLayout& layout,
                        const std::string& name, std::string* error) {
    // The frame count stays 0, since libsndfile works it out from what is written.
    SF_INFO info{};
    info.format     = layout.format;
    info.channels   = layout.channels;
    info.samplerate = layout.sampleRate;
    // The handle keeps `io` and `user` for its callbacks, so both have to outlive it. When the
    // open fails there is no handle to ask, hence sf_strerror(nullptr) for the reason.
    SNDFILE* sound  = sf_open_virtual(io, SFM_WRITE, &info, user);
    if (sound == nullptr) {
        *error = "cannot write " + name + ": " + sf_strerror(nullptr);
        return nullptr;
    }
    // No PEAK chunk in float files: it holds the time of writing, and the same input should
    // give the same bytes (on a stream it could not be brought up to date either).
    sf_command(sound, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return sound;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading

std::unique_ptr<AudioReader> AudioReader::Open(const std::string& path, std::string* error) {
    // These checks come before the open so that a directory, an empty file or a missing permission
    // gets a message of its own instead of libsndfile's remark about an unknown format.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        *error = "cannot read '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        *error = "cannot read '" + path + "': it is a directory";
        return nullptr;
    }
    if (status.st_size == 0) {
        *error = "cannot read '" + path + "': the file is empty";
        return nullptr;
    }
    if (access(path.c_str(), R_OK) != 0) {
        *error = "cannot read '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    // Opened here, not by libsndfile, so that the file read is the one checked at the end.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        *error = "cannot read '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    char          magic[4] = {};
    // pread leaves the descriptor's offset at 0, so libsndfile below still starts at the first
    // byte. A file shorter than four bytes gives a smaller count, which is passed on.
    const ssize_t got      = pread(descriptor, magic, sizeof magic, 0);
    if (got > 0 && WavpackDecoder::Recognises(magic, static_cast<std::size_t>(got))) {
        std::unique_ptr<WavpackDecoder> decoder = WavpackDecoder::Open(path, error);
        // An unknown length is refused too, because Read tells a truncated file from a finished
        // one by the announced frame count. If the decoder did not open, its own reason is taken
        // from `error` before that string is overwritten.
        if (!decoder || decoder->Frames() <= 0 || decoder->Channels() <= 0) {
            *error =
                "cannot read '" + path + "': " +
                (decoder ? "the file holds no audio frames (or does not say how many)" : *error);
            close(descriptor);
            return nullptr;
        }
        const AudioLayout layout{decoder->Subtype(), decoder->Channels(), decoder->SampleRate(),
                                 decoder->Frames()};
        // The sound handle is null, which is how the constructor, the destructor and UnkeptTags
        // recognise WavPack. The descriptor goes along for the comparison in Unchanged.
        std::unique_ptr<AudioReader> reader(new AudioReader(nullptr, descriptor, layout, path));
        reader->wavpack_ = std::move(decoder);
        return reader;
    }
    SF_INFO  info{};
    // SF_FALSE leaves the descriptor with the caller, so the failure paths below and the
    // destructor close it themselves after sf_close.
    SNDFILE* file = sf_open_fd(descriptor, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        *error = "cannot read '" + path + "': not an audio file in a format libsndfile knows (" +
                 sf_strerror(nullptr) + ")";
        close(descriptor);
        return nullptr;
    }
    AudioLayout layout{info.format, info.channels, info.samplerate, info.frames};
    std::string problem;
    // Looked at before the frame count, because libsndfile lowers that count to what the file
    // holds and would show nothing wrong.
    if (AnnouncesMoreThanItHolds(DecoderLog(file))) {
        problem = "the file is truncated (its header announces more audio than it holds)";
    } else if (info.frames <= 0 || info.channels <= 0) {
        problem = "the file holds no audio frames";
    }
    if (!problem.empty()) {
        sf_close(file);
        close(descriptor);
        *error = "cannot read '" + path + "': " + problem;
        return nullptr;
    }
    return std::unique_ptr<AudioReader>(new AudioReader(file, descriptor, layout, path));
}

std::unique_ptr<AudioReader> AudioReader::OpenStream(std::unique_ptr<InputStream> stream,
                                                     const std::string& name, const SF_INFO& raw,
                                                     std::string* error) {
    // A copy, because libsndfile fills in the structure while opening and `raw` is const.
    SF_INFO  info = raw;
    SNDFILE* file = sf_open_virtual(stream->VirtualIo(), SFM_READ, &info, stream.get());
    // The stream's own byte count tells an empty input from one in an unknown format.
    if (file == nullptr) {
        *error = "cannot read " + name + ": " +
                 (stream->BytesRead() == 0 ? std::string("the stream is empty")
                                           : "not audio in a format libsndfile reads from a "
                                             "stream (" +
                                                 std::string(sf_strerror(nullptr)) + ")");
        return nullptr;
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        *error = "cannot read " + name + ": its header describes no audio";
        return nullptr;
    }
    // The length -1 also switches off the comparison with an announced length, as no position is
    // below it.
    const AudioLayout            layout{info.format, info.channels, info.samplerate, -1};
    std::unique_ptr<AudioReader> reader(new AudioReader(file, -1, layout, name));
    // Moving the pointer leaves the stream object where it is, so the address given to
    // sf_open_virtual stays valid.
    reader->stream_ = std::move(stream);
    return reader;
}

AudioReader::AudioReader(SNDFILE* file, int descriptor, AudioLayout layout, std::string path)
    : file_(file), descriptor_(descriptor), layout_(layout), path_(std::move(path)) {
    // Takes the size and times that Unchanged compares with later. A stream has descriptor -1 and
    // skips this.
    if (descriptor_ >= 0) {
        fstat(descriptor_, &opened_);
    }
    // Not FLAC: its decoder gives integers of its own, already converted once.
    const int subtype = layout_.format & SF_FORMAT_SUBMASK;
    if (file_ != nullptr && (layout_.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC) {
        // 8-bit, companded, float and compressed samples stay with None and are converted by
        // libsndfile. For WavPack file_ is null and the choice is not used.
        integers_ = subtype == SF_FORMAT_PCM_16 ? StoredIntegers::Shorts
                    : subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32
                        ? StoredIntegers::Ints
                        : StoredIntegers::None;
    }
}

namespace {

// Full scale of a short and of an int as libsndfile gives them (24 bits come as the int's
// upper bits): exact powers of two.
constexpr float kPerShortStep = 1.0f / 32768.0f;
// A 24-bit sample of one step arrives as 256, and 256 / 2^31 is 2^-23, the step of 24-bit audio at
// full scale 1.0.
constexpr float kPerIntStep   = 1.0f / 2147483648.0f;

// For example 16384 becomes 0.5 and -32768 becomes -1.0. Both are exact, as a float holds any
// 16-bit integer. __restrict promises that the buffers do not overlap, so the loop can be
// vectorised.
void ShortsToFloats(const std::int16_t* __restrict from, std::size_t count, float* __restrict to) {
    for (std::size_t i = 0; i < count; ++i) {
        to[i] = static_cast<float>(from[i]) * kPerShortStep;
    }
}

void IntsToFloats(const std::int32_t* __restrict from, std::size_t count, float* __restrict to) {
    for (std::size_t i = 0; i < count; ++i) {
        to[i] = static_cast<float>(from[i]) * kPerIntStep;
    }
}

} // namespace

// Reads in the stored integer type and scales into `samples`, which must have room for frames ×
// channels floats. The integer buffers are members so that equal chunks reuse their memory. What
// libsndfile returned is passed on unchanged, and Read judges a short count.
sf_count_t AudioReader::ReadFrames(float* samples, sf_count_t frames) {
    const auto channels = static_cast<std::size_t>(layout_.channels);
    const auto count    = static_cast<std::size_t>(frames) * channels;
    sf_count_t got      = 0;
    switch (integers_) {
    case StoredIntegers::Shorts:
        shorts_.resize(count);
        got = sf_readf_short(file_, shorts_.data(), frames);
        // Only the frames that arrived are converted; the rest of the buffer may hold samples of
        // an earlier chunk.
        ShortsToFloats(shorts_.data(), got > 0 ? static_cast<std::size_t>(got) * channels : 0,
                       samples);
        return got;
    case StoredIntegers::Ints:
        ints_.resize(count);
        got = sf_readf_int(file_, ints_.data(), frames);
        IntsToFloats(ints_.data(), got > 0 ? static_cast<std::size_t>(got) * channels : 0, samples);
        return got;
    case StoredIntegers::None:
        break;
    }
    return sf_readf_float(file_, samples, frames);
}

AudioReader::~AudioReader() {
    if (file_ != nullptr) {
        // Closed before the descriptor and before the stream_ member goes, since the handle still
        // refers to whichever of them it reads from.
        sf_close(file_);
    }
    wavpack_.reset();
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

std::vector<Tag> AudioReader::Tags() const {
    if (wavpack_) {
        return wavpack_->Tags();
    }
    std::vector<Tag> tags;
    // The SF_STR_ ids are consecutive integers, so the loop asks for each in turn; null or empty
    // text means the file lacks that one.
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id) {
        const char* text = sf_get_string(file_, id);
        if (text != nullptr && *text != '\0') {
            tags.push_back({id, text});
        }
    }
    // A WAV's INFO entries that libsndfile leaves out (the track number under "IPRT").
    for (const Tag& tag : ReadRiffInfo(file_).tags) {
        // libsndfile's text wins over an INFO entry with the same id. The list grows as entries
        // are added, so of two INFO entries with one id the first is kept.
        const bool given = std::any_of(tags.begin(), tags.end(),
                                       [&tag](const Tag& other) { return other.id == tag.id; });
        if (!given) {
            tags.push_back(tag);
        }
    }
    return tags;
}

std::vector<std::string> AudioReader::UnkeptTags() const {
    // WavPack has no libsndfile handle to search, so it gives an empty list.
    return file_ == nullptr ? std::vector<std::string>() : ReadRiffInfo(file_).unkept;
}

bool AudioReader::Unchanged(std::string* error) const {
    if (stream_) {
        return true; // read once, as it came
    }
    struct stat now {};
    // The descriptor is asked, not the path, so this looks at the file that was opened even if the
    // name now leads elsewhere.
    if (fstat(descriptor_, &now) != 0) {
        *error = "cannot check '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    // The change time is compared as well because a program can set the modification time back
    // after writing, but doing so moves the change time.
    if (now.st_size != opened_.st_size || !same(now.st_mtim, opened_.st_mtim) ||
        !same(now.st_ctim, opened_.st_ctim)) {
        *error = "'" + path_ +
                 "' was written to while it was being read; the result could mix two files";
        return false;
    }
    return true;
}

// A short read is how the end shows: it returns true when the announced frames have been delivered
// and no decoder error is found. position_ counts the frames since the start or the last Rewind.
// *framesRead is set on failures too, so the frames before the error are known.
bool AudioReader::Read(float* samples, std::size_t frames, std::size_t* framesRead,
                       std::string* error) {
    if (wavpack_) {
        const std::int64_t got = wavpack_->Read(samples, frames);
        *framesRead            = got > 0 ? static_cast<std::size_t>(got) : 0;
        position_ += static_cast<std::int64_t>(*framesRead);
        if (got < 0) {
            *error = "error reading '" + path_ + "': the file is damaged (a block fails its check)";
            return false;
        }
        // If 1000 frames are announced and 900 have come when a read falls short, the file is cut
        // off; at 1000 the short read is the normal end.
        if (*framesRead < frames && position_ < layout_.frames) {
            *error = "error reading '" + path_ + "': the file is truncated (" +
                     std::to_string(position_) + " of " + std::to_string(layout_.frames) +
                     " frames)";
            return false;
        }
        return true;
    }
    const sf_count_t got = ReadFrames(samples, static_cast<sf_count_t>(frames));
    *framesRead          = got > 0 ? static_cast<std::size_t>(got) : 0;
    position_ += static_cast<std::int64_t>(*framesRead);
    // Asked before libsndfile, because a failed read can look like the plain end of the input to a
    // decoder, and the system's reason says more.
    if (stream_ && stream_->FirstError() != 0) {
        *error = "error reading " + path_ + ": " + std::strerror(stream_->FirstError());
        return false;
    }
    if (sf_error(file_) != SF_ERR_NO_ERROR) {
        *error = "error reading '" + path_ + "': the file is damaged or truncated (" +
                 sf_strerror(file_) + ")";
        return false;
    }
    // A stream announces no usable length, so the decoder's log is what is left to tell damage
    // from a normal end.
    if (*framesRead < frames && stream_) {
        return CheckDecoderLog(error);
    }
    if (*framesRead < frames) {
        if (position_ < layout_.frames) {
            *error = "error reading '" + path_ + "': the file is truncated (" +
                     std::to_string(position_) + " of " + std::to_string(layout_.frames) +
                     " frames)";
            return false;
        }
        // The frame count can be right although the decoder met errors, so the log is searched
        // before the end is accepted.
        return CheckDecoderLog(error);
    }
    return true;
}

// Fetches and searches the whole log, which is why Read calls it just for short reads and not for
// each chunk.
bool AudioReader::CheckDecoderLog(std::string* error) {
    const std::string problem = DecoderError(DecoderLog(file_));
    if (!problem.empty()) {
        *error =
            "error reading '" + path_ + "': the file is damaged or truncated (" + problem + ")";
        return false;
    }
    return true;
}

bool AudioReader::Rewind(std::string* error) {
    if (stream_) {
        *error = "cannot go back to the start of " + path_ + ": it is a stream";
        return false;
    }
    if (wavpack_) {
        if (!wavpack_->Rewind()) {
            *error = "cannot go back to the start of '" + path_ + "'";
            return false;
        }
        // Set back so that the next pass is again measured against the announced length from frame
        // 0.
        position_ = 0;
        return true;
    }
    // sf_seek returns the new frame position, so 0 is success here and -1 a failure.
    if (sf_seek(file_, 0, SEEK_SET) != 0) {
        *error = "cannot go back to the start of '" + path_ + "': " + sf_strerror(file_);
        return false;
    }
    position_ = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

std::unique_ptr<AudioWriter> AudioWriter::Create(const std::string& path, const AudioLayout& layout,
                                                 std::string* error) {
    // The note can be dropped: default options carry no tags, so none can be refused.
    std::string note;
    return Create(path, layout, WriteOptions{}, &note, error);
}

std::unique_ptr<AudioWriter> AudioWriter::Create(const std::string& path, const AudioLayout& layout,
                                                 const WriteOptions& options, std::string* note,
                                                 std::string* error) {
    std::unique_ptr<ReplacementFile> file =
        ReplacementFile::Create(path, options.replaceReadOnly, error);
    if (!file) {
        return nullptr;
    }
    if (options.keepExisting) {
        file->KeepExisting();
    }
    // The encoder writes through the ReplacementFile's callbacks, so a failure here or below
    // leaves the old file alone and the temporary one goes with its owner.
    SNDFILE* sound = OpenForWriting(file->VirtualIo(), file.get(), layout, "'" + path + "'", error);
    if (sound == nullptr) {
        return nullptr;
    }
    // From here the writer owns the file and the handle. An early return destroys it, and Abandon
    // then closes both in order.
    std::unique_ptr<AudioWriter> writer(new AudioWriter(std::move(file), sound, layout, path));
    // Before the first frame: Ogg, FLAC and MP3 put their tags ahead of the audio. The software
    // tag names the program that wrote a file, so the input's is not passed on.
    std::string refused;
    for (const Tag& tag : options.tags) {
        if (tag.id == SF_STR_SOFTWARE) {
            continue;
        }
        if (sf_set_string(sound, tag.id, tag.text.c_str()) == SF_ERR_NO_ERROR) {
            // Only accepted tags are remembered, so Verify does not report a refused one a second
            // time.
            writer->tags_.push_back(tag);
        } else {
            refused += (refused.empty() ? "" : ", ") + TagName(tag.id);
        }
    }
    if (!refused.empty()) {
        *note =
            "." + ExtensionOf(path) + " files hold no " + refused + TagWord(refused) + "; not kept";
    }
    if (!writer->TakeFramesAt(options.framesRateHz, error)) {
        return nullptr;
    }
    return writer;
}

std::unique_ptr<AudioWriter> AudioWriter::CreateStream(std::unique_ptr<OutputStream> stream,
                                                       const std::string&            name,
                                                       const AudioLayout& layout, int framesRateHz,
                                                       std::string* error) {
    // The local pointer still owns the stream if this fails; after success it moves into the
    // writer without changing the object's address.
    SNDFILE* sound = OpenForWriting(stream->VirtualIo(), stream.get(), layout, name, error);
    if (sound == nullptr) {
        return nullptr;
    }
    std::unique_ptr<AudioWriter> writer(new AudioWriter(nullptr, sound, layout, name));
    writer->stream_ = std::move(stream);
    if (!writer->TakeFramesAt(framesRateHz, error)) {
        return nullptr;
    }
    return writer;
}

bool AudioWriter::TakeFramesAt(int framesRateHz, std::string* error) {
    // With no converter Write passes frames straight on, and TakesShorts can be true.
    if (framesRateHz == 0 || framesRateHz == layout_.sampleRate) {
        return true;
    }
    resampler_ =
        std::make_unique<engine::Resampler>(framesRateHz, layout_.sampleRate, layout_.channels);
    return resampler_->Valid(error);
}

AudioWriter::AudioWriter(std::unique_ptr<ReplacementFile> file, SNDFILE* sound, AudioLayout layout,
                         std::string path)
    : file_(std::move(file)), sound_(sound), layout_(layout), path_(std::move(path)) {
    // Both follow from the subtype and steer Write. Lossy codecs have 0 integer bits, so limited
    // samples go on as floats.
    bits_    = IntegerBits(layout_.format);
    encoded_ = IsLossyCodec(layout_.format);
}

AudioWriter::~AudioWriter() {
    Abandon();
}

void AudioWriter::Abandon() {
    if (sound_ != nullptr) {
        // sf_close may still write through file_ or stream_, so it has to come before the reset.
        // Commit clears sound_ beforehand, which keeps the handle from being closed twice.
        sf_close(sound_);
        sound_ = nullptr;
    }
    file_.reset(); // removes the temporary file unless it was put in place
}

// Takes frames at the rate given to TakeFramesAt and runs them through the limiter for lossy
// codecs, then the converter if there is one, then WriteFrames. The caller's buffer is not
// altered; the limiter works on a copy.
bool AudioWriter::Write(const float* samples, std::size_t frames, std::string* error) {
    if (encoded_) {
        // Before any rate conversion, so that one bad sample stays one sample.
        const std::size_t count = frames * static_cast<std::size_t>(layout_.channels);
        encoderInput_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const float sample  = samples[i];
            // NaN is the one value unequal to itself and becomes silence. 20.0 becomes 16.0 and
            // infinity becomes 16.0 as well.
            const float limited = sample != sample
                                      ? 0.0f
                                      : std::fmin(kEncoderLimit, std::fmax(-kEncoderLimit, sample));
            // NaN counts too, since 0 compared with NaN is unequal. A sample of exactly 16.0 does
            // not count.
            limited_ += limited != sample ? 1 : 0;
            encoderInput_[i] = limited;
        }
        samples = encoderInput_.data();
    }
    if (!resampler_) {
        return WriteFrames(samples, frames, error);
    }
    // Emptied first, so that the frames of the previous call are not written again.
    converted_.clear();
    const std::size_t channels = static_cast<std::size_t>(layout_.channels);
    return resampler_->Process(samples, frames, converted_, error) &&
           WriteFrames(converted_.data(), converted_.size() / channels, error);
}

bool AudioWriter::WriteFrames(const float* samples, std::size_t frames, std::string* error) {
    // A converter may give no frames for a small chunk, or none when flushed.
    if (frames == 0) {
        return true;
    }
    sf_count_t written = 0;
    if (bits_ > 0) {
        // libsndfile takes 32-bit integers and keeps their top `bits_` bits, exactly.
        const std::size_t count = frames * static_cast<std::size_t>(layout_.channels);
        // For 16 bits scale is 32768 and shift 65536: 0.5 becomes step 16384 and is stored as
        // 1073741824, whose upper 16 bits are 16384 again. For 32 bits shift is 1.
        const double      scale = static_cast<double>(std::int64_t{1} << (bits_ - 1));
        const double      shift = static_cast<double>(std::int64_t{1} << (32 - bits_));
        integers_.resize(count);
        // Adding and taking away 1.5 × 2^52 rounds to the nearest integer, ties to even,
        // without a library call; exact for every |value| < 2^51, and any larger one lies
        // beyond the steps and is clipped anyway. Without branches, so that the loop is
        // vectorised: NaN as 0, clipped to the steps there are, the clipped ones counted.
        constexpr double kRounder = 6755399441055744.0;
        const double     lowest   = -scale;
        // There is one step fewer above zero: at 16 bits -1.0 is step -32768 and fits, while +1.0
        // would be 32768, so it is written as 32767 and counted as clipped.
        const double     highest  = scale - 1.0;
        std::int64_t     clipped  = 0;
        std::int32_t*    to       = integers_.data();
        std::size_t      i        = 0;
#if defined(__SSE2__)
        const __m128d rounder = _mm_set1_pd(kRounder);
        const __m128d scales  = _mm_set1_pd(scale);
        const __m128d shifts  = _mm_set1_pd(shift);
        const __m128d low     = _mm_set1_pd(lowest);
        const __m128d high    = _mm_set1_pd(highest);
        for (; i + 2 <= count; i += 2) {
            // Loads exactly two floats, so the last pair does not read past the buffer, and widens
            // them to doubles, which hold every 32-bit step exactly.
            const __m128d two = _mm_cvtps_pd(
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + i))));
            __m128d       step = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(two, scales), rounder), rounder);
            // Comparisons with NaN are false, so a NaN lane counts as outside and adds to the
            // clipped samples, as in the scalar loop.
            const __m128d inside = _mm_and_pd(_mm_cmpge_pd(step, low), _mm_cmple_pd(step, high));
            // The lanes outside: a nibble per mask of two bits.
            constexpr unsigned kOutside = 0x0112u;
            // The mask picks the nibble: 0 (both lanes outside) gives 2, 1 or 2 (one outside)
            // gives 1, and 3 (both inside) gives 0.
            clipped += (kOutside >> (4 * _mm_movemask_pd(inside))) & 15u;
            step = _mm_and_pd(step, _mm_cmpord_pd(step, step)); // NaN as 0
            // Has to follow the line that clears NaN: _mm_max_pd returns its second operand for
            // NaN, which would turn it into the lowest step instead of silence.
            step = _mm_min_pd(_mm_max_pd(step, low), high);
            // Truncation loses nothing, as the product is a whole number. The largest at 16 bits,
            // 32767 × 65536 = 2147418112, still fits 32 bits.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i),
                             _mm_cvttpd_epi32(_mm_mul_pd(step, shifts)));
        }
#endif
        // Does the odd sample left over from the pairs, or the whole block without SSE2. Both
        // loops have to give equal results, or the output would depend on the build and on how the
        // audio is cut into chunks.
        for (; i < count; ++i) {
            // Depends on the sum being rounded before the subtraction. Compiler options that let
            // floating-point terms cancel would remove the rounding.
            double step = (static_cast<double>(samples[i]) * scale + kRounder) - kRounder;
            clipped += step >= lowest && step <= highest ? 0 : 1;
            step  = step == step ? step : 0.0;
            step  = step < lowest ? lowest : step;
            step  = step > highest ? highest : step;
            to[i] = static_cast<std::int32_t>(step * shift);
        }
        clipped_ += clipped;
        written = sf_writef_int(sound_, integers_.data(), static_cast<sf_count_t>(frames));
    } else {
        // Float and double files, lossy codecs and subtypes missing from the table end up here,
        // without clipping.
        written = sf_writef_float(sound_, samples, static_cast<sf_count_t>(frames));
    }
    return Wrote(written, frames, error);
}

// Skips both the limiter and the converter, so the caller has to ask TakesShorts first. With 0
// frames the `clipped` argument is not added.
bool AudioWriter::WriteShorts(const std::int16_t* samples, std::size_t frames, std::int64_t clipped,
                              std::string* error) {
    if (frames == 0) {
        return true;
    }
    clipped_ += clipped;
    return Wrote(sf_writef_short(sound_, samples, static_cast<sf_count_t>(frames)), frames, error);
}

bool AudioWriter::Wrote(sf_count_t written, std::size_t frames, std::string* error) {
    // Counts the frames that went in even when the write fell short, since Verify compares this
    // total with what reads back.
    written_ += written > 0 ? written : 0;
    // The file's own record of its writes counts too: some codecs do not pass failures on.
    const int firstError = file_ ? file_->FirstError() : stream_->FirstError();
    if (firstError != 0) {
        *error = "error writing '" + path_ + "': " + std::strerror(firstError);
        return false;
    }
    if (written != static_cast<sf_count_t>(frames)) {
        *error = "error writing '" + path_ + "': " + sf_strerror(sound_);
        return false;
    }
    return true;
}

// Meant to be called once, after the last Write: the handle is gone afterwards. On failure the
// temporary file stays until the writer is destroyed.
bool AudioWriter::Commit(std::string* error) {
    // The converter can still hold the tail of the audio, which has to reach the encoder before it
    // is closed. If that fails, sound_ is still set and the destructor closes it.
    if (resampler_) {
        converted_.clear();
        const std::size_t channels = static_cast<std::size_t>(layout_.channels);
        if (!resampler_->Flush(converted_, error) ||
            !WriteFrames(converted_.data(), converted_.size() / channels, error)) {
            return false;
        }
    }
    SNDFILE* sound = sound_;
    // Cleared before closing, so that Abandon does not close the handle again whatever sf_close
    // returns.
    sound_         = nullptr;
    if (sf_close(sound) != 0) {
        *error = "error finishing '" + path_ + "': " + sf_strerror(nullptr);
        return false;
    }
    if (stream_) {
        std::string problem;
        if (!stream_->Finish(&problem)) {
            *error = "error writing " + path_ + ": " + problem;
            return false;
        }
        return true;
    }
    // Asked again after the close, because closing writes the last encoded data and the header.
    if (file_->FirstError() != 0) {
        *error = "error writing '" + path_ + "': " + std::strerror(file_->FirstError());
        return false;
    }
    // The order protects the old file: the rename is not reached unless the check has passed.
    return Verify(error) && file_->Commit(error);
}

bool AudioWriter::Verify(std::string* error) {
    const std::string where = "error writing '" + path_ + "': ";
    // Uncompressed audio needs its bytes; a header cannot be smaller than this either way.
    const int          bytesPerSample = BytesPerSample(layout_.format);
    // One second of stereo 16-bit audio at 44100 Hz needs 44100 × 2 × 2 = 176400 bytes. Compressed
    // types have 0 bytes per sample, so the header size is the limit for them.
    const std::int64_t needed =
        std::max<std::int64_t>(kSmallestHeaderBytes, written_ * layout_.channels * bytesPerSample);
    const std::int64_t size = file_->Size();
    if (size < needed) {
        *error = where + "the written file holds " + std::to_string(size) + " bytes, its audio " +
                 "needs " + std::to_string(needed);
        return false;
    }
    SF_INFO  info{};
    // A fresh handle on the temporary path, possible because the encoder has been closed. The
    // header it reads is therefore the one that was finished.
    SNDFILE* sound = sf_open(file_->TemporaryPath().c_str(), SFM_READ, &info);
    if (sound == nullptr) {
        *error = where + "the written file does not read back (" + sf_strerror(nullptr) + ")";
        return false;
    }
    std::int64_t frames = info.frames;
    // An MPEG stream's length is its header's word; count the frames that decode instead.
    if ((layout_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        std::vector<float> chunk(kVerifyChunkFrames * static_cast<std::size_t>(info.channels));
        frames = 0;
        for (sf_count_t got = 0;
             (got = sf_readf_float(sound, chunk.data(), kVerifyChunkFrames)) > 0;) {
            frames += got;
        }
        if (sf_error(sound) != SF_ERR_NO_ERROR) {
            // No written total is -1, so a decoding error makes the comparison below fail.
            frames = -1;
        }
    }
    // Some types take a tag and then leave it out of the file (AIFF keeps only a few).
    std::string lost;
    for (const Tag& tag : tags_) {
        const char* kept = sf_get_string(sound, tag.id);
        // Text that comes back altered or shortened counts as lost, just like a missing one.
        if (kept == nullptr || tag.text != kept) {
            lost += (lost.empty() ? "" : ", ") + TagName(tag.id);
        }
    }
    // A lost tag leaves a note and does not fail the commit, unlike lost frames.
    if (!lost.empty()) {
        lostTagsNote_ =
            "." + ExtensionOf(path_) + " files keep no " + lost + TagWord(lost) + "; not kept";
    }
    sf_close(sound);
    // Compared exactly: one frame missing or added fails the commit, as does a changed channel
    // count or rate.
    if (frames != written_ || info.channels != layout_.channels ||
        info.samplerate != layout_.sampleRate) {
        *error = where + "the written file reads back with " + std::to_string(frames) + " of " +
                 std::to_string(written_) + " frames";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Formats

int BytesPerSample(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    // Decided by container first, because a FLAC file has a PCM subtype: 16-bit FLAC would give 2,
    // and Verify would ask a compressed file for its uncompressed size.
    if (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG) {
        return 0;
    }
    const Subtype* entry = SubtypeOf(format);
    return entry != nullptr ? entry->bytes : 0;
}

std::string TagName(int id) {
    switch (id) {
    case SF_STR_TITLE:
        return "title";
    case SF_STR_COPYRIGHT:
        return "copyright";
    case SF_STR_SOFTWARE:
        return "software";
    case SF_STR_ARTIST:
        return "artist";
    case SF_STR_COMMENT:
        return "comment";
    case SF_STR_DATE:
        return "date";
    case SF_STR_ALBUM:
        return "album";
    case SF_STR_LICENSE:
        return "license";
    case SF_STR_TRACKNUMBER:
        return "track number";
    case SF_STR_GENRE:
        return "genre";
    default:
        // Any other id still gets a readable text for notes, such as "string 99".
        return "string " + std::to_string(id);
    }
}

bool IsLossyCodec(int format) {
    // The subtypes whose samples take no fixed number of bytes.
    const Subtype* entry = SubtypeOf(format);
    // FLAC is not lossy here, since its PCM subtype has a byte size. A subtype missing from the
    // table gives false.
    return entry != nullptr && entry->bytes == 0;
}

int IntegerBits(int format) {
    const Subtype* entry = SubtypeOf(format);
    // A subtype missing from the table gives 0 and is thus written as floats.
    return entry != nullptr ? entry->integerBits : 0;
}

std::string ContainerName(int format) {
    SF_FORMAT_INFO info{};
    // Only the container bits are set, which makes libsndfile describe the major format and not
    // the subtype.
    info.format = format & SF_FORMAT_TYPEMASK;
    return sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr
               ? info.name
               : "";
}

std::string SampleFormatName(int format) {
    // The table comes first, so known subtypes keep these short names; for others libsndfile's
    // description is used, and "unknown" if it has none.
    if (const Subtype* entry = SubtypeOf(format)) {
        return entry->name;
    }
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 && info.name) {
        return info.name;
    }
    return "unknown";
}

bool SameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    // stat follows symbolic links, so a link and its target compare as equal. A path that does not
    // exist, such as an output still to be created, gives false.
    if (stat(first.c_str(), &a) != 0 || stat(second.c_str(), &b) != 0) {
        return false;
    }
    // Inode numbers are unique just within one file system, so the device has to match as well.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace trevo::audio
