// `trevo process` run as a user runs it, on files the tests make themselves.
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/machine_session.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

// Runs `trevo process` as a child command and checks the audio it writes, the text it prints, its
// exit code and the files it leaves behind. For exact output, ThroughDriver plays the same samples
// through the machine in this process, and the command's file must match it bit for bit or after
// 16-bit rounding. Other tests measure levels against the input, read the picture's title or
// search the printed report. Refusals are tables of arguments with an exit code and messages, all
// run by one parameterised test that compares the folder before and after. Each test works in its
// fixture's folder, so a stray temporary file shows up in the listing.
constexpr int kWav16    = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kFlac16   = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;

// What the machine gives for `input` fed block by block through the host driver, with raw
// values set directly: the reference for the command's output.
std::vector<float> ThroughDriver(const Audio& input, const std::vector<std::pair<int, int>>& raws) {
    host::MachineSession session(MachineLibrary());
    for (const auto& [index, raw] : raws) {
        session.Set(index, raw);
    }
    std::vector<float> samples = input.samples;
    for (float& sample : samples) {
        // The driver works on samples scaled to ±32768. Multiplying and dividing by a power of two
        // changes only the exponent, so for ordinary values the scaling adds no rounding and the
        // comparison can be exact.
        sample *= 32768.0f;
    }
    if (input.channels == 1) {
        session.RunMono(samples.data(), samples.size());
    } else {
        // Takes a count of frames, not samples, hence the halving.
        session.RunStereo(samples.data(), samples.size() / 2);
    }
    for (float& sample : samples) {
        sample *= 1.0f / 32768.0f;
    }
    return samples;
}

// The range is given in interleaved samples, not seconds or frames, so for stereo it averages over
// both channels. `first` must be below `last`, and all-zero samples give minus infinity.
double RmsDb(const std::vector<float>& samples, std::size_t first, std::size_t last) {
    double sum = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return 10.0 * std::log10(sum / static_cast<double>(last - first));
}

class ProcessCommand : public CliTest {};

// ---------------------------------------------------------------------------------------------
// Exact output

struct ExactCase {
    // Also becomes part of the test's name, so it must be unique in its suite and made of letters,
    // digits and underscores, as GoogleTest demands.
    const char*              name;
    int                      inputFormat;
    int                      channels;
    int                      sampleRate;
    // The extension should match the container in inputFormat, since this is the name the command
    // is given.
    const char*              inputName;
    std::vector<std::string> extra; // options besides IN, OUT and the settings
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExactCase. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const ExactCase& exact, std::ostream* stream) {
    *stream << exact.name;
}

class ProcessExactly : public CliTest, public ::testing::WithParamInterface<ExactCase> {};

// Raw values on the command line and in the driver alike: a band-pass side chain, a low
// threshold, a firm ratio and quick times, so that the gain moves all the time.
const std::vector<std::pair<int, int>> kRaws = {{0, 2},  {1, 64}, {2, 30},  {3, 80}, {4, 40},
                                                {5, 20}, {6, 30}, {7, 900}, {8, 4}};
// The same settings as kRaws, in the same order from F Type (0) to Gain (8); a change to one list
// must be made in the other or the exact tests compare different runs. F Type needs no raw: prefix
// because a plain 2 already picks entry 2. Bypass is in neither list.
const std::vector<std::string>         kRawArguments = {
            "--set", "F Type=2",        "--set", "F Cut=raw:64",  "--set", "F Q=raw:30",
            "--set", "Treshold=raw:80", "--set", "Ratio=raw:40",  "--set", "Knee=raw:20",
            "--set", "Attack=raw:30",   "--set", "Decay=raw:900", "--set", "Gain=raw:4"};

// The input is written, read back and only then given to the driver, because the command too sees
// the stored samples: a 16-bit file has already rounded them. Both paths then start from identical
// numbers, and any difference comes from the command itself.
TEST_P(ProcessExactly, FloatOutputEqualsTheDriversBlocksBitForBit) {
    const ExactCase& c     = GetParam();
    const Audio      input = TestSignal(c.inputFormat, c.channels, c.sampleRate, 1.3);
    WriteAudio(Path(c.inputName), input);
    // The samples as stored (16-bit files round them).
    const std::optional<Audio> stored = ReadAudio(Path(c.inputName));
    ASSERT_TRUE(stored);

    // Float output keeps the machine's result as it is, without the rounding of a 16-bit file. The
    // case's own options come last, such as --native-rate for the 48 kHz file.
    std::vector<std::string> arguments = {"process",  Path(c.inputName), Path("out.wav"),
                                          "--format", "float",           "--host-start"};
    arguments.insert(arguments.end(), kRawArguments.begin(), kRawArguments.end());
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const TrevoRun run = RunTrevo(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::optional<Audio> output = ReadAudio(Path("out.wav"));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->format, kWavFloat);
    EXPECT_EQ(output->channels, c.channels);
    EXPECT_EQ(output->sampleRate, c.sampleRate);
    const std::vector<float> expected = ThroughDriver(*stored, kRaws);
    // Must hold before the loop, which indexes both vectors by the same count.
    ASSERT_EQ(output->samples.size(), expected.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Compares bit patterns, not values: 0.0 and -0.0 count as different, and a NaN equals an
        // identical NaN. Counting the differences instead of stopping at the first tells a single
        // bad sample from a wholly different run.
        differing += std::memcmp(&output->samples[i], &expected[i], sizeof(float)) != 0 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u) << "of " << expected.size() << " samples";
    // The machine did work on this signal: the output is not the input.
    EXPECT_NE(output->samples, stored->samples);
}

// Values in physical units select raw values; the run is then the machine's with those raw
// values, bit for bit. A knee of 6 dB is its full width: raw 3 (5.2 dB), not the raw 60 whose
// text reads "6.0 dB".
TEST_F(ProcessCommand, ValuesInUnitsRunAsTheRawValuesTheyMeanBitForBit) {
    // The raw values follow from each parameter's steps. The threshold runs from -64 dB in steps
    // of 0.5 dB, so -30 dB is (64 - 30) / 0.5 = 68; the ratio runs from 1:1 in steps of 0.1, so
    // 4:1 is 30; the attack counts tenths of a millisecond, so 10 ms is 100.
    const Audio input = TestSignal(kWavFloat, 2, 44100, 1.3);
    WriteAudio(Path("in.wav"), input);
    const struct {
        std::vector<std::string>         settings;
        // What the settings should select, by parameter index. This goes to ThroughDriver alone,
        // so the command's own conversion is checked against figures written by hand.
        std::vector<std::pair<int, int>> raws;
        std::vector<const char*>         notes; // on standard error
    } cases[] = {
        {{"Knee=6dB", "Treshold=-30dB", "Ratio=4:1"}, {{5, 3}, {3, 68}, {4, 30}}, {}},
        // Plain numbers are in the unit, bit for bit as with it.
        {{"Knee=6", "Treshold=-30", "Ratio=4"}, {{5, 3}, {3, 68}, {4, 30}}, {}},
        {{"Attack=10", "Decay=200", "Gain=3", "F Cut=1000", "F Type=0", "F Q=0.7"},
         {{6, 100}, {7, 2000}, {8, 3}, {1, 41}, {0, 0}, {2, 57}},
         {}},
        // Raw values on request; a note says what each means.
        {{"Knee=raw:3", "Treshold=raw:68", "Ratio=raw:30"},
         {{5, 3}, {3, 68}, {4, 30}},
         {"trevo: note: 'Knee=raw:3' is a knee 5.2 dB wide",
          "'Treshold=raw:68' is a threshold of -30.0 dBFS", "'Ratio=raw:30' is 4.00:1"}},
        // Q 0.7 at the cutoff given after it: raw 57 at 1011 Hz.
        {{"F Q=0.7", "F Cut=1k", "F Type=lp", "Treshold=-40dB"},
         {{2, 57}, {1, 41}, {0, 0}, {3, 48}},
         {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"process",  Path("in.wav"), Path("out.wav"),
                                              "--format", "float",        "--host-start"};
        for (const std::string& setting : c.settings) {
            arguments.insert(arguments.end(), {"--set", setting});
        }
        const TrevoRun run = RunTrevo(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (const char* note : c.notes) {
            EXPECT_NE(run.err.find(note), std::string::npos) << note << " in\n" << run.err;
        }
        // A case with no expected notes must print none of this kind, so settings in plain units
        // stay quiet on standard error.
        if (c.notes.empty()) {
            EXPECT_EQ(run.err.find("=raw:"), std::string::npos) << run.err;
        }
        const std::optional<Audio> output   = ReadAudio(Path("out.wav"));
        const std::vector<float>   expected = ThroughDriver(input, c.raws);
        ASSERT_TRUE(output);
        ASSERT_EQ(output->samples.size(), expected.size());
        // One comparison over the whole buffer; the size check before it keeps the read inside
        // both vectors.
        EXPECT_EQ(
            std::memcmp(output->samples.data(), expected.data(), expected.size() * sizeof(float)),
            0)
            << c.settings.front();
        // Guards against an empty success: if both paths passed the sound through untouched, they
        // would agree without showing that the settings took effect.
        EXPECT_NE(output->samples, input.samples) << "the machine worked on the signal";
    }
}

// The rows cover the driver's mono and stereo calls, 16-bit and float input, and FLAC beside WAV.
// The 48 kHz row needs --native-rate because the command otherwise converts to 44.1 kHz first, and
// ThroughDriver does no conversion.
INSTANTIATE_TEST_SUITE_P(
    Files, ProcessExactly,
    ::testing::Values(
        ExactCase{"MonoFlac16", kFlac16, 1, 44100, "in.flac", {}},
        ExactCase{"StereoWav16", kWav16, 2, 44100, "in.wav", {}},
        ExactCase{"StereoWavFloat", kWavFloat, 2, 44100, "in.wav", {}},
        // At its own rate a 48 kHz file goes through the machine unconverted.
        ExactCase{"StereoWav16At48kHzNativeRate", kWav16, 2, 48000, "in.wav", {"--native-rate"}}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

// No --format is given, so the output takes the input's 16-bit format. The driver's float result
// is put through the same rounding here and must match each sample exactly, which leaves no room
// for dither or for a different rule on ties.
TEST_F(ProcessCommand, SixteenBitOutputIsTheDriversOutputRoundedAndClipped) {
    const Audio input = TestSignal(kWav16, 2, 44100, 1.0);
    WriteAudio(Path("in.wav"), input);
    const std::optional<Audio> stored    = ReadAudio(Path("in.wav"));
    std::vector<std::string>   arguments = {"process", Path("in.wav"), Path("out.wav"),
                                            "--host-start"};
    arguments.insert(arguments.end(), kRawArguments.begin(), kRawArguments.end());
    const TrevoRun run = RunTrevo(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::optional<Audio> output = ReadAudio(Path("out.wav"));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->format, kWav16);
    const std::vector<float> expected = ThroughDriver(*stored, kRaws);
    ASSERT_EQ(output->samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // nearbyint rounds ties to even in the default rounding mode, and the limits are applied
        // after it. A value of 32767.6 steps first becomes 32768 and is then held at 32767.
        const double rounded =
            std::fmin(32767.0, std::fmax(-32768.0, std::nearbyint(expected[i] * 32768.0)));
        // The file's samples come back as steps divided by 32768, so multiplying by 32768 restores
        // whole numbers and plain equality is enough.
        ASSERT_EQ(output->samples[i] * 32768.0, rounded) << "sample " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// The files users bring

TEST_F(ProcessCommand, A48kHzStereoWavIsResampledAndComesBackAsA48kHzStereoWav) {
    WriteAudio(Path("in.wav"), TestSignal(kWav16, 2, 48000, 1.5));
    const TrevoRun run = RunTrevo({"process", Path("in.wav"), Path("out.wav"), "--set",
                                   "Treshold=-30dB", "--set", "Ratio=8:1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("resampling 48000 Hz to 44100 Hz"), std::string::npos) << run.err;

    const std::optional<Audio> output = ReadAudio(Path("out.wav"));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->format, kWav16);
    EXPECT_EQ(output->channels, 2);
    EXPECT_EQ(output->sampleRate, 48000);
    // 1.5 s is 72000 frames at 48 kHz. Converting to 44.1 kHz and back must neither drop the tail
    // nor add padding, or the file would no longer line up with its source.
    EXPECT_EQ(output->Frames(), static_cast<std::size_t>(1.5 * 48000));
    // The loud bursts are compressed: over the second half they lose several dB.
    const std::optional<Audio> input = ReadAudio(Path("in.wav"));
    // Half of the interleaved samples, which for this stereo file is 36000 frames or 0.75 s.
    // Measuring only from there keeps the start of the run, with its settling, out of the
    // comparison.
    const std::size_t          half  = input->samples.size() / 2;
    EXPECT_LT(RmsDb(output->samples, half, output->samples.size()),
              RmsDb(input->samples, half, input->samples.size()) - 3.0);
    // The report goes to standard output, whereas the resampling note above went to standard
    // error.
    for (const char* line : {"duration", "input ", "output ", "gain reduction", "time taken"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " in\n" << run.out;
    }
    // The full listing, so a leftover temporary file fails the test as much as a missing output
    // would.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

TEST_F(ProcessCommand, ResamplingThereAndBackKeepsASteadyToneWithBypassOn) {
    // A faded 1 kHz tone at 48 kHz, all of it well inside both rates' bands.
    Audio tone{kWavFloat, 1, 48000, std::vector<float>(48000)};
    for (std::size_t i = 0; i < tone.samples.size(); ++i) {
        // The fade is squared below and runs over the whole second, so the tone starts and ends at
        // zero and gives the resampler no hard edge to ring on.
        const double fade = std::sin(3.14159265358979 * static_cast<double>(i) / 48000.0);
        tone.samples[i]   = static_cast<float>(0.5 * fade * fade *
                                             std::sin(2 * 3.14159265358979 * 1000.0 * i / 48000.0));
    }
    WriteAudio(Path("tone.wav"), tone);
    const TrevoRun run =
        RunTrevo({"process", Path("tone.wav"), Path("out.wav"), "--set", "Bypass=On"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::optional<Audio> output = ReadAudio(Path("out.wav"));
    ASSERT_TRUE(output);
    ASSERT_EQ(output->samples.size(), tone.samples.size());
    double largest = 0.0;
    for (std::size_t i = 0; i < tone.samples.size(); ++i) {
        // The largest single difference, not an average, so one bad sample is enough to fail.
        largest = std::fmax(largest, std::fabs(output->samples[i] - tone.samples[i]));
    }
    // Aligned to the sample and in level: the difference stays 100 dB under the tone.
    EXPECT_LT(20.0 * std::log10(largest / 0.5), -100.0);
}

TEST_F(ProcessCommand, A44kHzMonoFlacComesBackAsAMonoFlacWithoutResampling) {
    WriteAudio(Path("in.flac"), TestSignal(kFlac16, 1, 44100, 1.0));
    const TrevoRun run = RunTrevo({"process", Path("in.flac"), Path("out.flac")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The input is already at the rate the machine runs at, so no conversion may be announced.
    EXPECT_EQ(run.err.find("resampling"), std::string::npos) << run.err;
    const std::optional<Audio> output = ReadAudio(Path("out.flac"));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->format, kFlac16);
    EXPECT_EQ(output->channels, 1);
    EXPECT_EQ(output->sampleRate, 44100);
    EXPECT_EQ(output->Frames(), 44100u);
}

// Bypass=On keeps the compressor from changing the levels, so the three samples reach the 16-bit
// writer as they were made. The format has to be named because a float input would otherwise give
// a float output, where nothing clips.
TEST_F(ProcessCommand, ASampleAboveFullScaleIsClippedInA16BitFileAndCounted) {
    Audio loud{kWavFloat, 1, 44100, std::vector<float>(4410, 0.25f)};
    loud.samples[100] = 1.5f;
    loud.samples[200] = -1.5f;
    loud.samples[300] = 1.2f;
    WriteAudio(Path("loud.wav"), loud);
    const TrevoRun run = RunTrevo(
        {"process", Path("loud.wav"), Path("out.wav"), "--set", "Bypass=On", "--format", "pcm16"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("warning: 3 samples"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("clipped"), std::string::npos) << run.err;
    const std::optional<Audio> output = ReadAudio(Path("out.wav"));
    ASSERT_TRUE(output);
    // Clipped to full scale, not wrapped around to the other sign.
    EXPECT_EQ(output->samples[100] * 32768.0f, 32767.0f);
    EXPECT_EQ(output->samples[200] * 32768.0f, -32768.0f);
    EXPECT_EQ(output->samples[300] * 32768.0f, 32767.0f);
    // A sample in range is untouched: 0.25 · 32768 is exactly 8192. Clipping the peaks must not
    // scale down the rest of the file.
    EXPECT_EQ(output->samples[0] * 32768.0f, 8192.0f);
}

// A lossy encoder takes finite samples only (the MP3 one stops the program with an assertion
// on a not-a-number, an infinity or a huge sample): such samples go in as silence or at the
// encoder's limit, are counted, and the run ends well, with no temporary file left behind.
TEST_F(ProcessCommand, SamplesALossyEncoderCannotTakeAreLimitedAndCounted) {
    const float kBad[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -1e10f};
    Audio       input  = TestSignal(kWavFloat, 2, 48000, 0.5);
    for (std::size_t i = 0; i < std::size(kBad); ++i) {
        // Places them at samples 1000, 1700 and 2400. All are even, so they fall in the left
        // channel, at frames 500, 850 and 1200, with ordinary sound between them.
        input.samples[1000 + 700 * i] = kBad[i];
    }
    WriteAudio(Path("bad.wav"), input);
    for (const char* extension : {"mp3", "ogg", "opus"}) {
        const std::string out = Path(std::string("out.") + extension);
        // Both ways matter. With Bypass=Off the bad samples also meet the compressor, whose level
        // detection could carry a NaN on into later samples; the count has to stay at 3 all the
        // same.
        for (const char* bypass : {"Bypass=On", "Bypass=Off"}) {
            const TrevoRun run =
                RunTrevo({"process", Path("bad.wav"), out, "--no-progress", "--set", bypass});
            ASSERT_EQ(run.exitCode, 0) << extension << " " << bypass << "\n" << run.err;
            EXPECT_NE(run.err.find("warning: 3 samples were not a number, infinite or beyond "
                                   "+24 dBFS"),
                      std::string::npos)
                << extension << " " << bypass << "\n"
                << run.err;
            const std::optional<Audio> output = ReadAudio(out);
            ASSERT_TRUE(output) << extension;
            // At least as many frames, not exactly as many, because a lossy format works in blocks
            // and may come back padded.
            EXPECT_GE(output->Frames(), input.Frames()) << extension;
            for (const float sample : output->samples) {
                ASSERT_TRUE(std::isfinite(sample)) << extension << " " << bypass;
            }
        }
    }
    // bad.wav and the three outputs: no temporary file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                            std::filesystem::directory_iterator()),
              4);
}

TEST_F(ProcessCommand, SixteenBitStepsAreRoundedToEvenWithNaNAsSilenceAndEveryClipCounted) {
    // Bypass On: the file's own samples, each rounded to its nearest 16-bit step (ties to the
    // even one), clipped to the steps there are, not-a-number as silence; a sample counts as
    // clipped when it has no step of its own (NaN too). Each value stands both early in the
    // file and in its last, odd-sized stretch.
    const float              kStep  = 1.0f / 32768.0f;
    const float              kInf   = std::numeric_limits<float>::infinity();
    const float              kNaN   = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> values = {0.5f * kStep,
                                       1.5f * kStep,
                                       2.5f * kStep,
                                       -0.5f * kStep,
                                       -2.5f * kStep,
                                       32766.5f * kStep,
                                       32767.0f * kStep,
                                       -32768.0f * kStep,
                                       32767.5f * kStep,
                                       -32768.5f * kStep,
                                       -32769.0f * kStep,
                                       kNaN,
                                       kInf,
                                       -kInf,
                                       1e30f,
                                       -1e30f,
                                       0.25f,
                                       -1.0f,
                                       1.0f,
                                       -0.0f};
    // The odd length of 4413 leaves a short stretch at the end for the second copy, which fills
    // the last 20 samples. The first copy starts at sample 3, not on an even boundary. The filler
    // 0.125 is exactly 4096 steps and so can neither round nor clip.
    Audio                    input{kWavFloat, 1, 44100, std::vector<float>(4413, 0.125f)};
    std::copy(values.begin(), values.end(), input.samples.begin() + 3);
    std::copy(values.begin(), values.end(), input.samples.end() - values.size());
    WriteAudio(Path("in.wav"), input);
    const TrevoRun run = RunTrevo(
        {"process", Path("in.wav"), Path("out.wav"), "--set", "Bypass=On", "--format", "pcm16"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::optional<Audio> output = ReadAudio(Path("out.wav"));
    ASSERT_TRUE(output);
    ASSERT_EQ(output->samples.size(), input.samples.size());
    std::size_t clipped = 0;
    for (std::size_t i = 0; i < input.samples.size(); ++i) {
        // Worked out in double, where scaling any float by 32768 is exact, so the expected step is
        // not itself changed by rounding.
        const double scaled = static_cast<double>(input.samples[i]) * 32768.0;
        double       step   = std::nearbyint(scaled);
        // The test comes after rounding, and this decides the two borderline values. -32768.5 ties
        // to the even -32768 and is not a clip, while 32767.5 ties to 32768, which has no step,
        // and is one. NaN is named separately because comparisons with it are false.
        if (std::isnan(step) || step < -32768.0 || step > 32767.0) {
            ++clipped;
            step = std::isnan(step) ? 0.0 : std::fmin(32767.0, std::fmax(-32768.0, step));
        }
        ASSERT_EQ(output->samples[i] * 32768.0, step) << "sample " << i;
    }
    // Guards the expectation itself: eight of the listed values have no step and each stands in
    // the file twice. The same count is then looked for in the warning.
    EXPECT_EQ(clipped, 2 * 8u); // 32767.5, -32769, NaN, two infinities, 1e30, -1e30, 1.0
    EXPECT_NE(run.err.find("warning: " + std::to_string(clipped) + " samples"), std::string::npos)
        << run.err;
}

// The sample at 1.5 must come back unchanged and without a warning. The vectors are compared
// whole, so Bypass=On into a float file must also be exact for all other samples.
TEST_F(ProcessCommand, FloatOutputIsNeverClipped) {
    Audio loud{kWavFloat, 1, 44100, std::vector<float>(4410, 0.25f)};
    loud.samples[100] = 1.5f;
    WriteAudio(Path("loud.wav"), loud);
    const TrevoRun run =
        RunTrevo({"process", Path("loud.wav"), Path("out.wav"), "--set", "Bypass=On"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("clipped"), std::string::npos) << run.err;
    EXPECT_EQ(ReadAudio(Path("out.wav"))->samples, loud.samples);
}

TEST_F(ProcessCommand, PrerollSettlesTheDetectorBeforeTheFirstFrame) {
    // A steady tone 10 dB under the threshold: settled, the compressor leaves it alone; from
    // the machine's start at full scale it pulls the opening down.
    Audio tone{kWavFloat, 1, 44100, std::vector<float>(44100)};
    // A peak of 0.02 is about -34 dBFS, 10 dB below the threshold of -24 dB set below.
    for (std::size_t i = 0; i < tone.samples.size(); ++i) {
        tone.samples[i] =
            static_cast<float>(0.02 * std::sin(2 * 3.14159265358979 * 440.0 * i / 44100.0));
    }
    WriteAudio(Path("tone.wav"), tone);
    // Knee=0dB matters: a soft knee reaches below the threshold and would turn the tone down even
    // when settled. The 200 ms decay keeps the start state audible well past the 10 ms measured.
    const std::vector<std::string> settings = {"--set", "Treshold=-24dB", "--set", "Knee=0dB",
                                               "--set", "Ratio=10:1",     "--set", "Decay=200ms"};
    std::vector<std::string>       plain    = {"process", Path("tone.wav"), Path("plain.wav"),
                                               "--host-start"};
    std::vector<std::string>       settled  = {"process", Path("tone.wav"), Path("settled.wav"),
                                               "--preroll", "1000"};
    plain.insert(plain.end(), settings.begin(), settings.end());
    settled.insert(settled.end(), settings.begin(), settings.end());
    ASSERT_EQ(RunTrevo(plain).exitCode, 0);
    ASSERT_EQ(RunTrevo(settled).exitCode, 0);

    const std::vector<float> opening = ReadAudio(Path("plain.wav"))->samples;
    const std::vector<float> steady  = ReadAudio(Path("settled.wav"))->samples;
    ASSERT_EQ(steady.size(), tone.samples.size());
    const std::size_t tenMs = 441;
    // With the detector at full scale, 24 dB over the threshold at 10:1, the curve takes off 24 ·
    // (1 - 1/10) = 21.6 dB. The test asks for only 6 dB, which leaves room for the detector to
    // move during the window.
    EXPECT_LT(RmsDb(opening, 0, tenMs), RmsDb(tone.samples, 0, tenMs) - 6.0);
    // After the preroll the same 10 ms must match the input to 0.01 dB, and the length check above
    // shows that the preroll itself does not end up in the file.
    EXPECT_NEAR(RmsDb(steady, 0, tenMs), RmsDb(tone.samples, 0, tenMs), 0.01);
}

TEST_F(ProcessCommand, ThePlotIsAPicture) {
    WriteAudio(Path("in.wav"), TestSignal(kWav16, 2, 44100, 1.0));
    const TrevoRun run = RunTrevo({"process", Path("in.wav"), Path("out.wav"), "--plot",
                                   Path("levels.png"), "--set", "Treshold=-30dB"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(IsPng(Path("levels.png")));
}

// The PNG's own title (its "Title" text chunk), or empty.
std::string PngTitle(const std::string& path) {
    const std::string bytes = ReadBytes(path);
    // The zero byte is added separately because a string built from a literal stops at the
    // terminator. It ends the keyword, so a longer keyword starting with "Title" does not match.
    const std::string key   = std::string("tEXtTitle") + '\0';
    const std::size_t at    = bytes.find(key);
    if (at < 4) {
        return "";
    }
    // PNG stores the length with its highest byte first. The casts keep bytes of 0x80 and above
    // from turning negative and filling the upper bits.
    const auto length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at - 4]) << 24 |
                                                 static_cast<unsigned char>(bytes[at - 3]) << 16 |
                                                 static_cast<unsigned char>(bytes[at - 2]) << 8 |
                                                 static_cast<unsigned char>(bytes[at - 1]));
    // The length counts the data only, that is the keyword, its zero byte and the text. The key
    // also holds the four letters of the type, so 10 - 4 = 6 is taken off: a chunk length of 26
    // leaves a title of 20 characters.
    return bytes.substr(at + key.size(), length - (key.size() - 4));
}

// The darkest pixel (0 black .. 1 white) in the outer 4 columns at both edges of the picture's
// title band (its top tenth), read by Debian's matplotlib; -1 when unreadable.
double DarkestAtTheTitleEdges(const std::string& path) {
    // The picture arrives as values from 0 to 1 and the slice :3 drops an alpha channel. The path
    // goes to the shell between single quotes, so it must not contain one itself.
    const std::string command = "/usr/bin/python3 -c 'import sys, matplotlib.image as image; p = "
                                "image.imread(sys.argv[1]); "
                                "band = p[: p.shape[0] // 10, :, :3]; "
                                "print(min(band[:, :4].min(), band[:, -4:].min()))' '" +
                                path + "'";
    FILE*  pipe    = popen(command.c_str(), "r");
    double darkest = -1.0;
    if (pipe != nullptr) {
        // If Python, matplotlib or the file is missing, no number is printed and the result stays
        // -1. The caller asks for more than 0.99, so an unreadable picture fails the test.
        if (std::fscanf(pipe, "%lf", &darkest) != 1) {
            darkest = -1.0;
        }
        pclose(pipe);
    }
    return darkest;
}

// The settings with the widest texts (a default knee, a band-pass with its cutoff and
// bandwidth) still fit the picture, and its title names the filter.
TEST_F(ProcessCommand, ThePictureTitleFitsAndNamesTheFilter) {
    WriteAudio(Path("in.wav"), TestSignal(kWav16, 2, 44100, 1.0));
    // The knee is left out on purpose of the check below: its default has the long text "104.2 dB
    // wide". The cutoff and bandwidth are odd enough to need all their digits.
    const std::vector<std::string> settings = {"--set", "Treshold=-20dB", "--set", "F Type=12dB bp",
                                               "--set", "F Cut=1.2kHz",   "--set", "F Q=1oct",
                                               "--set", "Decay=1234.5ms"};
    std::vector<std::string> process = {"process", Path("a-long-input-name.wav"), Path("out.wav"),
                                        "--plot", Path("levels.png")};
    std::vector<std::string> curve   = {"curve", "--plot", Path("curve.png")};
    WriteAudio(Path("a-long-input-name.wav"), TestSignal(kWav16, 2, 44100, 1.0));
    process.insert(process.end(), settings.begin(), settings.end());
    curve.insert(curve.end(), settings.begin(), settings.end());
    // The same settings go through `process` and `curve`, which each draw a picture of their own,
    // and both are held to the same title and margins.
    for (const auto& [arguments, picture] :
         {std::pair{process, Path("levels.png")}, std::pair{curve, Path("curve.png")}}) {
        const TrevoRun run = RunTrevo(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string title = PngTitle(picture);
        // Stops after the first digit of the cutoff because the value lands on the nearest step,
        // not on 1.2 kHz exactly. The bandwidth moves in the same way, from the 1 octave asked for
        // to the 0.99 shown.
        EXPECT_NE(title.find("F Type 12dB bp, F Cut 1"), std::string::npos) << title;
        EXPECT_NE(title.find("F Q 0.99 oct"), std::string::npos) << title;
        EXPECT_NE(title.find("Knee 104.2 dB wide"), std::string::npos) << title;
        // The band's background is white, so any darker pixel in the outer columns means the title
        // has reached the edge or been cut off there.
        EXPECT_GT(DarkestAtTheTitleEdges(picture), 0.99) << picture << ": " << title;
    }
}

// Three parameters are set and the others show their defaults. The lower-case "threshold" is
// accepted, yet the row carries the machine's own spelling, "Treshold".
TEST_F(ProcessCommand, EachParameterIsPrintedWithTheRawValueAndTextItRunsWith) {
    WriteAudio(Path("in.wav"), TestSignal(kWav16, 1, 44100, 0.2));
    const TrevoRun run =
        RunTrevo({"process", Path("in.wav"), Path("out.wav"), "--set", "threshold=-20dB", "--set",
                  "Ratio=4:1", "--set", "F Type=12dB bp"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Each line: name, raw value, text and, where the text does not say it, what the sound
    // does, with any run of spaces between them. "F Q" has no text of its own.
    const std::string compact = SingleSpaced(run.out);
    // Some rows can be checked by hand. Three time constants give 95 % of a rise, so 40.0 ms means
    // 13.3 ms each, and half of 104.2 dB is 52.1 dB on each side. "Ratio 30 4.00:1 Knee" runs on
    // into the next row's name to show that nothing follows the ratio's text.
    for (const char* line :
         {"F Type 2 12dB bp", "Treshold 88 -20.0 dB compression centred on -20.0 dBFS",
          "Ratio 30 4.00:1 Knee",
          "Attack 400 40.0 ms 95 % of a rise in 40.0 ms (time constant 13.3 ms)",
          "Knee 60 6.0 dB soft knee 104.2 dB wide (52.1 dB each side of the threshold)",
          "F Q 49 bandwidth 0.55 octaves at 31 Hz", "Bypass 1 Off"}) {
        EXPECT_NE(compact.find(line), std::string::npos) << line << " in\n" << run.out;
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals and failures leave nothing behind

struct Refusal {
    // Printed on failure and used as the test's name, so it must be unique within its suite and
    // free of spaces and punctuation.
    const char*              name;
    std::vector<std::string> arguments; // "@" stands for the test's folder
    // In the tables below, 2 stands for a command line that is refused, including paths that clash
    // with each other, and 1 for a file, folder or library that cannot be used.
    int                      exitCode;
    std::vector<std::string> messages; // each must appear in standard error
};

void PrintTo(const Refusal& refusal, std::ostream* stream) {
    *stream << refusal.name;
}

// Lays out the same set of good, damaged and oddly named files for each row, so a row needs only
// arguments and expected messages. SetUp runs again for each test, so no row sees what another one
// did.
class ProcessRefuses : public CliTest, public ::testing::WithParamInterface<Refusal> {
protected:
    void SetUp() override {
        CliTest::SetUp();
        WriteAudio(Path("in.wav"), TestSignal(kWav16, 2, 44100, 0.5));
        WriteAudio(Path("in.flac"), TestSignal(kFlac16, 2, 44100, 1.0));
        // One channel more than the limit of 8 that the refusal message names.
        WriteAudio(Path("nine.wav"), TestSignal(kWav16, 9, 44100, 0.2));
        // A valid WAV header with no frames, unlike empty.wav below, which has no bytes at all.
        // The two must give different messages.
        WriteAudio(Path("silent.wav"), Audio{kWav16, 1, 44100, {}});
        WriteText("text.wav", "this is a text file, not audio\n");
        WriteText("empty.wav", "");
        // A WAV cut in its data and a FLAC cut in its frames.
        const std::string wav = ReadBytes(Path("in.wav"));
        // The header at the front still states the full length while half of the bytes are gone,
        // so the loss shows only when that length is compared with what is there.
        WriteText("cut.wav", wav.substr(0, wav.size() / 2));
        const std::string flac = ReadBytes(Path("in.flac"));
        WriteText("cut.flac", flac.substr(0, flac.size() / 2));
        // Besides standing in for a wrong path, this folder has to exist for
        // "folder.wav/../in.wav" to resolve to the input.
        mkdir(Path("folder.wav").c_str(), 0777);
        mkdir(Path("folder.png").c_str(), 0777);
        // A second name for the same file, with nothing in its path to show it. Spotting it takes
        // a comparison of the files' identity, not of their names.
        ASSERT_EQ(link(Path("in.wav").c_str(), Path("hardlink.wav").c_str()), 0);
        ASSERT_EQ(symlink(Path("in.wav").c_str(), Path("symlink.wav").c_str()), 0);
        // A sound whose name looks like a picture's.
        WriteAudio(Path("sound.png"), TestSignal(kWav16, 1, 44100, 0.2));
    }

    // Writes the bytes as they are, by count and in binary mode, because the cut WAV and FLAC
    // contain zero bytes.
    void WriteText(const std::string& name, const std::string& text) {
        std::FILE* file = std::fopen(Path(name).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    // "@" replaced by the test's folder.
    std::vector<std::string> InFolder(const std::vector<std::string>& texts) const {
        // Works on copies, so the table's own strings keep their "@" for the next use.
        std::vector<std::string> replaced;
        for (std::string text : texts) {
            // Each search starts again from the front of the text, so the folder's path must not
            // contain an "@" itself or the loop would not end.
            for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) {
                text.replace(at, 1, folder_);
            }
            replaced.push_back(text);
        }
        return replaced;
    }
};

// One body for all refusal tables. The folder is listed before and after, which catches an output,
// a plot or a temporary file under any name. A listing shows names only, so the input's bytes are
// compared as well; that is what counts in the rows where the output is the input.
TEST_P(ProcessRefuses, WithAClearMessageAndNoOutputFile) {
    const Refusal&                 refusal = GetParam();
    const std::vector<std::string> before  = Listing();
    const std::string              input   = ReadBytes(Path("in.wav"));
    const TrevoRun                 run     = RunTrevo(InFolder(refusal.arguments));
    EXPECT_EQ(run.exitCode, refusal.exitCode) << run.err;
    // The messages go through InFolder too, so a row can demand that the full path is named.
    for (const std::string& message : InFolder(refusal.messages)) {
        EXPECT_NE(run.err.find(message), std::string::npos) << "'" << message << "' in:\n"
                                                            << run.err;
    }
    EXPECT_EQ(Listing(), before) << "no output and no temporary file";
    EXPECT_EQ(ReadBytes(Path("in.wav")), input) << "the input is untouched";
}

// The exact list, in parameter order, that the program prints when it cannot make out a
// parameter's name. Adding or renaming a parameter changes this text.
const std::string kAllNames =
    "F Type, F Cut, F Q, Treshold (or Threshold), Ratio, Knee, Attack, Decay, Gain, Bypass";

// Files that fail when opened or read, plus an output that cannot be created; all end with 1.
// Text, an empty file and a file without frames each have a message of their own, and truncation
// is checked for WAV and FLAC separately because the two formats store their length differently.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ProcessRefuses,
    ::testing::Values(
        Refusal{"MissingInput",
                {"process", "@/nothing.wav", "@/out.wav"},
                1,
                {"@/nothing.wav", "No such file"}},
        Refusal{"InputIsAFolder", {"process", "@/folder.wav", "@/out.wav"}, 1, {"a directory"}},
        Refusal{"TextFile", {"process", "@/text.wav", "@/out.wav"}, 1, {"not an audio file"}},
        Refusal{"EmptyFile", {"process", "@/empty.wav", "@/out.wav"}, 1, {"empty"}},
        Refusal{"NoFrames", {"process", "@/silent.wav", "@/out.wav"}, 1, {"no audio frames"}},
        Refusal{"TruncatedWav", {"process", "@/cut.wav", "@/out.wav"}, 1, {"truncated"}},
        Refusal{"TruncatedFlac", {"process", "@/cut.flac", "@/out.flac"}, 1, {"truncated"}},
        Refusal{
            "NineChannels", {"process", "@/nine.wav", "@/out.wav"}, 1, {"9 channels", "1 to 8"}},
        Refusal{"OutputFolderMissing",
                {"process", "@/in.wav", "@/no/such/out.wav"},
                1,
                {"cannot write"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Four ways to name one file as both input and output: the same path, a detour through a folder, a
// hard link and a symbolic link, the last on the input side. Only the first could be caught by
// comparing the strings.
INSTANTIATE_TEST_SUITE_P(
    OverwritingTheInput, ProcessRefuses,
    ::testing::Values(
        Refusal{"SamePath", {"process", "@/in.wav", "@/in.wav"}, 2, {"refusing"}},
        Refusal{
            "OtherSpelling", {"process", "@/in.wav", "@/folder.wav/../in.wav"}, 2, {"refusing"}},
        Refusal{"HardLink", {"process", "@/in.wav", "@/hardlink.wav"}, 2, {"refusing"}},
        Refusal{"SymbolicLink", {"process", "@/symlink.wav", "@/in.wav"}, 2, {"refusing"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Mistakes in names, values, units and options. The range rows sit on both sides of the limits:
// raw:241 is one past 240, which is 1 + 240 · 0.1 = 25.00:1, and raw:-20 is refused although -20
// dB would be valid. The messages must give the range in units and in raw values. The last row
// ends with 1, since its arguments are well formed and only the library is missing.
INSTANTIATE_TEST_SUITE_P(
    BadUsage, ProcessRefuses,
    ::testing::Values(
        Refusal{"UnknownParameter",
                {"process", "@/in.wav", "@/out.wav", "--set", "Foo=3"},
                2,
                {"unknown parameter 'Foo'", kAllNames}},
        Refusal{"NotNameEqualsValue",
                {"process", "@/in.wav", "@/out.wav", "--set", "Ratio"},
                2,
                {"NAME=VALUE", kAllNames}},
        Refusal{"RawValueAboveTheRange",
                {"process", "@/in.wav", "@/out.wav", "--set", "Ratio=raw:241"},
                2,
                {"out of range", "1.00:1 .. 25.00:1 (or raw:0..240)"}},
        Refusal{"NegativeRawThreshold",
                {"process", "@/in.wav", "@/out.wav", "--set", "Treshold=raw:-20"},
                2,
                {"out of range", "-64.0 dB .. 0.0 dB (or raw:0..128)"}},
        Refusal{"PlainValueAboveTheRange",
                {"process", "@/in.wav", "@/out.wav", "--set", "Attack=1e9"},
                2,
                {"'Attack=1e9' is out of range", "0.1 ms .. 500.0 ms (or raw:1..5000)"}},
        Refusal{"UnitValueAboveTheRange",
                {"process", "@/in.wav", "@/out.wav", "--set", "Treshold=6dB"},
                2,
                {"out of range", "-64.0 dB .. 0.0 dB"}},
        Refusal{"WrongUnit",
                {"process", "@/in.wav", "@/out.wav", "--set", "Attack=10dB"},
                2,
                {"wrong unit", "0.1 ms .. 500.0 ms (or raw:1..5000)"}},
        Refusal{"NotANumber",
                {"process", "@/in.wav", "@/out.wav", "--set", "Decay=slow"},
                2,
                {"not a value", "0.1 ms .. 1500.0 ms"}},
        Refusal{"UnknownLabel",
                {"process", "@/in.wav", "@/out.wav", "--set", "Bypass=Maybe"},
                2,
                {"\"Envelope\", \"Off\", \"On\""}},
        Refusal{"UnknownOutputType",
                {"process", "@/in.wav", "@/out.xyz"},
                2,
                {"cannot tell the output format"}},
        Refusal{"UnknownSampleFormat",
                {"process", "@/in.wav", "@/out.wav", "--format", "pcm12"},
                2,
                {"pcm12", "pcm16, pcm24"}},
        Refusal{"SampleFormatTheContainerLacks",
                {"process", "@/in.wav", "@/out.flac", "--format", "float"},
                2,
                {"not available in .flac"}},
        Refusal{"MissingOutput", {"process", "@/in.wav"}, 2, {"OUT"}},
        Refusal{"UnknownOption", {"process", "@/in.wav", "@/out.wav", "--loud"}, 2, {"--loud"}},
        Refusal{"NegativePreroll",
                {"process", "@/in.wav", "@/out.wav", "--preroll", "-5"},
                2,
                {"--preroll"}},
        Refusal{"MissingMachineLibrary",
                {"--machine", "@/none.so", "process", "@/in.wav", "@/out.wav"},
                1,
                {"cannot load machine library", "none.so"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Clashes and unusable targets for --plot, --json and OUT. In several rows IN and OUT are fine, so
// a check made only after processing would leave out.wav behind and fail the listing. The row with
// "-" twice has no file at all: sound and JSON would be mixed on one stream. OutputIsAFolder alone
// ends with 1.
INSTANTIATE_TEST_SUITE_P(
    PathsBeforeTheWork, ProcessRefuses,
    ::testing::Values(
        Refusal{"PlotFolderMissing",
                {"process", "@/in.wav", "@/out.wav", "--plot", "@/no/such/levels.png"},
                2,
                {"--plot", "@/no/such' does not exist"}},
        Refusal{"PlotNamesTheInput",
                {"process", "@/sound.png", "@/out.wav", "--plot", "@/sound.png"},
                2,
                {"--plot", "names the file '@/sound.png'"}},
        Refusal{"PlotNamesTheInputSpeltOtherwise",
                {"process", "@/sound.png", "@/out.wav", "--plot", "@/folder.wav/../sound.png"},
                2,
                {"names the file"}},
        Refusal{"PlotNamesTheOutput",
                {"process", "@/in.wav", "@/both.png", "--plot", "@/both.png"},
                2,
                {"names the file '@/both.png'"}},
        Refusal{"PlotIsAFolder",
                {"process", "@/in.wav", "@/out.wav", "--plot", "@/folder.png"},
                2,
                {"is a folder"}},
        Refusal{"PlotIsNotAPng",
                {"process", "@/in.wav", "@/out.wav", "--plot", "@/levels.jpg"},
                2,
                {"end its name in .png"}},
        Refusal{"OutputIsAFolder", {"process", "@/in.wav", "@/folder.wav"}, 1, {"folder"}},
        Refusal{"JsonNamesTheInput",
                {"process", "@/in.wav", "@/out.wav", "--json", "@/in.wav"},
                2,
                {"--json", "names the file '@/in.wav'"}},
        Refusal{"JsonFolderMissing",
                {"process", "@/in.wav", "@/out.wav", "--json", "@/no/such/run.json"},
                2,
                {"--json", "does not exist"}},
        Refusal{"JsonAndAudioBothOnStandardOutput",
                {"process", "@/in.wav", "-", "--json", "-"},
                2,
                {"both write to standard output"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Checks the wording for near misses. "nan" and "inf" do parse as numbers, so they need a
// different message from "abc". Suggestions cover parameters, options and commands, and
// "Threshhold" must lead to the nearer "Threshold", not "Treshold". A parameter given twice is
// recognised whatever its case or spelling, and the message quotes both settings as typed.
INSTANTIATE_TEST_SUITE_P(
    ArgumentsThatReadWell, ProcessRefuses,
    ::testing::Values(Refusal{"PrerollNotANumber",
                              {"process", "@/in.wav", "@/out.wav", "--preroll", "abc"},
                              2,
                              {"--preroll", "'abc' is not a number"}},
                      Refusal{"PrerollNotFinite",
                              {"process", "@/in.wav", "@/out.wav", "--preroll", "nan"},
                              2,
                              {"--preroll", "not a finite number"}},
                      Refusal{"PrerollInfinite",
                              {"process", "@/in.wav", "@/out.wav", "--preroll", "inf"},
                              2,
                              {"not a finite number"}},
                      Refusal{"MisspeltParameter",
                              {"process", "@/in.wav", "@/out.wav", "--set", "Ratoi=4:1"},
                              2,
                              {"unknown parameter 'Ratoi'", "did you mean 'Ratio'?", kAllNames}},
                      Refusal{"MisspeltThreshold",
                              {"process", "@/in.wav", "@/out.wav", "--set", "Threshhold=-20dB"},
                              2,
                              {"did you mean 'Threshold'?"}},
                      Refusal{"SameParameterTwice",
                              {"process", "@/in.wav", "@/out.wav", "--set", "Ratio=4:1", "--set",
                               "ratio=8:1"},
                              2,
                              {"Ratio is given twice", "'Ratio=4:1'", "'ratio=8:1'"}},
                      Refusal{"ThresholdUnderBothSpellings",
                              {"process", "@/in.wav", "@/out.wav", "--set", "Treshold=-20dB",
                               "--set", "Threshold=-30dB"},
                              2,
                              {"Treshold is given twice"}},
                      Refusal{"MisspeltOption",
                              {"process", "@/in.wav", "@/out.wav", "--prerol", "50"},
                              2,
                              {"unknown option '--prerol'", "did you mean '--preroll'?"}},
                      Refusal{"MisspeltCommand",
                              {"proces", "@/in.wav", "@/out.wav"},
                              2,
                              {"unknown command 'proces'", "did you mean 'process'?"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(ProcessCommand, AFileNameStartingWithADashWorksAfterTheOptionsEnd) {
    WriteAudio(Path("-in.wav"), TestSignal(kWav16, 1, 44100, 0.2));
    // Names relative to the test's folder, so that they do start with '-'.
    char here[4096];
    // The working directory belongs to the whole test process, so it is remembered here and
    // restored straight after the run. The child inherits the folder, which lets "-in.wav" be
    // passed without a path in front.
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    // Everything after "--" is taken as a file name; without it, "-in.wav" would be read as an
    // option.
    const TrevoRun dashed =
        RunTrevo({"process", "--set", "Ratio=2:1", "--", "-in.wav", "-out.wav"});
    // Restored before the results are looked at, so a failed expectation cannot leave later tests
    // in the wrong folder.
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(dashed.exitCode, 0) << dashed.err;
    EXPECT_TRUE(ReadAudio(Path("-out.wav")));
}

TEST_F(ProcessCommand, AnInterruptedRunRemovesItsTemporaryFileAndEndsByTheSignal) {
    // Long enough that the run is still going when the signal comes.
    WriteAudio(Path("long.wav"), TestSignal(kWav16, 2, 44100, 240.0));
    bool           sent = false;
    const TrevoRun run =
        RunTrevo({"process", Path("long.wav"), Path("out.wav"), "--no-progress"}, [&](pid_t child) {
            // Watches the folder until the temporary file, named ".out.wav." and a suffix, appears
            // beside the output. Only then is there something to clean up, so a signal sent
            // earlier would prove little. Returning false ends the watch, and SIGINT goes out
            // once.
            for (const std::string& name : Listing()) {
                if (name.rfind(".out.wav.", 0) == 0) {
                    kill(child, SIGINT);
                    sent = true;
                    return false;
                }
            }
            return true;
        });
    ASSERT_TRUE(sent) << "the temporary file never appeared";
    // The program must die by the signal itself, not exit with a code after catching it, so that a
    // shell or script that started it can tell it was interrupted.
    EXPECT_EQ(run.signal, SIGINT) << "exit " << run.exitCode << "\n" << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    // Neither the temporary file nor a half-written out.wav may remain.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"long.wav"}));
}

} // namespace
} // namespace trevo::testing
