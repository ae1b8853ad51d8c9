// `trevo process --json`: the summary for programs, read back as JSON.
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

// Runs `trevo process` on generated WAV files and checks the parsed JSON summary against values
// that follow from the input and the options. A test writes its input first, runs the command,
// asserts a zero exit code and then parses, so a failed run shows its error text instead of a
// parse exception. Two of the tests read the summary from a file, the third takes it from standard
// output with `--json -`.
constexpr int kWav16    = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

using Json = nlohmann::json;

class ProcessJson : public CliTest {};

// Each rate mode as the summary names it, with the rate the machine ran at and how the file
// met it; --native-rate is the as-is mode, and a mode of another name is refused.
TEST_F(ProcessJson, NamesTheRateMode) {
    WriteAudio(Path("in.wav"), TestSignal(kWavFloat, 2, 48000, 0.5));
    struct Case {
        std::vector<std::string> options;
        const char*              mode;
        int                      machineRateHz;
        const char*              path;
    };
    const Case cases[] = {
        {{}, "exact", 44100, "gain transfer"},
        {{"--rate-mode", "exact"}, "exact", 44100, "gain transfer"},
        {{"--rate-mode", "host-rate"}, "host-rate", 48000, "file rate"},
        {{"--rate-mode", "as-is"}, "as-is", 48000, "file rate"},
        {{"--native-rate"}, "as-is", 48000, "file rate"},
    };
    // The cases share out.wav and summary.json, so each run has to replace what the run before it
    // left there.
    for (const Case& test : cases) {
        std::vector<std::string> arguments = {"process", Path("in.wav"), Path("out.wav"), "--json",
                                              Path("summary.json")};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        const TrevoRun run = RunTrevo(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json json = Json::parse(ReadBytes(Path("summary.json")));
        EXPECT_EQ(json["machine"]["rate_mode"], test.mode);
        EXPECT_EQ(json["machine"]["rate_hz"], test.machineRateHz) << test.mode;
        // At 48000 Hz, host-rate and as-is give the same rate and path, so the mode name is what
        // tells these two apart in the summary.
        EXPECT_EQ(json["machine"]["rate_path"], test.path) << test.mode;
    }
    // The first list gives a name that is no mode. The second pairs two options that each work
    // alone, since `--native-rate` already chooses a mode. Both must exit with 2 and name
    // `--rate-mode` in the error.
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--rate-mode", "native"},
          std::vector<std::string>{"--native-rate", "--rate-mode", "exact"}}) {
        std::vector<std::string> arguments = {"process", Path("in.wav"), Path("refused.wav")};
        arguments.insert(arguments.end(), refused.begin(), refused.end());
        const TrevoRun run = RunTrevo(arguments);
        EXPECT_EQ(run.exitCode, 2) << refused.back();
        EXPECT_NE(run.err.find("--rate-mode"), std::string::npos) << run.err;
    }
}

TEST_F(ProcessJson, DescribesTheRunInFull) {
    // One second at 48000 Hz gives the 48000 frames and the 1.0 s duration checked below, and a
    // rate that differs from the machine's 44100 Hz.
    WriteAudio(Path("in.wav"), TestSignal(kWav16, 2, 48000, 1.0));
    const TrevoRun run =
        RunTrevo({"process", Path("in.wav"), Path("out.flac"), "--set", "Treshold=-20dB", "--set",
                  "Ratio=4:1", "--json", Path("summary.json")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json json = Json::parse(ReadBytes(Path("summary.json")));

    EXPECT_EQ(json["tool"]["name"], "trevo");
    EXPECT_FALSE(json["tool"]["version"].get<std::string>().empty());
    // A substring is enough here, because the directory in front of the library's name depends on
    // where it was built.
    EXPECT_NE(json["machine_library"]["path"].get<std::string>().find("trevo.so"),
              std::string::npos);
    EXPECT_EQ(json["input"]["rate_hz"], 48000);
    EXPECT_EQ(json["input"]["channels"], 2);
    EXPECT_EQ(json["input"]["frames"], 48000);
    EXPECT_EQ(json["input"]["sample_format"], "pcm16");
    EXPECT_EQ(json["output"]["rate_hz"], 48000);
    EXPECT_NE(json["output"]["container"].get<std::string>().find("FLAC"), std::string::npos);
    EXPECT_EQ(json["machine"]["rate_hz"], 44100);
    EXPECT_EQ(json["machine"]["rate_path"], "gain transfer");
    EXPECT_EQ(json["machine"]["start"], "after silence");

    // An assertion rather than an expectation, because entries 3 and 4 are read by index below.
    // The order of the parameters is thus part of what this test fixes.
    ASSERT_EQ(json["parameters"].size(), 10u);
    const Json& threshold = json["parameters"][3];
    EXPECT_EQ(threshold["name"], "Treshold");
    EXPECT_EQ(threshold["raw"], 88);
    EXPECT_EQ(threshold["text"], "-20.0 dB");
    // The text is rounded to one decimal, so the physical value is held to a much tighter
    // tolerance of its own.
    EXPECT_NEAR(threshold["physical"]["value"].get<double>(), -20.0, 1e-5);
    EXPECT_EQ(threshold["physical"]["unit"], "dBFS");
    EXPECT_FALSE(threshold["meaning"].get<std::string>().empty());
    EXPECT_EQ(json["parameters"][4]["text"], "4.00:1");

    for (const char* side : {"input", "output"}) {
        EXPECT_TRUE(json["levels"][side]["peak_dbfs"].is_number()) << side;
        EXPECT_TRUE(json["levels"][side]["rms_dbfs"].is_number()) << side;
    }
    // With a -20 dB threshold and 4:1 the output must be quieter on average than the input.
    EXPECT_LT(json["levels"]["output"]["rms_dbfs"].get<double>(),
              json["levels"]["input"]["rms_dbfs"].get<double>());
    const Json& reduction = json["gain_reduction"];
    EXPECT_GT(reduction["largest_db"].get<double>(), 3.0);
    // A percentile can equal the largest value but never exceed it, whatever the signal.
    EXPECT_LE(reduction["percentile_95_db"].get<double>(), reduction["largest_db"].get<double>());
    EXPECT_GT(reduction["mean_while_compressing_db"].get<double>(), 0.0);
    EXPECT_GT(reduction["measured_frames"].get<std::int64_t>(), 0);
    EXPECT_EQ(json["clipped_samples"], 0);
    EXPECT_EQ(json["non_finite_input"]["samples"], 0);
    // With no such sample there is no first time to give, so the field is null rather than 0,
    // which would mean the first frame.
    EXPECT_TRUE(json["non_finite_input"]["first_s"].is_null());
    EXPECT_DOUBLE_EQ(json["timing"]["duration_s"].get<double>(), 1.0);
    EXPECT_GT(json["timing"]["seconds_taken"].get<double>(), 0.0);
}

TEST_F(ProcessJson, OnStandardOutputItIsAllThatIsThere) {
    // A constant 0.25 never clips, so the two samples changed below account for all the odd
    // counts. The NaN at frame 4410 of a mono 44100 Hz file lies at 4410 / 44100 = 0.1 s.
    Audio odd{kWavFloat, 1, 44100, std::vector<float>(44100, 0.25f)};
    odd.samples[4410] = std::nanf("");
    // Finite but over full scale: it adds to the clipped samples and not to the non-finite ones.
    odd.samples[100]  = 1.5f;
    WriteAudio(Path("in.wav"), odd);
    const TrevoRun run = RunTrevo({"process", Path("in.wav"), Path("out.wav"), "--set", "Bypass=On",
                                   "--format", "pcm16", "--json", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json json = Json::parse(run.out); // throws on anything but one JSON document
    EXPECT_TRUE(json["gain_reduction"].is_null()) << "bypassed";
    EXPECT_EQ(json["clipped_samples"], 2) << "1.5 and the NaN";
    EXPECT_EQ(json["non_finite_input"]["samples"], 1);
    EXPECT_NEAR(json["non_finite_input"]["first_s"].get<double>(), 0.1, 1e-9);
    // The peak is that of the 16-bit samples: 1.5 is held at full scale, so about 0 dBFS is
    // reported and not +3.5.
    EXPECT_NEAR(json["levels"]["output"]["peak_dbfs"].get<double>(), 0.0, 0.01);
    // The reports went to standard error.
    EXPECT_NE(run.err.find("duration"), std::string::npos) << run.err;
}

} // namespace
} // namespace trevo::testing
