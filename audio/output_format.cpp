#include "audio/output_format.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "audio/audio_file.h"
#include "audio/path_names.h"
#include "host/ascii_text.h"

namespace trevo::audio {

namespace {

// A sample format as --format names it, with its libsndfile subtype. "pcm8" has none of its
// own: each container takes its own 8-bit form (see Container::eightBit).
struct SampleFormat {
    const char* name;
    int         subtype;
};

constexpr int kEightBit = -1; // stands for the container's own 8-bit subtype

constexpr SampleFormat kSampleFormats[] = {
    {"pcm8", kEightBit},         {"pcm16", SF_FORMAT_PCM_16},       {"pcm24", SF_FORMAT_PCM_24},
    {"pcm32", SF_FORMAT_PCM_32}, {"float", SF_FORMAT_FLOAT},        {"double", SF_FORMAT_DOUBLE},
    {"ulaw", SF_FORMAT_ULAW},    {"alaw", SF_FORMAT_ALAW},          {"vorbis", SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OPUS},    {"mp3", SF_FORMAT_MPEG_LAYER_III},
};

// The sample formats a container holds; unused places are 0.
using Held = std::array<int, 8>;

// Every uncompressed sample format, for the containers that hold them all.
constexpr Held kEveryPcm = {
    kEightBit,       SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32,
    SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE, SF_FORMAT_ULAW,   SF_FORMAT_ALAW,
};

struct Container {
    const char* extension;
    bool        named; // the type's usual extension, which messages and completion list
    int         major;
    // The 8-bit form the type's own readers expect: unsigned in the RIFF family, signed
    // elsewhere (AIFF's unsigned 8-bit is an AIFC 'raw ' file that few programs read).
    int  eightBit;
    Held holds; // the first is the only one of a lossy container
};

// In the order messages list them; the other spellings of a type follow its usual one.
constexpr Container kContainers[] = {
    {"wav", true, SF_FORMAT_WAV, SF_FORMAT_PCM_U8, kEveryPcm},
    {"wave", false, SF_FORMAT_WAV, SF_FORMAT_PCM_U8, kEveryPcm},
    {"aiff", true, SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, kEveryPcm},
    {"aif", false, SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, kEveryPcm},
    {"aifc", false, SF_FORMAT_AIFF, SF_FORMAT_PCM_S8, kEveryPcm},
    {"flac",
     true,
     SF_FORMAT_FLAC,
     SF_FORMAT_PCM_S8,
     {kEightBit, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}},
    {"ogg", true, SF_FORMAT_OGG, 0, {SF_FORMAT_VORBIS}},
    {"oga", false, SF_FORMAT_OGG, 0, {SF_FORMAT_VORBIS}},
    {"opus", true, SF_FORMAT_OGG, 0, {SF_FORMAT_OPUS}},
    {"mp3", true, SF_FORMAT_MPEG, 0, {SF_FORMAT_MPEG_LAYER_III}},
    {"au", true, SF_FORMAT_AU, SF_FORMAT_PCM_S8, kEveryPcm},
    {"snd", false, SF_FORMAT_AU, SF_FORMAT_PCM_S8, kEveryPcm},
    {"caf", true, SF_FORMAT_CAF, SF_FORMAT_PCM_S8, kEveryPcm},
    {"w64", true, SF_FORMAT_W64, SF_FORMAT_PCM_U8, kEveryPcm},
    {"rf64", true, SF_FORMAT_RF64, SF_FORMAT_PCM_U8, kEveryPcm},
};

// The rates a codec takes, in Hz, ascending; the encoders refuse any other.
constexpr std::initializer_list<int> kOpusRatesHz         = {8000, 12000, 16000, 24000, 48000};
constexpr std::initializer_list<int> kMp3RatesHz          = {8000,  11025, 12000, 16000, 22050,
                                                             24000, 32000, 44100, 48000};
constexpr int                        kVorbisHighestRateHz = 192000;

bool Lossy(const Container& container) {
    return container.eightBit == 0;
}

// The subtype that `entry` of --format is in `container`, or 0 when it holds none.
int SubtypeIn(const Container& container, int subtype) {
    for (int held : container.holds) {
        if (held != 0 && held == subtype) {
            return subtype == kEightBit ? container.eightBit : subtype;
        }
    }
    return 0;
}

// The --format name of a libsndfile subtype; both 8-bit forms are "pcm8".
int AsSampleFormat(int subtype) {
    return subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ? kEightBit : subtype;
}

std::string Holds(const Container& container) {
    std::string text;
    for (int held : container.holds) {
        for (const SampleFormat& entry : kSampleFormats) {
            if (entry.subtype == held) {
                text += (text.empty() ? "" : ", ") + std::string(entry.name);
            }
        }
    }
    return text;
}

bool Fits(int format, int channels, int sampleRate) {
    SF_INFO info{};
    info.format     = format;
    info.channels   = channels;
    info.samplerate = sampleRate;
    return sf_format_check(&info) == SF_TRUE;
}

} // namespace

std::string SampleFormatChoices() {
    std::string text;
    for (const SampleFormat& entry : kSampleFormats) {
        text += (text.empty() ? "" : ", ") + std::string(entry.name);
    }
    return text;
}

std::vector<std::string> OutputTypes() {
    std::vector<std::string> types;
    for (const Container& container : kContainers) {
        if (container.named) {
            types.emplace_back(container.extension);
        }
    }
    return types;
}

std::string OutputExtensions() {
    const std::vector<std::string> types = OutputTypes();
    std::string                    text;
    for (std::size_t i = 0; i < types.size(); ++i) {
        text += (i == 0 ? "." : i + 1 == types.size() ? " or ." : ", .") + types[i];
    }
    return text;
}

std::optional<int> ChooseOutputFormat(const std::string& path, int inputFormat,
                                      const std::string& requested, int channels, int sampleRate,
                                      std::string* note, std::string* error) {
    const std::string extension = host::Lowercase(ExtensionOf(path));
    const Container*  container = nullptr;
    for (const Container& entry : kContainers) {
        if (extension == entry.extension) {
            container = &entry;
        }
    }
    if (container == nullptr) {
        *error = "cannot tell the output format from '" + path + "': end its name in " +
                 OutputExtensions();
        return std::nullopt;
    }
    const int outputRate =
        OutputRateHz(container->major | container->holds[0], sampleRate, nullptr);
    const auto checked = [&](int format) -> std::optional<int> {
        if (Fits(format, channels, outputRate)) {
            return format;
        }
        *error = "cannot write " + std::to_string(channels) + " channels at " +
                 std::to_string(outputRate) + " Hz as " + SampleFormatName(format) + " into ." +
                 extension + " files";
        return std::nullopt;
    };
    if (!requested.empty()) {
        for (const SampleFormat& entry : kSampleFormats) {
            if (host::Lowercase(requested) != entry.name) {
                continue;
            }
            const int subtype = SubtypeIn(*container, entry.subtype);
            if (subtype == 0) {
                *error = "--format " + requested + " is not available in ." + extension +
                         " files: they hold " + Holds(*container) +
                         (Lossy(*container) ? " only" : "");
                return std::nullopt;
            }
            return checked(container->major | subtype);
        }
        *error = "--format " + requested + " is unknown; choose one of " + SampleFormatChoices();
        return std::nullopt;
    }
    if (Lossy(*container)) {
        return checked(container->major | container->holds[0]);
    }
    const int kept = SubtypeIn(*container, AsSampleFormat(inputFormat & SF_FORMAT_SUBMASK));
    if (kept != 0) {
        return checked(container->major | kept);
    }
    // Decoded lossy input, or a sample format the container lacks: the nearest it holds. Float
    // keeps everything, then the widest integer.
    for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16}) {
        if (SubtypeIn(*container, subtype) != 0) {
            const int format = container->major | subtype;
            *note = "." + extension + " files cannot hold " + SampleFormatName(inputFormat) +
                    " samples; writing " + SampleFormatName(format);
            return checked(format);
        }
    }
    return checked(container->major | SF_FORMAT_PCM_16);
}

int OutputRateHz(int format, int inputRateHz, std::string* note) {
    int rate = inputRateHz;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_III: {
        const std::initializer_list<int>& rates =
            (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? kOpusRatesHz : kMp3RatesHz;
        const auto above = std::lower_bound(rates.begin(), rates.end(), inputRateHz);
        rate             = above == rates.end() ? *(rates.end() - 1) : *above;
        break;
    }
    case SF_FORMAT_VORBIS:
        rate = std::min(inputRateHz, kVorbisHighestRateHz);
        break;
    default:
        break;
    }
    if (rate != inputRateHz && note != nullptr) {
        *note = SampleFormatName(format) + " takes no " + std::to_string(inputRateHz) +
                " Hz audio: writing it at " + std::to_string(rate) +
                " Hz (converted in very high quality)";
    }
    return rate;
}

} // namespace trevo::audio
