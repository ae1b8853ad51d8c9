/*
 * Reads audio files as interleaved floats and writes them back through libsndfile, and works out
 * an output file's format from its extension, the requested name and the input. AudioReader::Open
 * turns away what it can tell is unusable before any decoding; Read then hands out chunks until
 * one comes back short, and Rewind allows another pass. AudioWriter goes through Create, some
 * calls of Write and one Commit, with the output in a temporary file until then. One table of
 * sample formats serves both to name a subtype and to find the subtype for a name.
 */
#include "cli/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/ascii_case.h"

namespace trevo::cli {

namespace {

// The zeroed buffer keeps the text terminated even when libsndfile writes nothing into it; a log
// longer than 8191 bytes comes back cut.
std::string DecoderLog(SNDFILE* file) {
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
        // rfind with position 0 tests the start of the line only, so a "(should be" remark about
        // another chunk does not count. WAV calls its audio chunk "data", AIFF "SSND".
        if ((line.rfind("data", 0) == 0 || line.rfind("SSND", 0) == 0) &&
            line.find("(should be") != std::string::npos) {
            return true;
        }
        // A last line without a newline ends at log.size(), so this step goes past the end and
        // stops the loop.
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

// Lowercase and without the dot: "Take.WAV" gives "wav". A dot before the last slash belongs to a
// folder, so "mixes.old/take" gives an empty string.
std::string Extension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot   = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    return host::Lowercase(path.substr(dot + 1));
}

struct Container {
    const char* extension;
    int         major;
    int         codec; // the only subtype of a lossy container, else 0
};

// The extensions stand in lowercase because Extension lowers the path's before the comparison. The
// message in ChooseOutputFormat lists the main ones by hand, so a new container has to be added
// there too.
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, 0},
    {"wave", SF_FORMAT_WAV, 0},
    {"aif", SF_FORMAT_AIFF, 0},
    {"aiff", SF_FORMAT_AIFF, 0},
    {"aifc", SF_FORMAT_AIFF, 0},
    {"au", SF_FORMAT_AU, 0},
    {"snd", SF_FORMAT_AU, 0},
    {"caf", SF_FORMAT_CAF, 0},
    {"flac", SF_FORMAT_FLAC, 0},
    {"w64", SF_FORMAT_W64, 0},
    {"rf64", SF_FORMAT_RF64, 0},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
};

struct SampleFormat {
    const char* name;
    int         subtype;
};

// A name may have several rows: ChooseOutputFormat tries them in turn until one fits, so "pcm8"
// becomes unsigned in a WAV file, which has no signed 8-bit form. SampleFormatName searches the
// other way, by subtype.
constexpr SampleFormat kSampleFormats[] = {
    {"pcm8", SF_FORMAT_PCM_S8},       {"pcm8", SF_FORMAT_PCM_U8},
    {"pcm16", SF_FORMAT_PCM_16},      {"pcm24", SF_FORMAT_PCM_24},
    {"pcm32", SF_FORMAT_PCM_32},      {"float", SF_FORMAT_FLOAT},
    {"double", SF_FORMAT_DOUBLE},     {"vorbis", SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OPUS},         {"alaw", SF_FORMAT_ALAW},
    {"ulaw", SF_FORMAT_ULAW},         {"mp3", SF_FORMAT_MPEG_LAYER_III},
    {"mp2", SF_FORMAT_MPEG_LAYER_II}, {"mp1", SF_FORMAT_MPEG_LAYER_I},
};

bool Fits(int format, int channels, int sampleRate) {
    SF_INFO info{};
    info.format     = format;
    info.channels   = channels;
    info.samplerate = sampleRate;
    return sf_format_check(&info) == SF_TRUE;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Reading

std::unique_ptr<AudioReader> AudioReader::Open(const std::string& path, std::string* error) {
    // The checks before sf_open give the plain system reason; a missing or unreadable file would
    // otherwise be reported as one in an unknown format.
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
    // libsndfile expects a zero format when it opens a file for reading, and fills in the fields
    // from the header.
    SF_INFO  info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = "cannot read '" + path + "': not an audio file in a format libsndfile knows (" +
                 sf_strerror(nullptr) + ")";
        return nullptr;
    }
    AudioLayout layout{info.format, info.channels, info.samplerate, info.frames};
    if (AnnouncesMoreThanItHolds(DecoderLog(file))) {
        // No AudioReader owns the handle yet, so the failures from here on close it themselves.
        sf_close(file);
        *error = "cannot read '" + path +
                 "': the file is truncated (its header announces more audio than it holds)";
        return nullptr;
    }
    if (info.frames <= 0 || info.channels <= 0) {
        sf_close(file);
        *error = "cannot read '" + path + "': the file holds no audio frames";
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique. From here the reader owns the
    // handle.
    return std::unique_ptr<AudioReader>(new AudioReader(file, layout, path));
}

AudioReader::AudioReader(SNDFILE* file, AudioLayout layout, std::string path)
    : file_(file), layout_(layout), path_(std::move(path)) {}

AudioReader::~AudioReader() {
    sf_close(file_);
}

// `samples` needs room for frames × channels floats. A short count with a true result is the
// regular end, so callers go on until they get one: 1000 frames in chunks of 400 come as 400, 400,
// 200. When the length is a multiple of the chunk, the end shows only in a further call that
// yields 0 frames, and that call makes the last check of the log.
bool AudioReader::Read(float* samples, std::size_t frames, std::size_t* framesRead,
                       std::string* error) {
    const sf_count_t got = sf_readf_float(file_, samples, static_cast<sf_count_t>(frames));
    *framesRead          = got > 0 ? static_cast<std::size_t>(got) : 0;
    position_ += static_cast<std::int64_t>(*framesRead);
    if (sf_error(file_) != SF_ERR_NO_ERROR) {
        *error = "error reading '" + path_ + "': the file is damaged or truncated (" +
                 sf_strerror(file_) + ")";
        return false;
    }
    if (*framesRead < frames) {
        // Decoding can stop early without an error, so the running count is held against the
        // header's: ending at 900 of 1000 frames is a failure.
        if (position_ < layout_.frames) {
            *error = "error reading '" + path_ + "': the file is truncated (" +
                     std::to_string(position_) + " of " + std::to_string(layout_.frames) +
                     " frames)";
            return false;
        }
        // The full count alone does not prove a sound file, since a decoder may note its trouble
        // only in the log.
        return CheckDecoderLog(error);
    }
    return true;
}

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
    // sf_seek returns the new position, so anything but 0 is a failure.
    if (sf_seek(file_, 0, SEEK_SET) != 0) {
        *error = "cannot go back to the start of '" + path_ + "': " + sf_strerror(file_);
        return false;
    }
    // Without this a second pass would count on from the first, and Read would no longer notice an
    // early end.
    position_ = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

std::unique_ptr<AudioWriter> AudioWriter::Create(const std::string& path, const AudioLayout& layout,
                                                 std::string* error) {
    // "out/mix.wav" gets the temporary "out/.mix.wav.trevo-XXXXXX", plain "mix.wav" gets
    // "./.mix.wav.trevo-XXXXXX", and mkstemp replaces the Xs in place. Staying in the target's
    // folder keeps both names on one file system, which rename needs.
    const std::size_t slash  = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name   = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string       temporary =
        folder + (slash == std::string::npos ? "/" : "") + "." + name + ".trevo-XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        *error = "cannot write '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    // mkstemp makes the file private; the finished file gets the usual permissions.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, and it belongs to the whole process, so the old one
    // goes back at once. A mask of 022 gives 0666 & ~022 = 0644.
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);

    SF_INFO info{};
    info.format     = layout.format;
    info.channels   = layout.channels;
    info.samplerate = layout.sampleRate;
    // SF_TRUE hands the descriptor over, so sf_close closes it along with the file.
    SNDFILE* file   = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        *error = "cannot write '" + path + "': " + sf_strerror(nullptr);
        close(descriptor);
        unlink(temporary.c_str());
        return nullptr;
    }
    return std::unique_ptr<AudioWriter>(new AudioWriter(file, layout, path, temporary));
}

AudioWriter::AudioWriter(SNDFILE* file, AudioLayout layout, std::string path,
                         std::string temporaryPath)
    : file_(file), layout_(layout), path_(std::move(path)),
      temporaryPath_(std::move(temporaryPath)) {
    bits_ = IntegerBits(layout_.format);
}

AudioWriter::~AudioWriter() {
    Abandon();
}

// A non-null file_ means that the temporary file is still this writer's to remove. Commit clears
// the pointer first, so the destructor does nothing after it, whether it succeeded or not.
void AudioWriter::Abandon() {
    if (file_ != nullptr) {
        sf_close(file_);
        file_ = nullptr;
        unlink(temporaryPath_.c_str());
    }
}

bool AudioWriter::Write(const float* samples, std::size_t frames, std::string* error) {
    sf_count_t written = 0;
    if (bits_ > 0) {
        // libsndfile takes 32-bit integers and keeps their top `bits_` bits, exactly.
        const std::size_t count = frames * static_cast<std::size_t>(layout_.channels);
        // For 16 bits scale is 32768 and shift 65536: a sample of 0.5 becomes step 16384 and is
        // stored as 1073741824, whose top 16 bits are 16384 again.
        const double      scale = static_cast<double>(std::int64_t{1} << (bits_ - 1));
        const double      shift = static_cast<double>(std::int64_t{1} << (32 - bits_));
        integers_.resize(count);
        // Adding and taking away 1.5 × 2^52 rounds to the nearest integer, ties to even,
        // without a library call; exact for every |value| < 2^51.
        constexpr double kRounder = 6755399441055744.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double scaled = static_cast<double>(samples[i]) * scale;
            // The brackets matter: regrouped, the two constants would cancel and nothing would be
            // rounded.
            double       step   = (scaled + kRounder) - kRounder;
            // The range is tested after rounding: at 16 bits 0.99999 scales to 32767.67, rounds to
            // 32768 and counts as clipped, while -1.0 fits as -32768. The negated form also
            // catches NaN, which fails every comparison.
            if (!(step >= -scale && step <= scale - 1.0)) {
                // Values this far out may be beyond the reach of the rounding trick, so they are
                // rounded afresh from `scaled`.
                step = std::nearbyint(scaled);
                // NaN has to be singled out first, because fmax would drop it and return -scale, a
                // full-scale click instead of silence.
                step = std::isnan(step) ? 0.0 : std::fmin(scale - 1.0, std::fmax(-scale, step));
                ++clipped_;
            }
            integers_[i] = static_cast<std::int32_t>(step * shift);
        }
        written = sf_writef_int(file_, integers_.data(), static_cast<sf_count_t>(frames));
    } else {
        written = sf_writef_float(file_, samples, static_cast<sf_count_t>(frames));
    }
    if (written != static_cast<sf_count_t>(frames)) {
        *error = "error writing '" + path_ + "': " + sf_strerror(file_);
        return false;
    }
    return true;
}

bool AudioWriter::Commit(std::string* error) {
    // Taking the handle away first means that the destructor will not clean up any more, so both
    // failures below remove the temporary file themselves. Nothing can be written after this.
    SNDFILE* file = file_;
    file_         = nullptr;
    // Closing completes the header and can still fail, so it has to come before the rename.
    if (sf_close(file) != 0) {
        *error = "error finishing '" + path_ + "': " + sf_strerror(nullptr);
        unlink(temporaryPath_.c_str());
        return false;
    }
    // rename replaces an existing file in one step, so the final name shows either the old content
    // or the finished new one.
    if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
        *error = "cannot put the result in place as '" + path_ + "': " + std::strerror(errno);
        unlink(temporaryPath_.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Formats

int IntegerBits(int format) {
    // The mask drops the container and byte-order bits.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
    // A-law and mu-law store 8 bits per sample but are fed as 16-bit integers, so Write rounds and
    // clips for them as for pcm16.
    case SF_FORMAT_ALAW:
    case SF_FORMAT_ULAW:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

std::string SampleFormatName(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    for (const SampleFormat& entry : kSampleFormats) {
        if (entry.subtype == subtype) {
            return entry.name;
        }
    }
    // Subtypes outside the table, such as the ADPCM kinds, take libsndfile's own description; this
    // query needs no open file.
    SF_FORMAT_INFO info{};
    info.format = subtype;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 && info.name) {
        return info.name;
    }
    return "unknown";
}

std::string SampleFormatChoices() {
    return "pcm8, pcm16, pcm24, pcm32, float, double";
}

std::optional<int> ChooseOutputFormat(const std::string& path, int inputFormat,
                                      const std::string& requested, int channels, int sampleRate,
                                      std::string* note, std::string* error) {
    const std::string extension = Extension(path);
    const Container*  container = nullptr;
    for (const Container& entry : kContainers) {
        if (extension == entry.extension) {
            container = &entry;
        }
    }
    if (container == nullptr) {
        *error = "cannot tell the output format from '" + path +
                 "': end its name in .wav, .aiff, .flac, .ogg, .opus, .mp3, .au, .caf, .w64 "
                 "or .rf64";
        return std::nullopt;
    }
    if (!requested.empty()) {
        bool known = false;
        for (const SampleFormat& entry : kSampleFormats) {
            if (host::Lowercase(requested) == entry.name) {
                // Remembered so that the message can tell a name that does not exist from one that
                // this container cannot hold.
                known            = true;
                const int format = container->major | entry.subtype;
                if ((container->codec == 0 || container->codec == entry.subtype) &&
                    Fits(format, channels, sampleRate)) {
                    return format;
                }
            }
        }
        *error =
            known ? "--format " + requested + " is not available in ." + extension + " files"
                  : "--format " + requested + " is unknown; choose one of " + SampleFormatChoices();
        return std::nullopt;
    }
    // No Fits call here: a rate or channel count that the codec refuses shows up when
    // AudioWriter::Create opens the file.
    if (container->codec != 0) {
        return container->major | container->codec;
    }
    // Only the input's subtype is carried over; its container and byte order are dropped.
    const int kept = container->major | (inputFormat & SF_FORMAT_SUBMASK);
    if (Fits(kept, channels, sampleRate)) {
        return kept;
    }
    // The nearest that the container holds: float keeps everything, then the widest integer.
    for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16}) {
        // An MP3 input going to .flac ends up as pcm24, since FLAC holds neither MP3 data nor
        // floats. `note` is written only on this path.
        const int format = container->major | subtype;
        if (Fits(format, channels, sampleRate)) {
            *note = "." + extension + " files cannot hold " + SampleFormatName(inputFormat) +
                    " samples; writing " + SampleFormatName(format);
            return format;
        }
    }
    *error = "cannot write " + std::to_string(channels) + " channels at " +
             std::to_string(sampleRate) + " Hz into ." + extension + " files";
    return std::nullopt;
}

// Device and inode together identify a file, and stat follows links. A path that does not exist
// yet gives false.
bool SameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    if (stat(first.c_str(), &a) != 0 || stat(second.c_str(), &b) != 0) {
        return false;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace trevo::cli
