// `trevo process` at rates other than the machine's 44100 Hz: the file keeps its rate and its
// whole band; the machine's gain comes back from a 44.1 kHz copy.
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

// Sends synthetic signals at several sample rates through `trevo process` and measures what comes
// back. The fixture's Process writes the input, runs the command and reads the output. Bypassed
// noise is compared bit for bit. Compressed tones are measured by correlation, and the answer to a
// level step is timed in seconds, so runs at different rates can be set side by side.
constexpr int    kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr double kPi       = 3.14159265358979323846;

class ProcessRates : public CliTest {
protected:
    // Runs `trevo process` on `input` and returns the output read back.
    Audio Process(const Audio& input, const std::vector<std::string>& options,
                  std::string* err = nullptr) {
        // Each call overwrites in.wav and out.wav. A test may still call this twice, because the
        // result is returned as samples in memory.
        WriteAudio(Path("in.wav"), input);
        std::vector<std::string> arguments = {"process", Path("in.wav"), Path("out.wav")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const TrevoRun run = RunTrevo(arguments);
        // An ASSERT would not compile here, since it returns without a value and this method
        // returns Audio. A failed run is recorded and the method goes on.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (err != nullptr) {
            *err = run.err;
        }
        std::optional<Audio> output = ReadAudio(Path("out.wav"));
        // An unreadable output becomes an empty Audio, which then fails the size or rate checks in
        // the tests that make them.
        return output ? *output : Audio{};
    }
};

// Sines of the given frequencies and amplitudes, mono, `seconds` long.
Audio Tones(int rate, double seconds, const std::vector<std::pair<double, double>>& tones) {
    Audio audio{kWavFloat, 1, rate, std::vector<float>(static_cast<std::size_t>(seconds * rate))};
    for (std::size_t i = 0; i < audio.samples.size(); ++i) {
        double sum = 0.0;
        for (const auto& [hz, amplitude] : tones) {
            // The phase is worked out from the frame index rather than added up step by step, so
            // no rounding error builds up over the length of the tone.
            sum += amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate);
        }
        audio.samples[i] = static_cast<float>(sum);
    }
    return audio;
}

// The amplitude of the `hz` component over frames [first, last) of a mono signal.
double Amplitude(const std::vector<float>& samples, int rate, double hz, std::size_t first,
                 std::size_t last) {
    // Correlates the signal with a cosine and a sine; hypot joins the two sums, so the tone's
    // phase does not matter. A sine of amplitude 0.1 over N frames sums to about 0.05 N, and 2 *
    // 0.05 N / N gives 0.1 back. The range must not be empty and should hold whole cycles of each
    // tone present, or one tone leaks into another's figure.
    double re = 0.0, im = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        const double phase = 2 * kPi * hz * static_cast<double>(i) / rate;
        re += samples[i] * std::cos(phase);
        im += samples[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(last - first);
}

// For amplitude ratios, not power: 0.5 gives about -6 dB, and a reduction comes out negative.
double Db(double ratio) {
    return 20.0 * std::log10(ratio);
}

struct RateCase {
    int rate;
    int channels;
};

class BypassOn : public ProcessRates, public ::testing::WithParamInterface<RateCase> {};

TEST_P(BypassOn, IsBitTransparentAtEveryRate) {
    const RateCase& c = GetParam();
    // White noise, so the whole band up to the file's Nyquist frequency carries signal.
    std::mt19937                          random(7);
    std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
    Audio                                 input{kWavFloat, c.channels, c.rate,
                std::vector<float>(static_cast<std::size_t>(c.rate / 2 * c.channels))};
    for (float& sample : input.samples) {
        sample = noise(random);
    }
    const Audio output = Process(input, {"--set", "Bypass=On"});
    EXPECT_EQ(output.sampleRate, c.rate);
    ASSERT_EQ(output.samples.size(), input.samples.size());
    // Compares bytes, which is stricter than comparing floats: 0.0 and -0.0 would differ here. The
    // size assertion above keeps the read within both buffers.
    EXPECT_EQ(0, std::memcmp(output.samples.data(), input.samples.data(),
                             input.samples.size() * sizeof(float)));
}

INSTANTIATE_TEST_SUITE_P(Rates, BypassOn,
                         ::testing::Values(RateCase{8000, 1}, RateCase{22050, 2},
                                           RateCase{32000, 1}, RateCase{44100, 2},
                                           RateCase{48000, 2}, RateCase{88200, 1},
                                           RateCase{96000, 2}, RateCase{192000, 1}),
                         [](const auto& info) {
                             // Gives names such as 22050HzStereo. GoogleTest wants them unique and
                             // free of spaces and punctuation.
                             return std::to_string(info.param.rate) + "Hz" +
                                    (info.param.channels == 1 ? "Mono" : "Stereo");
                         });

TEST_F(ProcessRates, ContentAbove22kHzIsCompressedLikeTheRest) {
    // 1 kHz at -10 dBFS carries the level; 30 kHz at -20 dBFS rides along. Both come out
    // reduced alike by the steady 7.5 dB (-20 dB threshold, 4:1, no knee).
    const Audio input = Tones(96000, 1.0, {{1000.0, 0.316227766}, {30000.0, 0.1}});
    std::string err;
    const Audio output = Process(input,
                                 {"--set", "Treshold=-20dB", "--set", "Ratio=4:1", "--set",
                                  "Knee=0dB", "--set", "Attack=1ms", "--set", "Decay=100ms"},
                                 &err);
    EXPECT_NE(err.find("whole band"), std::string::npos) << err;
    ASSERT_EQ(output.samples.size(), input.samples.size());
    // Half a second holds 500 cycles of 1 kHz and 15000 of 30 kHz, whole numbers, so the two
    // measurements do not disturb each other.
    const std::size_t first = 48000, last = 96000; // the steady second half
    const double      low  = Db(Amplitude(output.samples, 96000, 1000.0, first, last) /
                                Amplitude(input.samples, 96000, 1000.0, first, last));
    const double      high = Db(Amplitude(output.samples, 96000, 30000.0, first, last) /
                                Amplitude(input.samples, 96000, 30000.0, first, last));
    // The 1 kHz tone lies 10 dB over the threshold; 4:1 leaves 2.5 dB of that, hence 7.5 dB less.
    EXPECT_NEAR(low, -7.5, 0.3);
    // Measured against the low tone and more tightly than the 7.5 dB itself: what counts is that
    // one gain acts on both.
    EXPECT_NEAR(high, low, 0.05);
}

TEST_F(ProcessRates, ASteadyToneComesOutAtTheLevelItHasAt44kHz) {
    const std::vector<std::string> settings = {"--set",     "Treshold=-20dB", "--set",
                                               "Ratio=4:1", "--set",          "Knee=0dB"};
    const Audio at44 = Process(Tones(44100, 1.0, {{1000.0, 0.316227766}}), settings);
    const Audio at48 = Process(Tones(48000, 1.0, {{1000.0, 0.316227766}}), settings);
    ASSERT_EQ(at48.sampleRate, 48000);
    // Both ranges cover 0.5 s to 1.0 s, each in frames of its own rate, after the attack has
    // settled.
    const double level44 = Amplitude(at44.samples, 44100, 1000.0, 22050, 44100);
    const double level48 = Amplitude(at48.samples, 48000, 1000.0, 24000, 48000);
    EXPECT_NEAR(Db(level48 / level44), 0.0, 0.01);
}

// The time in seconds at which the gain out/in first falls `dropDb` under its value at `from`.
double GainDropTime(const Audio& input, const Audio& output, double from, double dropDb) {
    const std::size_t start  = static_cast<std::size_t>(from * input.sampleRate);
    double            before = 0.0;
    for (std::size_t i = start; i < input.samples.size(); ++i) {
        // Near a zero crossing the quotient of two tiny samples says little, and at zero it is a
        // division by zero. Before the step the tone peaks at 0.1, so samples around its crests
        // still pass.
        if (std::fabs(input.samples[i]) < 0.05f) {
            continue;
        }
        const double gain = output.samples[i] / input.samples[i];
        // Zero stands for "no reference yet"; the first usable sample from `from` on sets it.
        if (before == 0.0) {
            before = gain;
        } else if (Db(gain / before) < -dropDb) {
            return static_cast<double>(i) / input.sampleRate;
        }
    }
    // The gain never fell that far. The tests' time checks fail on this negative value.
    return -1.0;
}

TEST_F(ProcessRates, AStepIsAnsweredAtTheSameTimeAsAt44kHz) {
    // A 440 Hz tone steps from -20 dBFS to -3 dBFS at 0.5 s; threshold -24 dB, 10 ms attack.
    auto step = [](int rate) {
        Audio audio = Tones(rate, 1.0, {{440.0, 1.0}});
        for (std::size_t i = 0; i < audio.samples.size(); ++i) {
            // The step falls on frame rate / 2, which is 0.5 s at both rates. By then 440 Hz has
            // made 220 whole cycles, so the level changes at a zero crossing and adds no click.
            audio.samples[i] *= i < static_cast<std::size_t>(rate / 2) ? 0.1f : 0.7f;
        }
        return audio;
    };
    const std::vector<std::string> settings = {"--set",     "Treshold=-24dB", "--set",
                                               "Ratio=8:1", "--set",          "Attack=10ms"};
    const Audio                    in44 = step(44100), in96 = step(96000);
    const Audio                    out44 = Process(in44, settings);
    const Audio                    out96 = Process(in96, settings);
    const double                   t44   = GainDropTime(in44, out44, 0.45, 3.0);
    const double                   t96   = GainDropTime(in96, out96, 0.45, 3.0);
    // The reference is taken at 0.45 s, before the step, so a drop found earlier than 0.5 s would
    // not be the answer to the step.
    ASSERT_GT(t44, 0.5);
    // 0.2 ms is about 9 frames at 44.1 kHz and 19 at 96 kHz.
    EXPECT_NEAR(t96, t44, 0.0002) << "at 44.1 kHz " << t44 << " s, at 96 kHz " << t96 << " s";
}

// Checks the kept file rate and the message, not the samples themselves.
TEST_F(ProcessRates, TheSideChainSignalIsBandLimitedAndSaysSo) {
    std::string err;
    const Audio output =
        Process(Tones(96000, 0.5, {{1000.0, 0.5}}), {"--set", "Bypass=Envelope"}, &err);
    EXPECT_EQ(output.sampleRate, 96000);
    EXPECT_NE(err.find("band-limited"), std::string::npos) << err;
}

} // namespace
} // namespace trevo::testing
