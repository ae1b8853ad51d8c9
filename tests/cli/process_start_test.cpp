// How `trevo process` starts the machine, and what the summary says about the file.
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/machine_session.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

// Checks how a run begins and what the printed summary reports. For the start, the command's
// output must match, bit for bit, a reference that AfterSilence makes by driving the machine
// directly over a long silence and then the same input. For the summary, files with known levels
// are processed, and SummaryNumber picks single figures out of the printed text to compare with
// values worked out from the signal.
constexpr int         kWavFloat      = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr std::size_t kSilenceFrames = 20 * 44100; // far past the slowest decay's floor

// The machine run over a long silence and then `input`, through the host driver, with the
// silence cut off: what the default start must give.
std::vector<float> AfterSilence(const Audio& input, const std::vector<std::pair<int, int>>& raws) {
    // A new session for each call, so no state from an earlier case gets in. The settings go in
    // before the first sample, so the silence already runs under them.
    host::MachineSession session(MachineLibrary());
    for (const auto& [index, raw] : raws) {
        session.Set(index, raw);
    }
    // Samples are interleaved, so a stereo silence needs twice as many values. Silence and input
    // share one buffer and one run, which carries the machine's state across the join.
    std::vector<float> samples(kSilenceFrames * static_cast<std::size_t>(input.channels), 0.0f);
    for (const float sample : input.samples) {
        // The machine is fed at 16-bit scale, and the result is scaled back below. Since 32768 is
        // a power of two, the scaling adds no rounding at these levels, which the bit-for-bit
        // comparison relies on.
        samples.push_back(sample * 32768.0f);
    }
    if (input.channels == 1) {
        session.RunMono(samples.data(), samples.size());
    } else {
        // Takes the number of frames, hence half the samples; the buffer is processed in place.
        session.RunStereo(samples.data(), samples.size() / 2);
    }
    samples.erase(samples.begin(),
                  samples.begin() + static_cast<std::ptrdiff_t>(
                                        kSilenceFrames * static_cast<std::size_t>(input.channels)));
    for (float& sample : samples) {
        sample *= 1.0f / 32768.0f;
    }
    return samples;
}

// The number after `label` in the summary, or NaN.
double SummaryNumber(const std::string& out, const std::string& label) {
    // Finds the first occurrence, so a label must be long enough to be first where it is meant;
    // that is why some callers include the column spacing. strtod skips leading blanks and stops
    // at the unit: "7.5 dB" gives 7.5. The NaN for a missing label fails the numeric checks made
    // on it.
    const std::size_t at = out.find(label);
    return at == std::string::npos ? std::nan("")
                                   : std::strtod(out.c_str() + at + label.size(), nullptr);
}

struct StartCase {
    const char*                      name;
    int                              channels;
    std::vector<std::pair<int, int>> raws; // index, raw value
};

// GoogleTest finds this by its name and prints the case's name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const StartCase& start, std::ostream* stream) {
    *stream << start.name;
}

class ProcessStart : public CliTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ProcessStart, EqualsTheMachineRunOverSilenceFirstBitForBit) {
    const StartCase& c     = GetParam();
    const Audio      input = TestSignal(kWavFloat, c.channels, 44100, 1.0);
    WriteAudio(Path("in.wav"), input);
    std::vector<std::string> arguments = {"process", Path("in.wav"), Path("out.wav")};
    for (const auto& [index, raw] : c.raws) {
        // The position in this table must equal the index given to the session in AfterSilence, or
        // the two sides would set different parameters. The pair {3, 80} becomes `--set
        // Treshold=raw:80` here and Set(3, 80) there.
        static const char* const kNames[] = {"F Type", "F Cut",  "F Q",   "Treshold", "Ratio",
                                             "Knee",   "Attack", "Decay", "Gain",     "Bypass"};
        arguments.push_back("--set");
        arguments.push_back(std::string(kNames[index]) + "=raw:" + std::to_string(raw));
    }
    const TrevoRun run = RunTrevo(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::optional<Audio> output   = ReadAudio(Path("out.wav"));
    const std::vector<float>   expected = AfterSilence(input, c.raws);
    // Asserted before the optional is dereferenced; the size is asserted next, before memcmp reads
    // that many bytes.
    ASSERT_TRUE(output);
    ASSERT_EQ(output->samples.size(), expected.size());
    EXPECT_EQ(
        0, std::memcmp(output->samples.data(), expected.data(), expected.size() * sizeof(float)));
}

// Covers both channel counts with no settings at all and with several changed. Parameters a case
// does not list, such as 5 and 9, are left alone on both sides.
INSTANTIATE_TEST_SUITE_P(
    Settings, ProcessStart,
    ::testing::Values(StartCase{"MonoDefaults", 1, {}}, StartCase{"StereoDefaults", 2, {}},
                      StartCase{
                          "StereoBandPassQuick",
                          2,
                          {{0, 2}, {1, 64}, {2, 30}, {3, 80}, {4, 40}, {6, 30}, {7, 900}, {8, 4}}},
                      StartCase{"MonoHighPassSlowDecay", 1, {{0, 1}, {3, 60}, {7, 15000}}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

class ProcessSummary : public CliTest {};

TEST_F(ProcessSummary, AQuietFileIsNotReducedByTheStart) {
    // Peaks at -41 dBFS, far under a -20 dB threshold with a hard knee: only the host's
    // full-scale start pulls it down.
    Audio quiet = TestSignal(kWavFloat, 2, 44100, 1.0);
    for (float& sample : quiet.samples) {
        // Brings a signal peaking at 0.7 down to 0.0089, which is about -41 dBFS.
        sample *= 0.0089f / 0.7f;
    }
    WriteAudio(Path("quiet.wav"), quiet);
    const std::vector<std::string> settings = {"--set",     "Treshold=-20dB", "--set",
                                               "Ratio=4:1", "--set",          "Knee=0dB"};
    std::vector<std::string>       plain    = {"process", Path("quiet.wav"), Path("a.wav")};
    std::vector<std::string> host = {"process", Path("quiet.wav"), Path("b.wav"), "--host-start"};
    // Both runs get the same settings, so `--host-start` is the one option that differs between
    // them.
    plain.insert(plain.end(), settings.begin(), settings.end());
    host.insert(host.end(), settings.begin(), settings.end());
    const TrevoRun fromSilence = RunTrevo(plain);
    const TrevoRun fromHost    = RunTrevo(host);
    ASSERT_EQ(fromSilence.exitCode, 0) << fromSilence.err;
    ASSERT_EQ(fromHost.exitCode, 0) << fromHost.err;
    // Exactly zero: with a hard knee, a signal under the threshold gets no reduction at all, and
    // the start must not add any.
    EXPECT_EQ(SummaryNumber(fromSilence.out, "largest "), 0.0) << fromSilence.out;
    EXPECT_GT(SummaryNumber(fromHost.out, "largest "), 10.0) << fromHost.out;
    // The input itself comes out (no makeup gain, no compression).
    EXPECT_EQ(ReadAudio(Path("a.wav"))->samples, ReadAudio(Path("quiet.wav"))->samples);
}

TEST_F(ProcessSummary, GainReductionFiguresDescribeTheWholeFile) {
    // 1 kHz at -10 dBFS for the first half, -60 dBFS for the second: with a -20 dB threshold,
    // 4:1 and no knee the loud half is reduced by 7.5 dB, the quiet half not at all.
    Audio tone{kWavFloat, 1, 44100, std::vector<float>(2 * 44100)};
    for (std::size_t i = 0; i < tone.samples.size(); ++i) {
        // The first 44100 frames, one second of two, are loud. The attack of 1 ms and the decay of
        // 50 ms are short beside that, so the steady values dominate the figures.
        const double level = i < 44100 ? 0.316227766 : 0.001;
        tone.samples[i] =
            static_cast<float>(level * std::sin(2 * 3.14159265358979 * 1000.0 * i / 44100.0));
    }
    WriteAudio(Path("tone.wav"), tone);
    const TrevoRun run =
        RunTrevo({"process", Path("tone.wav"), Path("out.wav"), "--set", "Treshold=-20dB", "--set",
                  "Ratio=4:1", "--set", "Knee=0dB", "--set", "Attack=1ms", "--set", "Decay=50ms"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NEAR(SummaryNumber(run.out, "largest "), 7.5, 0.3) << run.out;
    EXPECT_NEAR(SummaryNumber(run.out, "under "), 7.5, 0.3) << run.out;
    // The mean covers the compressed part alone. Over the whole file it would be near 3.75 dB,
    // half of 7.5.
    EXPECT_NEAR(SummaryNumber(run.out, "mean "), 7.5, 0.5) << run.out;
    // The share of the file under compression, in percent. The tolerance of 3 points is 60 ms of
    // the two seconds, which leaves room for the gain to recover after the loud half.
    EXPECT_NEAR(SummaryNumber(run.out, "compressing ("), 50.0, 3.0) << run.out;
}

TEST_F(ProcessSummary, AnIntegerOutputsPeakIsTheWrittenPeakWithItsClipCount) {
    // Three samples go past full scale, on both sides of zero, so clipping must be counted in
    // either direction.
    Audio loud{kWavFloat, 1, 44100, std::vector<float>(4410, 0.25f)};
    loud.samples[100] = 1.5f;
    loud.samples[200] = -1.5f;
    loud.samples[300] = 1.2f;
    WriteAudio(Path("loud.wav"), loud);
    const TrevoRun pcm16 = RunTrevo(
        {"process", Path("loud.wav"), Path("a.wav"), "--set", "Bypass=On", "--format", "pcm16"});
    const TrevoRun asFloat =
        RunTrevo({"process", Path("loud.wav"), Path("b.wav"), "--set", "Bypass=On"});
    ASSERT_EQ(pcm16.exitCode, 0) << pcm16.err;
    ASSERT_EQ(asFloat.exitCode, 0) << asFloat.err;
    // Full scale as written (32767 of 32768 steps), not the +3.5 dBFS that went in.
    EXPECT_NEAR(SummaryNumber(pcm16.out, "output          peak "), 0.0, 0.05) << pcm16.out;
    EXPECT_NE(pcm16.out.find("as written: 3 samples clipped"), std::string::npos) << pcm16.out;
    // Float output keeps values over full scale: 1.5 is 20 * log10(1.5), about +3.5 dBFS, and
    // nothing is reported as clipped.
    EXPECT_NEAR(SummaryNumber(asFloat.out, "output          peak "), 3.5, 0.05) << asFloat.out;
    EXPECT_EQ(asFloat.out.find("clipped"), std::string::npos) << asFloat.out;
}

TEST_F(ProcessSummary, NonFiniteInputSamplesAreCountedAndTheLevelsStayNumbers) {
    Audio odd{kWavFloat, 2, 44100, std::vector<float>(2 * 44100, 0.5f)};
    // In interleaved stereo this is the second channel of frame 22050, which is 22050 / 44100 =
    // 0.5 s. The two infinities follow in the first channel.
    odd.samples[2 * 22050 + 1] = std::nanf("");
    odd.samples[2 * 30000]     = INFINITY;
    odd.samples[2 * 30001]     = -INFINITY;
    WriteAudio(Path("odd.wav"), odd);
    const TrevoRun run =
        RunTrevo({"process", Path("odd.wav"), Path("out.wav"), "--set", "Bypass=On"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A constant 0.5 has the same peak and RMS, about -6 dBFS. One infinity or NaN taken into
    // either figure would spoil it, so these samples must be left out.
    EXPECT_NEAR(SummaryNumber(run.out, "input           peak "), -6.0, 0.1) << run.out;
    EXPECT_NEAR(SummaryNumber(run.out, "RMS "), -6.0, 0.1) << run.out;
    // The search is case-sensitive, so the "NaN" in the summary's own wording, expected just
    // below, does not match; a figure printed as nan would.
    EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3 samples NaN or infinite"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the first at 0.500000 s"), std::string::npos) << run.out;
}

} // namespace
} // namespace trevo::testing
