// Every output type × every --format that `trevo process` can be asked for: each either works,
// and the file reads back in other programs (ffprobe, sox) as the sample format asked for, or is
// refused before any work with the reason. Inputs that used to fail or come out wrong, and the
// tags that pass from IN to OUT.
#include <sndfile.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

// Converts short test signals with `trevo process` and lets other programs judge the results.
// Inputs come from the test helpers, or from ffmpeg and sox where tags or WavPack are needed; the
// outputs are read back by ffprobe, ffmpeg and sox, all started through Capture(). Tables drive
// the parameterised tests: output type by format, input format into output type, WavPack sample
// formats, and tags by output type. The three programs must be installed, as a failed call gives
// no text, which the format checks then report as a wrong codec or a frame count of -1.
constexpr int    kRateHz  = 44100;
// Half a second gives a whole number of frames at the rates used: 22050 at 44100 Hz and 24000 at
// 48000 Hz. The casts to long below therefore lose nothing.
constexpr double kSeconds = 0.5;
// Lossy codecs pad to whole codec frames and may trim less than they padded: the frames that
// read back may differ from the input's by this many.
constexpr long kLossySlackFrames = 2304;

// The standard output of a shell command (for ffprobe, ffmpeg and sox), or nullopt if it failed.
std::optional<std::string> Capture(const std::string& command) {
    // Errors are thrown away so that the text holds standard output alone; the exit status tells
    // whether the command worked.
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char        buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        // Appends by count, not as a C string, because DecodedFrames() sends raw float bytes
        // through here and those contain zeros.
        text.append(buffer, got);
    }
    // pclose gives the command's exit status. A command that succeeds without printing gives an
    // empty string, not nullopt, so ASSERT_TRUE(Capture(...)) tests for success and not for
    // output.
    return pclose(pipe) == 0 ? std::optional<std::string>(text) : std::nullopt;
}

// Keeps spaces and parentheses, as in "(c) Some One", from being read by the shell. The text
// itself must not contain a single quote, which would end the quoting early.
std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// ffprobe's view of a file's first audio stream: "codec_name=...", "sample_rate=...", ...
std::map<std::string, std::string> Probe(const std::string& path) {
    std::map<std::string, std::string> fields;
    const std::optional<std::string>   text =
        Capture("ffprobe -v error -select_streams a:0 -show_entries "
                "stream=codec_name,sample_rate,channels,bits_per_raw_sample,bits_per_sample "
                "-of default=noprint_wrappers=1 " +
                Quoted(path));
    if (!text) {
        // An empty map stands for a failed probe. Callers read it with operator[], which gives ""
        // for a missing field, and that matches no expected codec.
        return fields;
    }
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end          = text->find('\n', start);
        // A last line without a line end runs to the end of the text.
        end                      = end == std::string::npos ? text->size() : end;
        const std::string line   = text->substr(start, end - start);
        // Splits at the first '=', so a value may contain further ones.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
        start = end + 1;
    }
    return fields;
}

// The frames ffmpeg decodes from a file (as 32-bit floats), or -1.
long DecodedFrames(const std::string& path, int channels) {
    const std::optional<std::string> bytes =
        Capture("ffmpeg -v error -i " + Quoted(path) + " -f f32le -acodec pcm_f32le -");
    // One frame takes 4 bytes per channel: half a second of stereo at 44100 Hz is 22050 * 8 =
    // 176400 bytes. `channels` must be the file's real count, or the result is off by that ratio.
    return bytes ? static_cast<long>(bytes->size() / (4u * static_cast<unsigned>(channels))) : -1;
}

// The frames sox reads, or -1 when sox cannot read the file.
long SoxFrames(const std::string& path) {
    const std::optional<std::string> text = Capture("sox --i -s " + Quoted(path));
    // strtol stops at the line end that follows the number.
    return text ? std::strtol(text->c_str(), nullptr, 10) : -1;
}

// ---------------------------------------------------------------------------------------------
// The table: what each output type holds, written out from the types' own descriptions, and
// the codec name under which ffprobe must see each.

struct OutputType {
    // Written without the dot. It serves as the end of the output's name, as part of the expected
    // refusal and as part of the test's name.
    const char*              extension;
    // The order matters: the refusal must list the first entry first, and for a lossy type the
    // first entry is the codec expected when no --format is given.
    std::vector<std::string> holds; // --format values accepted
    // Read by ExpectedCodec() for the plain sample types, where it also decides whether 8-bit
    // samples are unsigned. FLAC and the lossy types return before it is looked at.
    bool                     littleEndian;
    bool                     soxReadsCompanded; // sox reads its u-law and A-law
};

// Must stay above kOutputTypes: objects in one source file are initialised in the order of their
// definition, and that table copies this list.
const std::vector<std::string> kEveryPcm = {"pcm8",  "pcm16",  "pcm24", "pcm32",
                                            "float", "double", "ulaw",  "alaw"};

// With the 12 entries of kEveryFormat these 15 types make 180 cases. 102 of them must work, 12 for
// the five codec types and 90 for the others, and 78 must be refused.
const OutputType kOutputTypes[] = {
    {"wav", kEveryPcm, true, true},
    {"wave", kEveryPcm, true, true},
    {"w64", kEveryPcm, true, true},
    {"rf64", kEveryPcm, true, true},
    {"aif", kEveryPcm, false, false},
    {"aiff", kEveryPcm, false, false},
    {"aifc", kEveryPcm, false, false},
    {"au", kEveryPcm, false, true},
    {"snd", kEveryPcm, false, true},
    {"caf", kEveryPcm, false, true},
    {"flac", {"pcm8", "pcm16", "pcm24"}, false, false},
    {"ogg", {"vorbis"}, false, false},
    {"oga", {"vorbis"}, false, false},
    {"opus", {"opus"}, false, false},
    {"mp3", {"mp3"}, false, false},
};

// The empty entry stands for a run without --format.
const char* const kEveryFormat[] = {"",       "pcm8", "pcm16", "pcm24",  "pcm32", "float",
                                    "double", "ulaw", "alaw",  "vorbis", "opus",  "mp3"};

// Decides the default format, the allowed difference in frames and whether a bit depth is checked.
// A new lossy type must be added here as well as in the table, or ExpectedCodec() would try to
// read a number from its format's name.
bool Lossy(const std::string& extension) {
    return extension == "ogg" || extension == "oga" || extension == "opus" || extension == "mp3";
}

// ffprobe's codec name and bit depth for a --format in a type; the depth is 0 where ffprobe
// gives none (codecs).
std::pair<std::string, int> ExpectedCodec(const OutputType& type, const std::string& format) {
    // Goes from the special cases to the general one. `format` must not be empty: the caller first
    // replaces a missing --format by what it expects trevo to choose.
    const std::string extension = type.extension;
    if (extension == "flac") {
        // FLAC has one codec name for all depths, so the depth alone tells the formats apart; what
        // is neither pcm8 nor pcm24 here is pcm16.
        return {"flac", format == "pcm8" ? 8 : format == "pcm24" ? 24 : 16};
    }
    if (Lossy(extension)) {
        // For these codecs the --format value is also the name ffprobe uses.
        return {format, 0};
    }
    const std::string end = type.littleEndian ? "le" : "be";
    if (format == "pcm8") {
        // 8-bit samples are unsigned in the little-endian types and signed in the others. A single
        // byte has no byte order, so the name gets no "le" or "be".
        return {type.littleEndian ? "pcm_u8" : "pcm_s8", 8};
    }
    if (format == "ulaw") {
        return {"pcm_mulaw", 8};
    }
    if (format == "alaw") {
        return {"pcm_alaw", 8};
    }
    if (format == "float") {
        return {"pcm_f32" + end, 32};
    }
    if (format == "double") {
        return {"pcm_f64" + end, 64};
    }
    // Only pcm16, pcm24 and pcm32 get this far. "pcm24" gives 24 and, in a little-endian type,
    // "pcm_s24le".
    const int bits = std::stoi(format.substr(3));
    return {"pcm_s" + std::to_string(bits) + end, bits};
}

struct FormatCase {
    // Points into kOutputTypes, which lives as long as the program, so cases can be copied freely.
    const OutputType* type;
    std::string       format;
};

// Shows a failing case as the options that would repeat it, not as a pointer and bytes.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << "." << c.type->extension << " --format " << c.format;
}

std::vector<FormatCase> EveryFormatCase() {
    std::vector<FormatCase> cases;
    // Must loop by reference: the address of `type` is stored in the case, and the address of a
    // loop copy would be dangling once the loop moved on.
    for (const OutputType& type : kOutputTypes) {
        for (const char* format : kEveryFormat) {
            cases.push_back({&type, format});
        }
    }
    return cases;
}

class OutputFormats : public CliTest, public ::testing::WithParamInterface<FormatCase> {};

// Takes one of two paths. A format the type does not hold must end in status 2 with the reason and
// leave nothing behind; any other must give a file whose codec, channels, rate, depth and length
// are right in the eyes of the other programs.
TEST_P(OutputFormats, WorkAndReadBackOrAreRefusedBeforeAnyWork) {
    const FormatCase& c         = GetParam();
    const OutputType& type      = *c.type;
    const std::string extension = type.extension;
    const std::string in        = Path("in.wav");
    // The input has 24 bits so that a run without --format shows whether the depth is kept; a fall
    // back to 16 bits would be noticed.
    WriteAudio(in, TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, kRateHz, kSeconds));
    const std::string out = Path("out." + extension);

    std::vector<std::string> arguments = {"process", in, out, "--no-progress"};
    if (!c.format.empty()) {
        arguments.push_back("--format");
        arguments.push_back(c.format);
    }
    const TrevoRun run = RunTrevo(arguments);

    // A run without --format is one that the type must be able to serve.
    bool held = c.format.empty();
    for (const std::string& format : type.holds) {
        held = held || format == c.format;
    }
    if (!held) {
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("--format " + c.format + " is not available in ." + extension),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("they hold " + type.holds.front()), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "refused after the work began";
        // The input is still the sole file in the folder, so neither an output nor a temporary
        // file was left.
        EXPECT_EQ(Listing(), std::vector<std::string>{"in.wav"});
        return;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Without --format a 24-bit input stays 24-bit, or the type's own codec.
    const std::string asked                  = !c.format.empty()  ? c.format
                                               : Lossy(extension) ? type.holds.front()
                                                                  : "pcm24";
    const auto [codec, bits]                 = ExpectedCodec(type, asked);
    // Not const, because operator[] adds missing fields as empty strings.
    std::map<std::string, std::string> probe = Probe(out);
    EXPECT_EQ(probe["codec_name"], codec);
    EXPECT_EQ(probe["channels"], "2");
    // Opus does not run at 44100 Hz, so this input is written and decoded at 48000 Hz, and the
    // expected frames become 0.5 * 48000 = 24000.
    const int rate = extension == "opus" ? 48000 : kRateHz;
    EXPECT_EQ(probe["sample_rate"], std::to_string(rate));
    if (bits != 0) {
        // The raw depth goes first; where ffprobe leaves it out or says "N/A", the plain sample
        // size is taken instead.
        const std::string depth =
            probe["bits_per_raw_sample"] != "N/A" && !probe["bits_per_raw_sample"].empty()
                ? probe["bits_per_raw_sample"]
                : probe["bits_per_sample"];
        EXPECT_EQ(depth, std::to_string(bits));
    }
    const long frames  = static_cast<long>(kSeconds * rate);
    const long decoded = DecodedFrames(out, 2);
    // Lossless types get no slack: a single frame too many or too few is a failure.
    const long allowed = Lossy(extension) ? kLossySlackFrames : 0;
    EXPECT_NEAR(decoded, frames, allowed) << "frames as ffmpeg decodes them";
    const bool companded = asked == "ulaw" || asked == "alaw";
    // sox is left out for Opus, and for u-law and A-law in the types whose table entry says that
    // it does not read them.
    if (extension != "opus" && (!companded || type.soxReadsCompanded)) {
        EXPECT_NEAR(SoxFrames(out), frames, allowed) << "frames as sox reads them";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndFormat, OutputFormats, ::testing::ValuesIn(EveryFormatCase()),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             // Names look like "flac_pcm16" or "wav_default". The empty format
                             // needs a word of its own here to give a readable name.
                             return std::string(info.param.type->extension) + "_" +
                                    (info.param.format.empty() ? "default" : info.param.format);
                         });

// ---------------------------------------------------------------------------------------------
// Inputs whose own format does not go into the output type as it is.

struct InputCase {
    const char* name;
    // Container and sample format joined in one value; the test takes the container part out again
    // to name the input file.
    int         inputFormat; // written by libsndfile
    int         inputRateHz;
    const char* extension;
    const char* codec; // as ffprobe names it
    int         bits;  // 0 where ffprobe gives none
    // The rate ReadAudio() must report. For Opus this can differ from the rate the stream is
    // decoded at: 24000 in the header but 48000 decoded.
    int         outputRateHz;
    const char* note; // part of a note line, or "" for none
};

void PrintTo(const InputCase& c, std::ostream* out) {
    *out << c.name;
}

// Lossy sources are expected as float where the type holds it and as pcm24 in FLAC. An 8-bit input
// keeps its depth with no note, even where signed and unsigned change places. Rates that a codec
// lacks move to one it has: 22050 to 24000 Hz for Opus, 96000 to 48000 Hz for MP3.
const InputCase kInputCases[] = {
    {"Mp3IntoWav", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, kRateHz, "wav", "pcm_f32le", 32,
     kRateHz, "cannot hold mp3 samples; writing float"},
    {"Mp3IntoFlac", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, kRateHz, "flac", "flac", 24, kRateHz,
     "writing pcm24"},
    {"VorbisIntoAiff", SF_FORMAT_OGG | SF_FORMAT_VORBIS, kRateHz, "aiff", "pcm_f32be", 32, kRateHz,
     "writing float"},
    {"EightBitIntoAiff", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, kRateHz, "aiff", "pcm_s8", 8, kRateHz,
     ""},
    {"EightBitIntoFlac", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, kRateHz, "flac", "flac", 8, kRateHz, ""},
    {"EightBitAiffIntoWav", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, kRateHz, "wav", "pcm_u8", 8, kRateHz,
     ""},
    {"FloatIntoFlac", SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRateHz, "flac", "flac", 24, kRateHz,
     "cannot hold float samples; writing pcm24"},
    {"ULawIntoFlac", SF_FORMAT_WAV | SF_FORMAT_ULAW, kRateHz, "flac", "flac", 24, kRateHz,
     "writing pcm24"},
    {"Cd44kIntoOpus", SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRateHz, "opus", "opus", 0, 48000,
     "writing it at 48000 Hz"},
    {"Rate22kIntoOpus", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, "opus", "opus", 0, 24000,
     "writing it at 24000 Hz"},
    {"Rate96kIntoMp3", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, "mp3", "mp3", 0, 48000,
     "writing it at 48000 Hz"},
    {"Rate48kIntoOpusUnchanged", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, "opus", "opus", 0, 48000,
     ""},
};

class InputIntoOutput : public CliTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputIntoOutput, WorksWithTheNearestFormatTheTypeHolds) {
    const InputCase&  c  = GetParam();
    // The mask removes the sample format and leaves the container, which picks the ending of the
    // input's name. Anything but MPEG, Ogg and AIFF is named .wav, so a row with another container
    // needs a branch of its own.
    const std::string in = Path(std::string("in.") +
                                ((c.inputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG   ? "mp3"
                                 : (c.inputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG  ? "ogg"
                                 : (c.inputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? "aiff"
                                                                                          : "wav"));
    WriteAudio(in, TestSignal(c.inputFormat, 2, c.inputRateHz, kSeconds));
    const std::string out = Path(std::string("out.") + c.extension);

    const TrevoRun run = RunTrevo({"process", in, out, "--no-progress"});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (*c.note != '\0') {
        EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
    } else {
        // A row without a note also requires silence: a conversion announced where none is needed
        // is a failure.
        EXPECT_EQ(run.err.find("writing"), std::string::npos) << run.err;
    }
    // An Opus stream decodes at 48 kHz whatever its rate; its header keeps the rate it was
    // written at, which libsndfile reports.
    const bool                 opus          = std::string(c.extension) == "opus";
    const int                  decodedRateHz = opus ? 48000 : c.outputRateHz;
    const std::optional<Audio> back          = ReadAudio(out);
    // Stops here if the file cannot be read, because the next line dereferences the result.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->sampleRate, c.outputRateHz);
    std::map<std::string, std::string> probe = Probe(out);
    EXPECT_EQ(probe["codec_name"], c.codec);
    EXPECT_EQ(probe["sample_rate"], std::to_string(decodedRateHz));
    if (c.bits != 0) {
        const std::string depth = probe["bits_per_raw_sample"] != "N/A"
                                      ? probe["bits_per_raw_sample"]
                                      : probe["bits_per_sample"];
        EXPECT_EQ(depth, std::to_string(c.bits));
    }
    // Counts at the decoded rate: the 22050 Hz input still gives 24000 frames, half a second at
    // 48000 Hz.
    const long frames = static_cast<long>(kSeconds * decodedRateHz);
    // The slack applies to all rows, also to WAV and FLAC outputs, as an MP3 or Vorbis input may
    // already bring padding with it.
    EXPECT_NEAR(DecodedFrames(out, 2), frames, kLossySlackFrames);
    if (!opus) {
        EXPECT_NEAR(SoxFrames(out), frames, kLossySlackFrames) << "sox cannot read it";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, InputIntoOutput, ::testing::ValuesIn(kInputCases),
                         [](const ::testing::TestParamInfo<InputCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ProcessHelp, ListsEverySampleFormat) {
    const TrevoRun run = RunTrevo({"process", "--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* format : kEveryFormat) {
        // The empty entry of the list is found in any text and so checks nothing; the others must
        // appear by name.
        EXPECT_NE(run.out.find(format), std::string::npos) << format << " not listed";
    }
}

// ---------------------------------------------------------------------------------------------
// Tags: made by ffmpeg, carried by trevo, read back by ffprobe.

const std::map<std::string, std::string> kTags = {
    {"title", "A Title"}, {"artist", "Some One"},        {"album", "An Album"},    {"date", "2024"},
    {"genre", "Jazz"},    {"copyright", "(c) Some One"}, {"comment", "a comment"},
};

// ffprobe's tags of a file, format and stream tags together, names in lower case.
std::map<std::string, std::string> TagsOf(const std::string& path) {
    std::map<std::string, std::string> tags;
    const std::optional<std::string>   text =
        Capture("ffprobe -v error -show_entries format_tags:stream_tags "
                "-of default=noprint_wrappers=1 " +
                Quoted(path));
    if (!text) {
        return tags;
    }
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end          = text->find('\n', start);
        end                      = end == std::string::npos ? text->size() : end;
        std::string       line   = text->substr(start, end - start);
        const std::size_t equals = line.find('=');
        // rfind with position 0 tests whether the line starts with "TAG:". The continuation of a
        // value that spans lines has no such start and is skipped.
        if (line.rfind("TAG:", 0) == 0 && equals != std::string::npos) {
            // 4 is the length of "TAG:", so "TAG:TITLE=A Title" becomes the name "title" with the
            // text "A Title".
            std::string name = line.substr(4, equals - 4);
            for (char& ch : name) {
                // The inner cast is needed because tolower is undefined for negative values, which
                // a plain char can have.
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            // Format and stream tags share one map, so when both carry a name the one printed
            // later stays.
            tags[name] = line.substr(equals + 1);
        }
        start = end + 1;
    }
    return tags;
}

// ---------------------------------------------------------------------------------------------
// WavPack input, which libsndfile does not read: encoded by ffmpeg from a WAV, it gives the
// WAV's result sample for sample, with its tags; a cut file is refused.

struct WavpackCase {
    const char* name;
    int         wavFormat;
    const char* ffmpegSampleFormat; // "" for the encoder's choice
};

void PrintTo(const WavpackCase& c, std::ostream* out) {
    *out << c.name;
}

const WavpackCase kWavpackCases[] = {
    {"Pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ""},
    {"Pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ""},
    {"Float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "fltp"},
};

class WavpackInput : public CliTest, public ::testing::WithParamInterface<WavpackCase> {};

// Makes a WavPack copy of a WAV, processes both with the same options and compares the two
// results, so the test needs no expected samples of its own.
TEST_P(WavpackInput, GivesTheSameResultAsTheWavItWasMadeFrom) {
    const WavpackCase& c   = GetParam();
    const std::string  wav = Path("source.wav");
    const std::string  wv  = Path("source.wv");
    WriteAudio(wav, TestSignal(c.wavFormat, 2, kRateHz, kSeconds));
    std::string command = "ffmpeg -v error -y -i " + Quoted(wav) + " -c:a wavpack";
    // Without a row's own sample format ffmpeg chooses one to suit the source; the float row names
    // "fltp" so that the samples stay floating point.
    if (*c.ffmpegSampleFormat != '\0') {
        command += std::string(" -sample_fmt ") + c.ffmpegSampleFormat;
    }
    command += " -metadata title='Packed' -metadata artist='Some One' " + Quoted(wv);
    ASSERT_TRUE(Capture(command)) << command;

    // Float output on both sides: whatever width the encoder chose, nothing is rounded.
    const TrevoRun fromWav =
        RunTrevo({"process", wav, Path("a.wav"), "--no-progress", "--format", "float"});
    const TrevoRun fromWv =
        RunTrevo({"process", wv, Path("b.wav"), "--no-progress", "--format", "float"});
    ASSERT_EQ(fromWav.exitCode, 0) << fromWav.err;
    ASSERT_EQ(fromWv.exitCode, 0) << fromWv.err;
    const std::optional<Audio> a = ReadAudio(Path("a.wav"));
    const std::optional<Audio> b = ReadAudio(Path("b.wav"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->sampleRate, kRateHz);
    EXPECT_EQ(b->channels, 2);
    // Exact equality with no tolerance, which also fails when the lengths differ.
    EXPECT_TRUE(a->samples == b->samples) << "WavPack input differs from the WAV it came from";
    const std::map<std::string, std::string> tags = TagsOf(Path("b.wav"));
    // The map is const, so operator[] is not available, and at() would throw for a missing tag;
    // count() turns that case into an ordinary failure.
    EXPECT_EQ(tags.count("title") ? tags.at("title") : "", "Packed");
    EXPECT_EQ(tags.count("artist") ? tags.at("artist") : "", "Some One");
}

INSTANTIATE_TEST_SUITE_P(Widths, WavpackInput, ::testing::ValuesIn(kWavpackCases),
                         [](const ::testing::TestParamInfo<WavpackCase>& info) {
                             return std::string(info.param.name);
                         });

// Cuts a valid WavPack file in the middle, so that its start is still readable and the loss shows
// up only later in the data.
TEST_F(CliTest, ACutWavpackFileIsRefusedWithNoOutput) {
    const std::string wav = Path("source.wav");
    WriteAudio(wav, TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRateHz, 2.0));
    ASSERT_TRUE(Capture("ffmpeg -v error -y -i " + Quoted(wav) + " -c:a wavpack " +
                        Quoted(Path("whole.wv"))));
    const std::string whole = ReadBytes(Path("whole.wv"));
    FILE*             cut   = std::fopen(Path("cut.wv").c_str(), "wb");
    ASSERT_NE(cut, nullptr);
    // Half of the bytes of a two-second file.
    std::fwrite(whole.data(), 1, whole.size() / 2, cut);
    std::fclose(cut);

    const TrevoRun run = RunTrevo({"process", Path("cut.wv"), Path("out.wav"), "--no-progress"});

    // Status 1, as the command line itself is right and it is the input that fails.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("'" + Path("cut.wv") + "': the file is truncated"), std::string::npos)
        << run.err;
    // What was decoded before the cut must not be left behind as a shorter output.
    EXPECT_FALSE(Exists(Path("out.wav")));
}

struct TagCase {
    const char*              extension;
    std::vector<std::string> kept; // the tags this type keeps
};

void PrintTo(const TagCase& c, std::ostream* out) {
    *out << c.extension;
}

// The same seven names as the keys of kTags. The test looks the texts up with at(), so a name that
// is missing there would throw.
const std::vector<std::string> kAllTags = {"title", "artist",    "album",  "date",
                                           "genre", "copyright", "comment"};

// AIFF's artist is missing from its list because ffprobe calls it "author"; the test checks it
// separately. The two types with empty lists must still succeed and say that tags were not kept.
const TagCase kTagCases[] = {
    {"wav", kAllTags},
    {"flac", kAllTags},
    {"ogg", kAllTags},
    {"opus", kAllTags},
    {"mp3", {"title", "artist", "album", "date", "genre", "comment"}},
    {"caf", kAllTags},
    {"rf64", kAllTags},
    {"aiff", {"title", "copyright", "comment"}},
    {"au", {}},
    {"w64", {}},
};

class Tags : public CliTest, public ::testing::WithParamInterface<TagCase> {};

// Tags a WAV with ffmpeg and processes it twice, first with the tags and then with --no-tags, into
// two different files.
TEST_P(Tags, PassFromInToOutAndNoTagsDropsThem) {
    const TagCase&    c  = GetParam();
    const std::string in = Path("tagged.wav");
    WriteAudio(Path("plain.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRateHz, 0.3));
    std::string command = "ffmpeg -v error -y -i " + Quoted(Path("plain.wav"));
    for (const auto& [name, text] : kTags) {
        // The names are plain words, but the texts hold spaces and parentheses and must be quoted.
        command += " -metadata " + name + "=" + Quoted(text);
    }
    ASSERT_TRUE(Capture(command + " " + Quoted(in))) << command;
    // Makes sure that the input really carries tags; otherwise a missing one would be blamed on
    // trevo.
    ASSERT_EQ(TagsOf(in)["title"], "A Title") << "ffmpeg did not tag the input";

    const std::string out  = Path(std::string("out.") + c.extension);
    const TrevoRun    with = RunTrevo({"process", in, out, "--no-progress"});
    ASSERT_EQ(with.exitCode, 0) << with.err;
    std::map<std::string, std::string> tags = TagsOf(out);
    for (const std::string& name : c.kept) {
        // AIFF names its artist "author" in ffprobe's words, and the comment an annotation.
        EXPECT_EQ(tags[name], kTags.at(name)) << name;
    }
    // Compares the counts: a list shorter than the seven tags written, such as the six of mp3,
    // must come with a note.
    if (c.kept.size() < kTags.size()) {
        EXPECT_NE(with.err.find("not kept"), std::string::npos)
            << "a type that keeps fewer tags says so:\n"
            << with.err;
    }
    if (std::string(c.extension) == "aiff") {
        EXPECT_EQ(tags["author"], "Some One");
    } else if (!c.kept.empty()) {
        EXPECT_EQ(tags["artist"], "Some One");
    }
    // ffmpeg signs the files it writes with "Lavf". The output may have no encoder tag, which
    // gives npos here and passes, or one of its own, but not the signature copied from the input.
    EXPECT_EQ(tags.count("encoder") ? tags["encoder"].find("Lavf") : std::string::npos,
              std::string::npos)
        << "the input's software tag names the program that wrote the input";

    const std::string bare    = Path(std::string("bare.") + c.extension);
    const TrevoRun    without = RunTrevo({"process", in, bare, "--no-progress", "--no-tags"});
    ASSERT_EQ(without.exitCode, 0) << without.err;
    const std::map<std::string, std::string> none = TagsOf(bare);
    for (const auto& [name, text] : kTags) {
        EXPECT_EQ(none.count(name), 0u) << name << " kept with --no-tags";
    }
    // Looks for "author" too, as an artist kept in AIFF would show under that name and escape the
    // loop above.
    EXPECT_EQ(none.count("author"), 0u);
}

// ffmpeg writes a WAV's track number as the INFO entry "IPRT", which libsndfile does not read
// (it reads "ITRK"); it reaches every type that keeps a track number. The INFO entries no
// writer takes (language, encoded-by) are named in a note instead of dropped unsaid.
TEST_F(CliTest, AWavsTrackNumberFromFfmpegPassesToOut) {
    WriteAudio(Path("plain.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRateHz, 0.3));
    const std::string in = Path("tracked.wav");
    ASSERT_TRUE(Capture("ffmpeg -v error -y -i " + Quoted(Path("plain.wav")) +
                        " -metadata title=Seven -metadata track=7 -metadata language=en "
                        "-metadata encoded_by=Someone " +
                        Quoted(in)));
    // Confirms that the number can be seen in the input before any output is judged.
    ASSERT_EQ(TagsOf(in)["track"], "7") << "ffmpeg did not number the input";
    for (const char* to : {"wav", "rf64", "flac", "ogg", "opus", "mp3", "caf"}) {
        const std::string out = Path(std::string("out.") + to);
        const TrevoRun    run = RunTrevo({"process", in, out, "--no-progress"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::map<std::string, std::string> tags = TagsOf(out);
        // Accepts either name, since not all types report the number to ffprobe under the same
        // one.
        EXPECT_EQ(tags.count("track") ? tags["track"] : tags["tracknumber"], "7") << to;
        EXPECT_EQ(tags["title"], "Seven") << to;
        // The note must appear for each type in the list, as it is about tags that no output type
        // can take.
        EXPECT_NE(run.err.find("trevo: note: IN's language, encoded-by tags cannot be written by "
                               "any output type; not kept"),
                  std::string::npos)
            << to << ": " << run.err;
    }
}

// sox writes its --comment into FLAC and Ogg files; it reaches every type that keeps comments.
TEST_F(CliTest, ACommentWrittenBySoxPassesToOut) {
    WriteAudio(Path("plain.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRateHz, 0.3));
    // Two sources by five targets make ten conversions, each of which must carry the comment.
    for (const char* from : {"flac", "ogg"}) {
        const std::string in = Path(std::string("commented.") + from);
        ASSERT_TRUE(
            Capture("sox " + Quoted(Path("plain.wav")) + " --comment 'made by sox' " + Quoted(in)));
        for (const char* to : {"wav", "flac", "ogg", "mp3", "aiff"}) {
            // The source type is part of the name, as in "flac-out.wav", so the second round does
            // not write over files of the first.
            const std::string out = Path(std::string(from) + "-out." + to);
            const TrevoRun    run = RunTrevo({"process", in, out, "--no-progress"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::map<std::string, std::string> tags = TagsOf(out);
            EXPECT_EQ(tags.count("comment") ? tags.at("comment") : "", "made by sox")
                << from << " into " << to;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, Tags, ::testing::ValuesIn(kTagCases),
                         [](const ::testing::TestParamInfo<TagCase>& info) {
                             // The extension serves as the test's name, so a type may appear in
                             // the table only once.
                             return std::string(info.param.extension);
                         });

} // namespace
} // namespace trevo::testing
