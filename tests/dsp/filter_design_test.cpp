// The side-chain filter designs: published values, their rounding, and what each one sounds
// like, measured from its own coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dsp/filter_design.h"
#include "tests/support/biquad_response.h"
#include "tests/support/reference_coefficients.h"
#include "tests/support/same_bits.h"

namespace trevo::testing {
namespace {

// Half a unit in the seventh significant digit of `value`: agreement to 7 digits.
double SevenDigits(double value) {
    // Zero has no logarithm. A tolerance of 0 makes the comparison exact, as for b1 of the
    // published band-pass entry.
    if (value == 0.0) {
        return 0.0;
    }
    // For 649.4762 the floor of the logarithm is 2, so the last of seven digits is worth 1e-4 and
    // the tolerance is 5e-5. The factor 1.000001 leaves a little room for values right at the
    // rounding edge.
    return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(value))) - 6.0) * 1.000001;
}

TEST(FilterDesign, CutoffFrequenciesMatchThePublishedValues) {
    struct Case {
        int    index;
        double hertz;
        double fn;
    };
    const Case cases[] = {{0, 30.79311, 0.0006982565},
                          {31, 649.4762, 0.01472735},
                          {63, 2326.006, 0.05274389},
                          {95, 6784.146, 0.1538355},
                          {127, 18639.0, 0.4226530}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_NEAR(dsp::CutoffFrequencyHz(c.index), c.hertz, SevenDigits(c.hertz));
        // fn is the cutoff as a fraction of a 44100 Hz sample rate: 18639.0 / 44100 = 0.4226530.
        EXPECT_NEAR(dsp::DesignCutoffTerms(c.index).fn, c.fn, SevenDigits(c.fn));
    }
}

TEST(FilterDesign, CutoffStepsAreEqualOnTheLogOfFrequencyPlus361) {
    // Each index multiplies frequency + 361 by the 128th root of 50, about 1.031. From index 0,
    // 391.793 * 50^(31/128) - 361 gives about 649.48, the value published for index 31.
    const double step =
        std::log(dsp::CutoffFrequencyHz(1) + 361.0) - std::log(dsp::CutoffFrequencyHz(0) + 361.0);
    EXPECT_NEAR(step, std::log(50.0) / 128.0, 1e-12);
    for (int j = 1; j < 128; ++j) {
        EXPECT_NEAR(std::log(dsp::CutoffFrequencyHz(j) + 361.0) -
                        std::log(dsp::CutoffFrequencyHz(j - 1) + 361.0),
                    step, 1e-12)
            << "cutoff index " << j;
    }
}

TEST(FilterDesign, EntriesMatchThePublishedValues) {
    struct Case {
        int    type, cutoffIndex, qIndex;
        double d;
        double slots[5];
    };
    const Case cases[] = {
        {0, 0, 0, 0.1, {4.596513e-06, 9.193026e-06, 4.596513e-06, 1.915924, -0.9159426}},
        {0, 63, 49, 0.9386563, {0.02020307, 0.04040613, 0.02020307, 1.404376, -0.4851885}},
        {1, 0, 49, 0.7555307, {0.9942220, -1.988444, 0.9942220, 1.988434, -0.9884534}},
        {1, 127, 127, 155.9479, {0.05771951, -0.1154390, 0.05771951, -1.763150, -0.9940277}},
        {2, 63, 0, 0.1, {0.03213064, 0.0, -0.03213064, 1.830411, -0.9357387}},
        {3, 63, 49, 0.1886399, {0.9408218, -1.779259, 0.9408218, 1.779259, -0.8816436}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "entry (" << c.type << ", " << c.cutoffIndex << ", " << c.qIndex << ")");
        const dsp::CutoffTerms terms = dsp::DesignCutoffTerms(c.cutoffIndex);
        // Low-pass and high-pass take a Q term that also depends on the cutoff; band-pass and
        // notch take one from the Q index alone. That is why index 49 at cutoff 63 gives 0.9386563
        // for type 0 but 0.1886399 for type 3.
        const float            d =
            c.type <= 1 ? dsp::ResonantQTerm(terms, c.qIndex) : dsp::BandQTerm(c.qIndex);
        EXPECT_NEAR(d, c.d, SevenDigits(c.d));
        const dsp::CoefficientEntry e        = dsp::DesignEntry(c.type, c.cutoffIndex, c.qIndex);
        const float                 slots[5] = {e.b0, e.b1, e.b2, e.a1, e.a2};
        for (int s = 0; s < 5; ++s) {
            // The tolerance follows the size of each slot, so a b0 near 4.6e-06 is held to seven
            // digits just like an a1 near 1.9.
            EXPECT_NEAR(slots[s], c.slots[s], SevenDigits(c.slots[s])) << "slot " << s + 1;
        }
    }
}

// The table is built from these same designs; here each design against the step-by-step
// reference, every intermediate included.
TEST(FilterDesign, EveryDesignEqualsTheStepByStepReferenceBitForBit) {
    int mismatches = 0;
    for (int type = 0; type < 4; ++type) {
        for (int j = 0; j < 128; ++j) {
            // The cutoff terms do not depend on type or Q index, so one set serves the whole inner
            // loop.
            const dsp::CutoffTerms terms = dsp::DesignCutoffTerms(j);
            for (int l = 0; l < 128; ++l) {
                const ReferenceDesign       r = ReferenceDesignOf(type, j, l);
                const dsp::CoefficientEntry e = dsp::DesignEntry(type, j, l);
                const float d    = type <= 1 ? dsp::ResonantQTerm(terms, l) : dsp::BandQTerm(l);
                // Comparing the intermediates as well catches a deviation that the rounding of the
                // final slots would hide.
                const bool  same = SameBits(terms.fn, r.fn) && SameBits(terms.w0, r.w0) &&
                                  SameBits(terms.sinW0, r.sinW0) &&
                                  SameBits(terms.cosW0, r.cosW0) && SameBits(d, r.d) &&
                                  SameBits(e.b0, r.slots[0]) && SameBits(e.b1, r.slots[1]) &&
                                  SameBits(e.b2, r.slots[2]) && SameBits(e.a1, r.slots[3]) &&
                                  SameBits(e.a2, r.slots[4]);
                if (!same && ++mismatches <= 5) {
                    ADD_FAILURE() << "entry (" << type << ", " << j << ", " << l << ")";
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The fourth power inside the Q terms is formed without a general power function; rounded to
// single, every Q term is the one the C library's std::pow gives, at every cutoff and Q index.
TEST(FilterDesign, EveryQTermEqualsTheOneFormedWithTheLibrarysPower) {
    int mismatches = 0;
    for (int j = 0; j < 128; ++j) {
        const dsp::CutoffTerms terms = dsp::DesignCutoffTerms(j);
        // top is the part of the power's base that depends on the cutoff, and l *
        // 0.007874015748031496 runs from 0 to 1. At cutoff 0 top is about 0.6557, so l = 127 gives
        // 0.6557^4 * 160 + 0.1, about 29.68.
        const double           top =
            (static_cast<double>(terms.fn) * 2.3210525512695312 + 1.9) * 0.3448275862068966;
        for (int l = 0; l < 128; ++l) {
            // The whole expression stays in double and is rounded once, by the cast; rounding
            // earlier could change the last bit. The offset is the float 0.1f written out as a
            // double, whereas the band formula below adds the double 0.1, so the two constants are
            // not interchangeable.
            const float viaPow = static_cast<float>(
                std::pow(top * l * 0.007874015748031496, 4.0) * 160.0 + 0.10000000149011612);
            if (!SameBits(dsp::ResonantQTerm(terms, l), viaPow) && ++mismatches <= 5) {
                ADD_FAILURE() << "low/high-pass Q term (" << j << ", " << l << ")";
            }
        }
    }
    // There is no cutoff loop, because this term depends on the Q index alone.
    for (int l = 0; l < 128; ++l) {
        const float viaPow =
            static_cast<float>(std::pow(l * 0.007874015748031496, 4.0) * 4.0 + 0.1);
        if (!SameBits(dsp::BandQTerm(l), viaPow) && ++mismatches <= 5) {
            ADD_FAILURE() << "band Q term " << l;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(FilterDesign, QIndexZeroIsTheSmallestQTermAtEveryCutoff) {
    for (int j = 0; j < 128; ++j) {
        const dsp::CutoffTerms terms = dsp::DesignCutoffTerms(j);
        // At index 0 the fourth power vanishes and only the offset remains, which rounds to 0.1f
        // whatever the cutoff.
        EXPECT_EQ(dsp::ResonantQTerm(terms, 0), 0.1f) << "cutoff index " << j;
    }
    EXPECT_EQ(dsp::BandQTerm(0), 0.1f);
    EXPECT_FLOAT_EQ(dsp::BandQTerm(127), 4.1f);
    // The top of the low/high-pass Q range grows with the cutoff.
    EXPECT_NEAR(dsp::ResonantQTerm(dsp::DesignCutoffTerms(0), 127), 29.68, 0.005);
    // At the highest cutoff the base is about 0.9934, and 0.9934^4 * 160 + 0.1 gives about 155.95,
    // five times the top value at cutoff 0.
    EXPECT_NEAR(dsp::ResonantQTerm(dsp::DesignCutoffTerms(127), 127), 155.95, 0.005);
}

// Designs away from the lowest cutoffs, where float coefficients hold the analytic response
// to about 1e-5.
struct ResponseCase {
    int cutoffIndex;
    int qIndex;
};
// At cutoff index 0 the denominator at DC, 1 - a1 - a2, is only about 1.8e-5. Float rounding of a1
// and a2 is then a visible share of it, so cases that low would need far wider tolerances.
const ResponseCase kResponseCases[] = {{31, 0},  {40, 49},   {63, 30}, {63, 90},
                                       {95, 49}, {110, 127}, {120, 10}};

TEST(FilterDesign, LowPassPassesDcBlocksNyquistAndPeaksAtItsQAtTheCutoff) {
    for (const ResponseCase& c : kResponseCases) {
        SCOPED_TRACE(::testing::Message() << "cutoff " << c.cutoffIndex << " Q " << c.qIndex);
        const dsp::CoefficientEntry e = dsp::DesignEntry(dsp::LowPass, c.cutoffIndex, c.qIndex);
        const ReferenceDesign       r = ReferenceDesignOf(dsp::LowPass, c.cutoffIndex, c.qIndex);
        // Frequencies are passed as fractions of the sample rate, so 0.0 is DC and 0.5 is Nyquist.
        EXPECT_NEAR(MagnitudeAt(e, 0.0), 1.0, 1e-5);
        EXPECT_EQ(MagnitudeAt(e, 0.5), 0.0); // b0 - b1 + b2 is exactly 0
        // d stands in the place of 2Q, and the gain at the cutoff is Q.
        EXPECT_NEAR(MagnitudeAt(e, r.fn) / (r.d * 0.5), 1.0, 1e-4);
    }
}

TEST(FilterDesign, HighPassBlocksDcPassesNyquistAndPeaksAtItsQAtTheCutoff) {
    for (const ResponseCase& c : kResponseCases) {
        SCOPED_TRACE(::testing::Message() << "cutoff " << c.cutoffIndex << " Q " << c.qIndex);
        const dsp::CoefficientEntry e = dsp::DesignEntry(dsp::HighPass, c.cutoffIndex, c.qIndex);
        const ReferenceDesign       r = ReferenceDesignOf(dsp::HighPass, c.cutoffIndex, c.qIndex);
        // Exactly zero, because b1 is exactly -2 * b0 and b0 + b1 + b2 cancels without a rounding
        // error.
        EXPECT_EQ(MagnitudeAt(e, 0.0), 0.0);
        EXPECT_NEAR(MagnitudeAt(e, 0.5), 1.0, 1e-5);
        EXPECT_NEAR(MagnitudeAt(e, r.fn) / (r.d * 0.5), 1.0, 1e-4);
    }
}

TEST(FilterDesign, LowPassIsMinus3dBAtItsCutoffWhereItsQIsOneOverRootTwo) {
    // F Cut 95 (6784 Hz) with F Q 49 gives d = 1.401, close to 2Q = sqrt 2.
    const dsp::CoefficientEntry e = dsp::DesignEntry(dsp::LowPass, 95, 49);
    // The gain at the cutoff is d / 2 = 0.7005, or -3.09 dB, which the tolerance of 0.1 dB around
    // -3.01 still admits.
    EXPECT_NEAR(Decibels(MagnitudeAtHz(e, dsp::CutoffFrequencyHz(95))), -3.01, 0.1);
    // One octave up, an analogue second-order filter with this Q would be down about 12.3 dB. The
    // zeros at Nyquist pull the digital one lower still, so -12 is a loose bound.
    EXPECT_LT(Decibels(MagnitudeAtHz(e, 2.0 * dsp::CutoffFrequencyHz(95))), -12.0);
}

TEST(FilterDesign, BandPassPeaksAt0dBOnItsCentreAndBlocksBothEnds) {
    for (const ResponseCase& c : kResponseCases) {
        SCOPED_TRACE(::testing::Message() << "cutoff " << c.cutoffIndex << " Q " << c.qIndex);
        const dsp::CoefficientEntry e = dsp::DesignEntry(dsp::BandPass, c.cutoffIndex, c.qIndex);
        const ReferenceDesign       r = ReferenceDesignOf(dsp::BandPass, c.cutoffIndex, c.qIndex);
        EXPECT_NEAR(MagnitudeAt(e, r.fn), 1.0, 1e-5);
        // A gain of 1 at the centre does not yet prove a peak, so points 10% to either side must
        // lie below it.
        EXPECT_LT(MagnitudeAt(e, r.fn * 0.9), MagnitudeAt(e, r.fn));
        EXPECT_LT(MagnitudeAt(e, r.fn * 1.1), MagnitudeAt(e, r.fn));
        EXPECT_EQ(MagnitudeAt(e, 0.0), 0.0);
        EXPECT_NEAR(MagnitudeAt(e, 0.5), 0.0, 1e-6);
    }
}

TEST(FilterDesign, NotchRemovesItsCentreAndPassesBothEnds) {
    for (const ResponseCase& c : kResponseCases) {
        SCOPED_TRACE(::testing::Message() << "cutoff " << c.cutoffIndex << " Q " << c.qIndex);
        const dsp::CoefficientEntry e = dsp::DesignEntry(dsp::Notch, c.cutoffIndex, c.qIndex);
        const ReferenceDesign       r = ReferenceDesignOf(dsp::Notch, c.cutoffIndex, c.qIndex);
        // The bound is small but not zero, since rounding the coefficients to float can move the
        // null slightly away from fn.
        EXPECT_LT(MagnitudeAt(e, r.fn), 1e-4);
        EXPECT_NEAR(MagnitudeAt(e, 0.0), 1.0, 1e-4);
        EXPECT_NEAR(MagnitudeAt(e, 0.5), 1.0, 1e-4);
    }
}

// A higher Q index sharpens the low-pass resonance but widens the band-pass.
TEST(FilterDesign, RaisingTheQIndexSharpensLowPassAndWidensBandPass) {
    const int   j      = 63;
    const float fn     = dsp::DesignCutoffTerms(j).fn;
    double      lastLp = 0.0;
    double      lastBp = 0.0;
    // Eight indices, 0 to 112. The early steps are tiny, as the fourth power keeps the band Q term
    // at about 0.101 for index 16 against 0.1 for index 0, yet the gain must still rise strictly.
    for (int l = 0; l < 128; l += 16) {
        const double lp = MagnitudeAt(dsp::DesignEntry(dsp::LowPass, j, l), fn);
        // Measured at half the centre frequency, because the gain at the centre is 1 for every Q
        // index. A rising gain out on the skirt is what shows the band getting wider.
        const double bp = MagnitudeAt(dsp::DesignEntry(dsp::BandPass, j, l), fn * 0.5);
        EXPECT_GT(lp, lastLp) << "Q index " << l;
        EXPECT_GT(bp, lastBp) << "Q index " << l;
        lastLp = lp;
        lastBp = bp;
    }
}

} // namespace
} // namespace trevo::testing
