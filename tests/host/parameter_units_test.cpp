// The physical meaning of raw values, as the host tools show it: the figures users read.
#include "host/filter_response.h"
#include "host/parameter_sentences.h"
#include "host/parameter_units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace trevo::testing {
namespace {

using host::Parameter;

// The raw settings the text tests start from. They are a full set because one parameter's line can
// need another: the Q line names the frequency that the cutoff gives.
host::RawValues Defaults() {
    host::RawValues values;
    values[Parameter::FilterType]   = 1;
    values[Parameter::FilterCutoff] = 41; // 1011 Hz
    values[Parameter::FilterQ]      = 49;
    values[Parameter::Threshold]    = 88;
    values[Parameter::Ratio]        = 30;
    values[Parameter::Knee]         = 60;
    values[Parameter::Attack]       = 400;
    values[Parameter::Decay]        = 2000;
    values[Parameter::Gain]         = 6;
    values[Parameter::Bypass]       = 1;
    return values;
}

// The laws behind the figures: times count tenths of a millisecond (400 is 40 ms), and a time
// constant is a third of the 95 % time, since 1 - e^-3 is about 0.95. The threshold climbs from
// -64 dB in half dB steps (88 / 2 - 64 = -20), and the ratio is 1 + raw / 10.
TEST(ParameterUnits, FiguresOfRawValues) {
    EXPECT_NEAR(host::KneeWidthDb(60), 104.2, 0.05);
    EXPECT_NEAR(host::KneeWidthDb(3), 5.2, 0.05);
    EXPECT_NEAR(host::KneeWidthDb(10), 17.4, 0.05);
    // Compared exactly, as zero width is what makes the knee a hard one.
    EXPECT_EQ(host::KneeWidthDb(0), 0.0);
    EXPECT_NEAR(host::Time95Ms(400), 40.0, 1e-9);
    EXPECT_NEAR(host::TimeConstantMs(400), 40.0 / 3.0, 1e-9);
    EXPECT_NEAR(host::Time95Ms(20), 2.0, 1e-9);
    EXPECT_NEAR(host::TimeConstantMs(20), 0.6667, 1e-4);
    EXPECT_NEAR(host::ThresholdDbfs(88), -20.0, 1e-6);
    EXPECT_NEAR(host::ThresholdDbfs(0), -64.0, 1e-6);
    EXPECT_NEAR(host::RatioToOne(30), 4.0, 1e-12);
    EXPECT_NEAR(host::RatioToOne(4), 1.4, 1e-12);
    EXPECT_NEAR(host::CutoffHz(41), 1010.70, 0.005);
    EXPECT_NEAR(host::FilterQ(41, 49), 0.41, 0.005);
    EXPECT_NEAR(host::MakeupGainDb(6), 6.0, 1e-5);
}

// The sentences are compared letter by letter, so rounding counts too: half of 104.2 reads 52.1,
// and 40.0 / 3 reads 13.3.
TEST(ParameterUnits, WhatTheSoundDoesLinesOfTheTable) {
    const host::RawValues values = Defaults();
    EXPECT_EQ(host::WhatTheSoundDoes(Parameter::Knee, values),
              "soft knee 104.2 dB wide (52.1 dB each side of the threshold)");
    EXPECT_EQ(host::WhatTheSoundDoes(Parameter::Attack, values),
              "95 % of a rise in 40.0 ms (time constant 13.3 ms)");
    EXPECT_EQ(host::WhatTheSoundDoes(Parameter::FilterQ, values), "Q 0.41 at 1011 Hz");
    host::RawValues band        = values;
    // With a band-pass the same raw F Q is told as a bandwidth in octaves, not as a Q.
    band[Parameter::FilterType] = 2;
    band[Parameter::FilterQ]    = 127;
    EXPECT_EQ(host::WhatTheSoundDoes(Parameter::FilterQ, band),
              "bandwidth 10.16 octaves at 1011 Hz");
    host::RawValues hard  = values;
    hard[Parameter::Knee] = 0;
    EXPECT_EQ(host::WhatTheSoundDoes(Parameter::Knee, hard), "hard knee");
}

// The band-pass design's own -3 dB edges give the Q that its bandwidth in octaves stands for.
TEST(ParameterUnits, QOfABandIsItsCentreOverTheWidthOfTheDesign) {
    // One octave spans f to 2f, so Q is sqrt(2) / (2 - 1) = 1.4142.
    EXPECT_NEAR(host::QOfBandwidth(1.0), 1.4142, 1e-4);
    const auto edge = [](std::int32_t cutoff, std::int32_t q, double from, double to) {
        // Bisection between a frequency inside the band (from) and one outside (to).
        for (int i = 0; i < 60; ++i) {
            // The geometric mean halves the interval in octaves.
            const double middle = std::sqrt(from * to);
            (host::DesignGainDb(host::FilterShape::BandPass, cutoff, q, middle) > -3.0103 ? from
                                                                                          : to) =
                middle;
        }
        // Still inside the band, but 60 halvings have brought it onto the edge.
        return from;
    };
    for (std::int32_t q : {0, 30, 49, 80}) {
        const std::int32_t cutoff   = 41; // 1011 Hz: far from both ends of the band
        const double       centre   = host::CutoffHz(cutoff);
        const double       low      = edge(cutoff, q, centre, 1.0);
        const double       high     = edge(cutoff, q, centre, 22000.0);
        // The two edges lie evenly around the centre in octaves, so their geometric mean stands
        // for it.
        const double       measured = std::sqrt(low * high) / (high - low);
        EXPECT_NEAR(host::QOfBandwidth(host::BandwidthOctaves(cutoff, q)) / measured, 1.0, 0.01)
            << "F Q " << q;
    }
}

} // namespace
} // namespace trevo::testing
