// The peak detector on single frames: level, tie and not-a-number rules, attack and decay.
#include "dsp/detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace trevo::testing {
namespace {

// Feeds hand-picked frames and levels to the detector functions and checks the results against
// values worked out beforehand. The level functions turn a frame of 16-bit-scaled samples into a
// double, and UpdateEnvelope moves a caller-owned envelope towards that level by one frame.
// DecayEnvelope covers a run of silent frames in one call and is held against the same number of
// single updates. Comparisons are exact where the arithmetic is exact in binary, and relative to
// the value elsewhere.
constexpr float kNaN      = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct LevelCase {
    const char* name;
    float       left;
    float       right;
    double      expected; // NaN: the level is not a number
};

TEST(Detector, StereoLevelIsTheLargerMagnitudeAtFullScaleOne) {
    // Dividing by 32768 only shifts the exponent, so the expected values are exact: -2000 gives
    // 0.06103515625, and 2^-149 gives 2^-164, which a float could not hold.
    const LevelCase cases[] = {
        {"right louder", 1000.0f, -2000.0f, 2000.0 / 32768.0},
        {"left louder", -3000.0f, 20.0f, 3000.0 / 32768.0},
        {"full scale", -32768.0f, 0.0f, 1.0},
        {"above full scale", 0.0f, 65536.0f, 2.0},
        {"equal magnitudes", 3.0f, -3.0f, 3.0 / 32768.0},
        {"silence", 0.0f, -0.0f, 0.0},
        {"left not a number is taken", kNaN, 5.0f, std::nan("")},
        {"right not a number is passed over", 5.0f, kNaN, 5.0 / 32768.0},
        {"both not a number", kNaN, -kNaN, std::nan("")},
        {"infinite right", 1.0f, -kInfinity, HUGE_VAL},
        // The scale is applied in double precision: a subnormal sample keeps its bits.
        {"smallest subnormal", std::ldexp(1.0f, -149), 0.0f, std::ldexp(1.0, -164)},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double level = dsp::DetectorLevel({c.left, c.right});
        // A NaN is unequal even to itself, so these cases need isnan instead of an equality check.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(level)) << level;
        } else {
            EXPECT_EQ(level, c.expected);
        }
    }
}

TEST(Detector, MonoLevelReadsTheLeftHalfOnly) {
    // The right halves, 30000 and NaN, would show in the result if they were read.
    EXPECT_EQ(dsp::DetectorLevelMono({-1000.0f, 30000.0f}), 1000.0 / 32768.0);
    EXPECT_EQ(dsp::DetectorLevelMono({32768.0f, kNaN}), 1.0);
    EXPECT_TRUE(std::isnan(dsp::DetectorLevelMono({kNaN, 0.0f})));
}

TEST(Detector, AFullScaleFrameOnASilentEnvelopeRaisesItByTheAttackCoefficient) {
    const dsp::Ballistics ballistics = {0.0016992349, 0.00034007821};
    double                envelope   = 0.0;
    dsp::UpdateEnvelope(envelope, dsp::DetectorLevel({32768.0f, 0.0f}), ballistics);
    // From zero the step is (1 - 0) * attack, so the envelope must equal the coefficient exactly.
    EXPECT_EQ(envelope, ballistics.attackCoefficient);
}

struct EnvelopeCase {
    const char* name;
    double      envelope;
    double      level;
    double      expected; // chosen so that every step is exact in binary
};

TEST(Detector, TheEnvelopeRisesByTheAttackAndFallsOrHoldsByTheDecay) {
    const dsp::Ballistics ballistics = {0.25, 0.5};
    // Each step adds the gap times a coefficient: 0.5 + (1.0 - 0.5) * 0.25 = 0.625 when rising,
    // and 0.5 + (0.25 - 0.5) * 0.5 = 0.375 when falling.
    const EnvelopeCase    cases[]    = {
              {"rising closes a quarter of the gap", 0.5, 1.0, 0.625},
              {"falling closes half of the gap", 0.5, 0.25, 0.375},
              {"a level equal to the envelope holds it", 0.5, 0.5, 0.5},
              {"silence halves it", 0.75, 0.0, 0.375},
    };
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        double envelope = c.envelope;
        dsp::UpdateEnvelope(envelope, c.level, ballistics);
        EXPECT_EQ(envelope, c.expected);
    }
    // A NaN level is not filtered out: it goes into the envelope, and the envelope becomes NaN as
    // well.
    double envelope = 0.5;
    dsp::UpdateEnvelope(envelope, std::nan(""), ballistics);
    EXPECT_TRUE(std::isnan(envelope));
}

TEST(Detector, ASilentFrameMultipliesTheEnvelopeByOneMinusTheDecay) {
    const dsp::Ballistics ballistics = {0.49352084, 4.5350446e-5};
    for (double start : {1.0, 0.3, 1e-6, 7e-300}) {
        double envelope = start;
        dsp::UpdateEnvelope(envelope, 0.0, ballistics);
        const double expected = start * (1.0 - ballistics.decayCoefficient);
        // The tolerance scales with the start value and is about two double rounding steps, so
        // 7e-300 is checked as strictly as 1.0.
        EXPECT_NEAR(envelope, expected, 4e-16 * start) << start;
    }
}

TEST(Detector, DecayOverNoFramesLeavesTheEnvelopeUnchanged) {
    const dsp::Ballistics ballistics = {0.1, 0.01};
    // The subnormal 3e-320 must come back with the same value too, so it may not be flushed to
    // zero.
    for (double start : {1.0, 0.123456789, 0.0, 3e-320}) {
        double envelope = start;
        dsp::DecayEnvelope(envelope, 0, ballistics);
        EXPECT_EQ(envelope, start);
    }
}

TEST(Detector, DecayOverNFramesEqualsNSilentUpdates) {
    for (double decay : {0.49352084, 0.00034007821, 4.5350446e-5}) {
        const dsp::Ballistics ballistics = {0.5, decay};
        for (int frames : {1, 2, 17, 255, 256}) {
            double decayed = 0.8;
            dsp::DecayEnvelope(decayed, frames, ballistics);
            double stepped = 0.8;
            for (int i = 0; i < frames; ++i) {
                dsp::UpdateEnvelope(stepped, 0.0, ballistics);
            }
            // The bound is relative because the results differ widely in size: 256 frames at
            // 0.49352084 leave about 2e-76 of the initial 0.8, while 0.00034007821 leaves about
            // 0.733.
            EXPECT_NEAR(decayed, stepped, 1e-13 * stepped) << "decay " << decay << ", " << frames;
        }
    }
}

} // namespace
} // namespace trevo::testing
