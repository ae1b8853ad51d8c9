// The one rule for the gain a host measures: louder input channel against the same output
// channel, quiet and non-finite frames passed over, the makeup gain taken out.
#include "host/gain_meter.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace trevo::testing {
namespace {

// The cases below feed these in as bad samples; infinity is also what an empty meter returns as
// its smallest gain.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each case works out to an exact power of two or zero, so the gains are compared without a
// tolerance. For "right louder" the input peak is 0.5 × 32768 = 16384 and the right output is
// 4096, so the gain is 0.25; the left channel would have given 10.
TEST(GainMeter, MeasuresTheLouderInputChannelAgainstTheSameOutputChannel) {
    const struct {
        const char*        name;
        std::vector<float> input;  // interleaved stereo, full scale 1.0
        std::vector<float> output; // interleaved stereo, full scale 32768
        double             gain;
    } cases[] = {
        {"left louder", {0.5f, 0.1f}, {8192.0f, 32768.0f}, 0.5},
        {"right louder", {-0.1f, -0.5f}, {32768.0f, -4096.0f}, 0.25},
        {"smallest of frames", {0.5f, 0.0f, 0.5f, 0.0f}, {16384.0f, 0.0f, 4096.0f, 0.0f}, 0.25},
        {"quiet input passed over", {1e-9f, 0.0f, 0.5f, 0.0f}, {0.0f, 0.0f, 16384.0f, 0.0f}, 1.0},
        {"non-finite input passed over",
         {kInf, 0.0f, kNaN, 0.0f, 0.5f, 0.0f},
         {0.0f, 0.0f, 0.0f, 0.0f, 8192.0f, 0.0f},
         0.5},
        {"non-finite output passed over",
         {0.5f, 0.0f, 0.5f, 0.0f},
         {kNaN, 0.0f, 8192.0f, 0.0f},
         0.5},
        {"a silenced output is gain 0", {0.5f, 0.0f}, {0.0f, 0.0f}, 0.0},
    };
    for (const auto& c : cases) {
        // The meter keeps the smallest gain it has seen, so each case needs a fresh one.
        host::GainMeter meter(1.0f, 32768.0f);
        // Add counts frames, not samples, hence the size divided by the two channels.
        meter.Add(c.input.data(), c.output.data(), c.input.size() / 2, 2);
        EXPECT_EQ(meter.SmallestGain(), c.gain) << c.name;
    }
}

// The two samples are two mono frames with gains 0.5 and 1.0, so the smallest is 0.5. Read as one
// stereo frame, the louder second sample would give 1.0 instead. Infinity stands for nothing
// measured, and Reset must bring it back.
TEST(GainMeter, MonoFramesAndResetStartAfresh) {
    const float     input[]  = {0.25f, -0.5f};
    const float     output[] = {0.125f, -0.5f};
    host::GainMeter meter(1.0f, 1.0f);
    EXPECT_EQ(meter.SmallestGain(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(meter.LargestReductionDb(0.0), 0.0) << "nothing measured, nothing reduced";
    meter.Add(input, output, 2, 1);
    EXPECT_EQ(meter.SmallestGain(), 0.5);
    EXPECT_NEAR(meter.LargestReductionDb(0.0), 6.0206, 1e-4);
    EXPECT_NEAR(meter.LargestReductionDb(6.0), 12.0206, 1e-4) << "the makeup gain comes out";
    meter.Reset();
    EXPECT_EQ(meter.SmallestGain(), std::numeric_limits<double>::infinity());
}

// Add passes over spans that cannot lower the smallest gain; it must answer exactly what the
// frame-by-frame rule answers, for gains a rounding away from the smallest one and for the
// frames the rule passes over.
TEST(GainMeter, SpansGiveWhatFrameByFrameGives) {
    // The seed is fixed so that a failing span fails again on the next run.
    std::mt19937                          random(7);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    std::uniform_int_distribution<int>    nudge(-3, 3);
    // Four of the 41 values pick a special sample in the switch below, about one sample in ten.
    std::uniform_int_distribution<int>    kind(0, 40);
    for (const int channels : {1, 2}) {
        // Both meters live through all 400 spans, so each span meets a smallest gain left by the
        // earlier ones.
        host::GainMeter spans(1.0f, 32768.0f);
        host::GainMeter frames(1.0f, 32768.0f);
        float           gain = 1.0f;
        for (int span = 0; span < 400; ++span) {
            // Lengths run from 1 to 253 frames in steps of 7, which gives every remainder modulo
            // 8, so no tidy block length is favoured.
            const std::size_t  count = 1 + static_cast<std::size_t>(span % 37) * 7;
            std::vector<float> input(count * static_cast<std::size_t>(channels));
            std::vector<float> output(input.size());
            if (span % 5 == 0) {
                gain *= 0.999f; // now and then a new smallest gain, else ties to within ulps
            }
            for (std::size_t i = 0; i < input.size(); ++i) {
                input[i]   = level(random);
                float step = gain;
                // Moves the gain by up to three neighbouring floats: n = -2 takes two steps down,
                // n = 3 takes three up. The gain stays between about 0.92 and 1, so neither
                // target, 0 or 2, is ever reached.
                for (int n = nudge(random); n != 0; n += n > 0 ? -1 : 1) {
                    step = std::nextafter(step, n > 0 ? 2.0f : 0.0f);
                }
                output[i] = input[i] * 32768.0f * step;
                // This runs after the output is computed, so an overwritten input no longer
                // matches its output.
                switch (kind(random)) {
                case 0:
                    input[i] = kNaN;
                    break;
                case 1:
                    output[i] = kInf;
                    break;
                case 2:
                    // Zero output would read as gain 0 if an input this quiet were measured.
                    input[i]  = 1e-12f;
                    output[i] = 0.0f;
                    break;
                // The value is below the smallest normal float, about 1.2e-38, yet is not zero.
                case 3:
                    output[i] = 1e-40f;
                    break; // a subnormal output
                default:
                    break;
                }
            }
            spans.Add(input.data(), output.data(), count, channels);
            for (std::size_t f = 0; f < count; ++f) {
                if (channels == 2) {
                    frames.AddStereo(input[2 * f], input[2 * f + 1], output[2 * f],
                                     output[2 * f + 1]);
                } else {
                    frames.AddMono(input[f], output[f]);
                }
            }
            // Equality is exact, and the first mismatch ends the test, since the meters carry
            // their state into the next span.
            ASSERT_EQ(spans.SmallestGain(), frames.SmallestGain())
                << channels << " channels, span " << span;
        }
    }
}

// The reduction is the makeup gain minus the measured gain in dB, held at 0 from below. A gain of
// 2 with no makeup would be -6.02 dB and gives 0; a gain of 1 under 6 dB of makeup gives 6.
// Infinity, the unmeasured gain, counts as no reduction, while a silenced output is an infinite
// one.
TEST(GainReduction, IsNeverNegative) {
    EXPECT_EQ(host::GainReductionDb(2.0, 0.0), 0.0) << "a gain above the makeup is no reduction";
    EXPECT_NEAR(host::GainReductionDb(1.0, 6.0), 6.0, 1e-12);
    EXPECT_EQ(host::GainReductionDb(std::numeric_limits<double>::infinity(), 6.0), 0.0);
    EXPECT_EQ(host::GainReductionDb(0.0, 0.0), std::numeric_limits<double>::infinity());
}

} // namespace
} // namespace trevo::testing
