// The static gain law on single envelopes: floor, knee edges, segments, 1:1 and the hard knee.
#include "dsp/gain_computer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "dsp/coefficient_table.h"
#include "params/update_parameters.h"
#include "tests/support/reference_laws.h"

namespace trevo::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The law's working values for raw "Treshold", "Ratio", "Knee" and "Gain", from the reference.
ReferenceWorkingValues ValuesFor(int threshold, int ratio, int knee, int gain) {
    ReferenceWorkingValues values;
    // The ten raw values go by position: filter type, cutoff, Q, threshold, ratio, knee, attack,
    // decay, gain, bypass. Type 4 is Passthrough, and only the four parameters of the gain law
    // vary between calls.
    ReferenceUpdate({4, 0, 0, threshold, ratio, knee, 400, 2000, gain, 1}, values);
    return values;
}

// The initialiser is positional, so its order must follow the member order of GainLaw; two swapped
// numbers would still compile and give a wrong law.
dsp::GainLaw LawOf(const ReferenceWorkingValues& v) {
    return {v.slope, v.thresholdLevel, v.inverseThreshold, v.kneeWidth, v.kneeFloor, v.kneeA,
            v.kneeB, v.kneeC,          v.makeupGain};
}

double Below(double value) {
    return std::nextafter(value, 0.0);
}

TEST(GainComputer, AnEnvelopeBelowTheFloorIsRaisedToItAndGetsTheMakeupGain) {
    const dsp::GainLaw law = LawOf(ValuesFor(0, 240, 200, 6));
    // A NaN has to end up at the floor too, although a plain envelope < 1e-6 is false for it.
    for (double start : {5e-7, Below(1e-6), 0.0, -0.0, -1.0, -HUGE_VAL, kNaN}) {
        SCOPED_TRACE(start);
        double envelope = start;
        EXPECT_EQ(dsp::ComputeGain(envelope, law), static_cast<double>(law.makeupGain));
        EXPECT_EQ(envelope, 1e-6);
    }
}

TEST(GainComputer, AnEnvelopeOfExactlyTheFloorStaysAndGoesOnToTheKnee) {
    // -64 dB with a 20-neper knee: the knee starts far below 1e-6, so the floor compresses.
    const ReferenceWorkingValues values           = ValuesFor(0, 240, 200, 6);
    const dsp::GainLaw           law              = LawOf(values);
    double                       envelope         = 1e-6;
    double                       expectedEnvelope = 1e-6;
    const double                 gain             = dsp::ComputeGain(envelope, law);
    EXPECT_EQ(envelope, 1e-6);
    EXPECT_EQ(gain, ReferenceGain(expectedEnvelope, values));
    // Had the floor value taken the path below the knee, the gain would be the make-up gain
    // itself; being over 1% lower shows that it went on into the knee.
    EXPECT_LT(gain, 0.99 * law.makeupGain);
}

TEST(GainComputer, AnEnvelopeAtTheKneesLowerEdgeGoesThroughTheKneeAndGetsTheMakeupGain) {
    for (int threshold : {0, 40, 128}) {
        for (int knee : {1, 60, 200}) {
            SCOPED_TRACE(::testing::Message() << "Treshold " << threshold << ", Knee " << knee);
            dsp::GainLaw law  = LawOf(ValuesFor(threshold, 15, knee, 12));
            const double edge = law.thresholdLevel * law.kneeFloor;
            // Treshold 0 is -64 dB, a level of about 6.3e-4, and a 6-neper knee starts at e^-6 of
            // that, about 1.6e-6, just above the floor. With 20 nepers the edge is near 2e-9 even
            // at 0 dB, so that knee is skipped for each threshold.
            if (edge < 1e-6) {
                continue; // the floor comes first there
            }
            const double makeup = law.makeupGain;

            double atEdge = edge;
            EXPECT_NEAR(dsp::ComputeGain(atEdge, law), makeup, 1e-12 * makeup);
            EXPECT_EQ(atEdge, edge);
            double justBelow = Below(edge);
            EXPECT_EQ(dsp::ComputeGain(justBelow, law), makeup);

            // A parabola lifted by one neper shows which side of the edge evaluates it.
            law.kneeC += 1.0;
            atEdge    = edge;
            justBelow = Below(edge);
            EXPECT_NEAR(dsp::ComputeGain(atEdge, law), makeup * std::exp(1.0), 1e-9 * makeup);
            EXPECT_EQ(dsp::ComputeGain(justBelow, law), makeup);
        }
    }
}

TEST(GainComputer, AnEnvelopeWhoseDistanceFromTheThresholdIsExactlyTheKneeWidthTakesTheSlope) {
    // 0 dB threshold, ratio 2.5:1, knee 6 nepers: find an envelope with ln(E) exactly 6.
    const ReferenceWorkingValues values = ValuesFor(128, 15, 60, 0);
    ASSERT_EQ(values.kneeWidth, 6.0);
    // exp(6) need not have a logarithm of exactly 6, so the search walks down, then up, one double
    // at a time. Near 403 neighbouring envelopes differ by about 1.4e-16 in ln, while doubles near
    // 6 lie 8.9e-16 apart, so several envelopes share the logarithm 6 and the last loop goes to
    // the lowest of them.
    double atWidth = std::exp(6.0);
    while (std::log(atWidth) > 6.0) {
        atWidth = Below(atWidth);
    }
    while (std::log(atWidth) < 6.0) {
        atWidth = std::nextafter(atWidth, HUGE_VAL);
    }
    ASSERT_EQ(std::log(atWidth), 6.0);
    while (std::log(Below(atWidth)) == 6.0) {
        atWidth = Below(atWidth); // the smallest envelope at x = 6, so the one below is inside
    }
    double previous = Below(atWidth);
    ASSERT_LT(std::log(previous), 6.0);

    // A knee parabola of y = 0 would give T * M / E: unmistakable next to the slope's value.
    dsp::GainLaw law = LawOf(values);
    // Only the law under test loses its parabola; values keeps the real one for the reference.
    law.kneeA = law.kneeB = law.kneeC = 0.0;
    double envelope                   = atWidth;
    double expectedEnvelope           = atWidth;
    EXPECT_EQ(dsp::ComputeGain(envelope, law), ReferenceGain(expectedEnvelope, values));
    // Guards the previous check: if both formulas gave the same number here, it could not tell the
    // branches apart.
    EXPECT_NE(dsp::ComputeGain(envelope, law), law.thresholdLevel * (law.makeupGain / atWidth));
    // One double below the width the zeroed parabola is in force, and exp(0) leaves T * (M / E).
    // The brackets matter, since exact equality needs the same rounding order.
    EXPECT_EQ(dsp::ComputeGain(previous, law), law.thresholdLevel * (law.makeupGain / previous));
}

TEST(GainComputer, ARatioOfOneToOneGivesTheMakeupGainAtEveryEnvelope) {
    for (int threshold : {0, 88, 128}) {
        for (int knee : {0, 60, 200}) {
            SCOPED_TRACE(::testing::Message() << "Treshold " << threshold << ", Knee " << knee);
            const dsp::GainLaw law    = LawOf(ValuesFor(threshold, 0, knee, 20));
            const double       makeup = law.makeupGain;
            // With a slope of 1 the exponent s - 1 is 0, so no segment may change the gain. Steps
            // of 1.37 spread 59 envelopes evenly in ln, from the floor to below 100.
            for (double envelope = 1e-6; envelope < 100.0; envelope *= 1.37) {
                double e = envelope;
                EXPECT_NEAR(dsp::ComputeGain(e, law), makeup, 1e-12 * makeup) << envelope;
            }
        }
    }
}

TEST(GainComputer, AZeroWidthKneeIsHardAndNeverEvaluatesTheParabola) {
    for (int threshold : {0, 100, 128}) {
        SCOPED_TRACE(::testing::Message() << "Treshold " << threshold);
        dsp::GainLaw law = LawOf(ValuesFor(threshold, 90, 0, 3));
        ASSERT_EQ(law.kneeWidth, 0.0);
        law.kneeA          = kNaN; // never computed for a zero width
        const double T     = law.thresholdLevel;
        const double M     = law.makeupGain;
        double       below = Below(T);
        // A NaN survives the arithmetic and fails these comparisons, so a single use of the
        // parabola shows up.
        EXPECT_EQ(dsp::ComputeGain(below, law), M);
        for (double envelope : {T, T * 1.0000001, T * 2.0, T * 1000.0}) {
            double       e        = envelope;
            // On the line above the threshold, E = T gives a power of 1 and thus M; with s = 0.4,
            // for example, E = 2T would give 2^-0.6, about 0.66 of M.
            const double expected = M * std::pow(envelope / T, law.slope - 1.0);
            EXPECT_NEAR(dsp::ComputeGain(e, law), expected, 1e-12 * expected) << envelope;
        }
    }
}

TEST(GainComputer, TheKneeJoinsBothLinesWithoutACorner) {
    // The machine's own update computes the parabola; the gain must be continuous at both
    // edges, with the slope of ln(gain) over ln(envelope) going from 0 to s - 1.
    static dsp::CoefficientTable table{};
    for (int ratio : {5, 15, 240}) {
        for (int knee : {10, 60, 200}) {
            SCOPED_TRACE(::testing::Message() << "Ratio " << ratio << ", Knee " << knee);
            dsp::CompressorSettings settings{};
            dsp::FilterState        state{};
            ParameterBlock          block = {4,
                                             0,
                                             0,
                                             128,
                                             static_cast<std::uint8_t>(ratio),
                                             static_cast<std::uint8_t>(knee),
                                             400,
                                             2000,
                                             0,
                                             1};
            params::UpdateParameters(block, table, settings, state);
            const dsp::GainLaw& law     = settings.law;
            // Raw 128 is a 0 dB threshold with T = 1, so the ln of the envelope is already the
            // distance from the threshold and the knee's edges lie at -k and k.
            auto                logGain = [&](double lnEnvelope) {
                double envelope = std::exp(lnEnvelope);
                return std::log(dsp::ComputeGain(envelope, law));
            };
            const double k = law.kneeWidth;
            const double h = 1e-6;
            for (double edge : {-k, k}) {
                const double expectedSlope = edge < 0 ? 0.0 : law.slope - 1.0;
                EXPECT_NEAR(logGain(edge - h), logGain(edge + h), 1e-5);
                // Each one-sided slope uses two points on the same side of the edge, so a corner
                // cannot be averaged away. On the knee side the slope of the parabola changes by
                // at most about 1e-6 over 2h, far inside the 1e-4 tolerance.
                EXPECT_NEAR((logGain(edge - h) - logGain(edge - 2 * h)) / h, expectedSlope, 1e-4);
                EXPECT_NEAR((logGain(edge + 2 * h) - logGain(edge + h)) / h, expectedSlope, 1e-4);
            }
        }
    }
}

TEST(GainComputer, InAndAboveTheKneeTheGainMatchesTheReferenceBitForBit) {
    const unsigned seed = 20261222;
    std::printf("GainComputer seed %u\n", seed);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937                       random(seed);
    std::uniform_int_distribution<int> threshold(0, 128), ratio(0, 240), knee(0, 200), gain(0, 127);
    // Drawn evenly in ln from below the floor up to 40, so small envelopes are tried as often as
    // large ones and some trials start under 1e-6.
    std::uniform_real_distribution<double> lnEnvelope(std::log(1e-7), std::log(40.0));
    for (int trial = 0; trial < 2000; ++trial) {
        const ReferenceWorkingValues values =
            ValuesFor(threshold(random), ratio(random), knee(random), gain(random));
        const dsp::GainLaw law      = LawOf(values);
        const double       start    = std::exp(lnEnvelope(random));
        double             envelope = start;
        double             expected = start;
        const double       g        = dsp::ComputeGain(envelope, law);
        ASSERT_EQ(g, ReferenceGain(expected, values)) << "trial " << trial << ", E " << start;
        ASSERT_EQ(envelope, expected);
    }
}

} // namespace
} // namespace trevo::testing
