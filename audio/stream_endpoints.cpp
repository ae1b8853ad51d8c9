/*
 * Turns the user's description of IN or OUT as a stream into an open reader or writer. The
 * description is checked before a descriptor is opened, and the descriptor is then wrapped in an
 * InputStream or OutputStream that libsndfile's reader or writer works through. For output,
 * StreamOutputFormat picks the container and sample format, and CreateOutputStream takes a layout
 * that already holds a format. Failures come back as null or an empty optional, with the reason in
 * the error string.
 */
#include "audio/stream_endpoints.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audio/output_format.h"
#include "audio/path_names.h"
#include "audio/standard_output.h"
#include "audio/stream_io.h"
#include "host/ascii_text.h"

namespace trevo::audio {

namespace {

constexpr const char* kRawType = "raw";

struct SampleFormatName {
    const char* name;
    int         subtype;
};
constexpr SampleFormatName kRawFormats[] = {
    {"pcm8", SF_FORMAT_PCM_S8},   {"u8", SF_FORMAT_PCM_U8},    {"pcm16", SF_FORMAT_PCM_16},
    {"pcm24", SF_FORMAT_PCM_24},  {"pcm32", SF_FORMAT_PCM_32}, {"float", SF_FORMAT_FLOAT},
    {"double", SF_FORMAT_DOUBLE},
};

// Containers whose readers take a header that says "until the end": a WAV's sizes
// are sent as unknown, AU has its own unknown size, FLAC's frame count 0 means unknown, and
// Ogg pages carry no total at all.
constexpr const char* kStreamTypes[] = {"wav", "au", "flac", "ogg", "opus"};

// An empty name means pcm16 and case does not matter, so "PCM24" gives SF_FORMAT_PCM_24. An
// unknown name gives nullopt, and each caller words its own message.
std::optional<int> RawSubtype(const std::string& name) {
    const std::string key = host::Lowercase(name.empty() ? "pcm16" : name);
    for (const SampleFormatName& format : kRawFormats) {
        if (key == format.name) {
            return format.subtype;
        }
    }
    return std::nullopt;
}

} // namespace

// raw is added apart from the table because StreamOutputFormat deals with it before it searches
// kStreamTypes.
std::vector<std::string> StreamTypeNames() {
    std::vector<std::string> types(std::begin(kStreamTypes), std::end(kStreamTypes));
    types.emplace_back(kRawType);
    return types;
}

// The separator goes in front of each name but the first, giving "wav, au, flac, ogg, opus, raw".
std::string StreamTypes() {
    std::string types;
    for (const std::string& type : StreamTypeNames()) {
        types += (types.empty() ? "" : ", ") + type;
    }
    return types;
}

// The raw type makes even a regular file a stream, whatever its path.
bool ReadsAsStream(const std::string& path, const StreamInput& described) {
    return IsStreamPath(path) || host::Lowercase(described.type) == kRawType;
}

bool WritesAsStream(const std::string& path) {
    return IsStreamPath(path);
}

std::string InputName(const std::string& path) {
    return path == "-" ? "standard input" : "'" + path + "'";
}

std::string OutputName(const std::string& path) {
    return path == "-" ? "standard output" : "'" + path + "'";
}

std::unique_ptr<AudioReader> OpenInputStream(const std::string& path, const StreamInput& described,
                                             bool* badUsage, std::string* error) {
    const std::string name = InputName(path);
    const std::string type = host::Lowercase(described.type);
    SF_INFO           raw{};
    *badUsage = true;
    // badUsage stays true through these checks, so each early return in them blames the
    // description; it is cleared before the open, whose failure is not a usage error. For other
    // types, any raw setting is refused rather than ignored, and the raw struct stays zeroed.
    if (type == kRawType) {
        const std::optional<int> subtype = RawSubtype(described.format);
        if (!subtype) {
            *error = "--input-format " + described.format + " is unknown; choose one of pcm8, " +
                     "u8, pcm16, pcm24, pcm32, float, double";
            return nullptr;
        }
        // Zero is what StreamInput holds when the option was not given, so one test catches both
        // missing and negative values.
        if (described.rateHz <= 0 || described.channels <= 0) {
            *error = "raw input needs --input-rate HZ and --input-channels N";
            return nullptr;
        }
        // Container and sample format occupy separate bits of a libsndfile format, so they combine
        // with an OR.
        raw.format     = SF_FORMAT_RAW | *subtype;
        raw.samplerate = described.rateHz;
        raw.channels   = described.channels;
    } else if (!described.format.empty() || described.rateHz != 0 || described.channels != 0) {
        *error = "--input-format, --input-rate and --input-channels describe raw input; add "
                 "--input-type raw (other streams carry their own header)";
        return nullptr;
    }
    *badUsage             = false;
    const bool standard   = path == "-";
    // Opening a FIFO for reading waits here until some writer opens it.
    const int  descriptor = standard ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        *error = "cannot read " + name + ": " + std::strerror(errno);
        return nullptr;
    }
    // The second argument is ownership: a descriptor opened here is closed with the InputStream,
    // while standard input is left open.
    std::unique_ptr<AudioReader> reader = AudioReader::OpenStream(
        std::make_unique<InputStream>(descriptor, !standard), name, raw, error);
    if (reader && !type.empty() && type != kRawType) {
        // A container insisted on: the one the stream turned out to be, or a clear refusal.
        std::string              note;
        std::string              problem;
        // ChooseOutputFormat serves here only to turn the type's name into a container. With
        // "flac" it sees the path "stream.flac"; the other arguments are fixed values that do not
        // describe this stream, and its note and problem texts are dropped.
        const std::optional<int> expected = ChooseOutputFormat(
            "stream." + type, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "", 1, 48000, &note, &problem);
        // Only the container bits are compared, so the stream's sample format plays no part in the
        // match.
        const int major = reader->Layout().format & SF_FORMAT_TYPEMASK;
        if (!expected || (*expected & SF_FORMAT_TYPEMASK) != major) {
            *badUsage = !expected;
            *error    = expected ? name + " is not a ." + type + " stream"
                                 : "--input-type " + described.type + " is unknown";
            return nullptr;
        }
    }
    return reader;
}

std::optional<int> StreamOutputFormat(const std::string& path, const std::string& type,
                                      int inputFormat, const std::string& requested, int channels,
                                      int sampleRate, std::string* note, std::string* error) {
    // An explicit type wins over the path's extension.
    const std::string chosen = host::Lowercase(type.empty() ? ExtensionOf(path) : type);
    if (chosen.empty()) {
        *error = OutputName(path) + " is a stream: give its type with --type EXT (" +
                 StreamTypes() + ")";
        return std::nullopt;
    }
    // Raw has no header to hold a length, so it skips the container checks. With no format
    // requested, the input's sample format is kept if IntegerBits reports a bit count for it or it
    // is double; anything else is written as float.
    if (chosen == kRawType) {
        const int                input = inputFormat & SF_FORMAT_SUBMASK;
        const std::optional<int> subtype =
            requested.empty()
                ? std::optional<int>(IntegerBits(inputFormat) > 0 || input == SF_FORMAT_DOUBLE
                                         ? input
                                         : SF_FORMAT_FLOAT)
                : RawSubtype(requested);
        if (!subtype) {
            *error =
                "--format " + requested + " is unknown; choose one of " + SampleFormatChoices();
            return std::nullopt;
        }
        return SF_FORMAT_RAW | *subtype;
    }
    bool streams = false;
    for (const char* streamType : kStreamTypes) {
        streams = streams || chosen == streamType;
    }
    if (!streams) {
        *error = "." + chosen + " cannot be written as a stream (its readers need the length " +
                 "in its header); choose one of " + StreamTypes();
        return std::nullopt;
    }
    // The made-up path carries the chosen type as its extension, so a FIFO named "out.fifo" with
    // type flac is judged as "stream.flac".
    return ChooseOutputFormat("stream." + chosen, inputFormat, requested, channels, sampleRate,
                              note, error);
}

std::unique_ptr<AudioWriter> CreateOutputStream(const std::string& path, const AudioLayout& layout,
                                                int framesRateHz, std::string* error) {
    const std::string name     = OutputName(path);
    const bool        standard = path == "-";
    // There is no O_CREAT, so the path must exist already. For "-", the call also moves the
    // program's own printing off standard output, and that lasts even if a later step here fails.
    const int         descriptor =
        standard ? AudioOutputDescriptor() : open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        *error = "cannot write " + name + ": " + std::strerror(errno);
        return nullptr;
    }
    // The test needs the returned descriptor: by now descriptor 1 points at standard error or
    // /dev/null.
    if (standard && isatty(descriptor) == 1) {
        *error = "standard output is a terminal; send the audio into a pipe or a file";
        return nullptr;
    }
    // OutputStream gets the format because it decides whether WAV or CAF sizes are marked unknown
    // when the opening bytes go out early.
    return AudioWriter::CreateStream(
        std::make_unique<OutputStream>(descriptor, !standard, layout.format), name, layout,
        framesRateHz, error);
}

} // namespace trevo::audio
