// The side chain's vector loops choose on the values' bits; each must give what the plain
// comparison of floats gives, for the values that matter there: both zeros, subnormals,
// infinities, NaN (with its payload kept where the gain is exactly 1), ties.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/side_chain_loops.h"
#include "host/machine_format.h"

namespace trevo::engine {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Lets the tests compare patterns, so that -0.0 differs from 0.0 and NaNs differ by payload. The
// memcpy is the well-defined way to read a float's bits.
std::uint32_t Bits(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Builds a quiet NaN: 0x7fc00000 sets all exponent bits and the quiet bit, and the payload goes
// into the 22 bits below. A payload of 5 gives 0x7fc00005.
float WithPayload(std::uint32_t payload) {
    const std::uint32_t bits  = 0x7fc00000u | payload;
    float               value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Every pair of these, in both orders, and a length that leaves a partial vector at the end.
const std::vector<float> kEdges = {
    0.0f,           -0.0f, 1e-45f, -1e-45f, 0.25f, -0.25f,           0.5f, -0.5f, 1.0f, kInf, -kInf,
    WithPayload(5), 3e38f, -3e38f, 1e-38f,  0.7f,  WithPayload(0x77)};

struct Pairs {
    std::vector<float> first;
    std::vector<float> second;
};

// The 17 edge values give 17 * 17 = 289 pairs, each value also paired with itself. That is one
// more than a multiple of 4 and of 8, which leaves a remainder for vectors of those widths.
Pairs EveryPair() {
    Pairs pairs;
    for (float a : kEdges) {
        for (float b : kEdges) {
            pairs.first.push_back(a);
            pairs.second.push_back(b);
        }
    }
    return pairs;
}

TEST(SideChainLoops, TheLouderChannelIsTheFloatComparisonsChoice) {
    const Pairs        pairs  = EveryPair();
    const std::size_t  frames = pairs.first.size();
    std::vector<float> work0(frames), work1(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Every work value is unique: the sign tells the channel and the size tells the frame, so
        // a wrong choice or a shifted index shows up.
        work0[i] = static_cast<float>(i) + 0.5f; // tells which part was taken
        work1[i] = -static_cast<float>(i) - 0.5f;
    }
    std::vector<float> input(frames), output(frames);
    LouderOfTwo(pairs.first.data(), work0.data(), pairs.second.data(), work1.data(), input.data(),
                output.data(), frames);
    // A stereo frame's gain takes the same channel: out/in of the louder.
    std::vector<float> stereo(2 * frames), stereoWork(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        stereo[2 * i]         = pairs.first[i];
        stereo[2 * i + 1]     = pairs.second[i];
        stereoWork[2 * i]     = work0[i];
        stereoWork[2 * i + 1] = work1[i];
    }
    std::vector<double> gains(frames);
    FrameGains(2, stereo.data(), stereoWork.data(), gains.data(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        SCOPED_TRACE(std::to_string(pairs.first[i]) + " and " + std::to_string(pairs.second[i]));
        // Strict, so ties stay with the first channel, including 0.0 against -0.0 and 0.25 against
        // -0.25. A NaN on either side makes it false, which also leaves the first.
        const bool  second = std::fabs(pairs.second[i]) > std::fabs(pairs.first[i]);
        const float in     = second ? pairs.second[i] : pairs.first[i];
        EXPECT_EQ(Bits(output[i]), Bits(second ? work1[i] : work0[i]));
        EXPECT_EQ(Bits(input[i]), Bits(in * host::kInverseFullScale));
        // Signed and unguarded, unlike the metering rule: a zero input gives an infinity, and its
        // sign must match too. The work values are never zero, so NaN arises only from a NaN
        // input.
        const double gain =
            static_cast<double>(second ? work1[i] : work0[i]) / static_cast<double>(in);
        if (std::isnan(gain)) {
            EXPECT_TRUE(std::isnan(gains[i]));
        } else {
            EXPECT_EQ(gains[i], gain);
        }
    }
}

TEST(SideChainLoops, OnlyAFrameSilentInEveryChannelBecomesTheProbe) {
    const Pairs        pairs  = EveryPair();
    const std::size_t  frames = pairs.first.size();
    std::vector<float> stereo(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        stereo[2 * i]     = pairs.first[i];
        stereo[2 * i + 1] = pairs.second[i];
    }
    std::vector<float> input(2 * frames), scaled(2 * frames), work(2 * frames);
    // The pair as a stereo part, and its left channel alone (a stride of two) as a mono one.
    ScaleDetector(2, stereo.data(), 2, input.data(), scaled.data(), work.data(), frames);
    std::vector<float> monoScaled(frames), monoWork(frames);
    // Null means that no full-scale input is wanted. The stride of two with one channel must skip
    // the right samples altogether.
    ScaleDetector(1, stereo.data(), 2, nullptr, monoScaled.data(), monoWork.data(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        SCOPED_TRACE(std::to_string(pairs.first[i]) + " and " + std::to_string(pairs.second[i]));
        // The float comparison counts -0.0 as silent but not a subnormal such as 1e-45, so
        // flushing subnormals to zero would give a wrong answer here.
        const bool silent = pairs.first[i] == 0.0f && pairs.second[i] == 0.0f;
        for (std::size_t c = 0; c < 2; ++c) {
            // The probe goes in as it is, already at the machine's scale. For the pair 0.0 and 0.5
            // both samples are merely scaled, and the zero stays zero.
            const float expected = silent ? kProbeSample : stereo[2 * i + c] * host::kFullScale;
            EXPECT_EQ(Bits(scaled[2 * i + c]), Bits(expected));
            EXPECT_EQ(Bits(work[2 * i + c]), Bits(expected));
            EXPECT_EQ(Bits(input[2 * i + c]), Bits(expected * host::kInverseFullScale));
        }
        // Mono decides on the left sample alone, so the pair 0.0 and 0.5 does become the probe
        // here.
        const float mono =
            pairs.first[i] == 0.0f ? kProbeSample : pairs.first[i] * host::kFullScale;
        EXPECT_EQ(Bits(monoScaled[i]), Bits(mono));
    }
}

TEST(SideChainLoops, AGainOfOneLeavesEverySamplesBitsAndOthersRoundOnce) {
    // 1.0000000000000002 is the next double above 1, so it tells an exact test for 1 from an
    // approximate one: only at exactly 1 must a NaN keep its payload.
    const std::vector<double> gainsTried = {1.0, 0.5, 0.3, 1.0000000000000002, 0.0, -1.0, 2.0};
    const std::size_t         frames     = kEdges.size();
    for (double gain : gainsTried) {
        SCOPED_TRACE(gain);
        std::vector<float> stereo(2 * frames), each(2 * frames), mono(kEdges);
        for (std::size_t i = 0; i < frames; ++i) {
            stereo[2 * i] = stereo[2 * i + 1] = kEdges[i];
        }
        each = stereo;
        const std::vector<double> gains(frames, gain);
        const std::vector<double> ones(frames, 1.0);
        ApplyShared(stereo.data(), 2, gains.data(), frames);
        ApplyShared(mono.data(), 1, gains.data(), frames);
        // The channels get different gains, so using the left channel's gains for both would
        // change the right samples and be noticed.
        const double* perChannel[] = {gains.data(), ones.data()};
        ApplyEach(each.data(), 2, perChannel, frames);
        for (std::size_t i = 0; i < frames; ++i) {
            // The product is formed in double and rounded to float once. At a gain of 2, 3e38
            // becomes infinity only in that last step.
            const float expected =
                gain == 1.0 ? kEdges[i] : static_cast<float>(static_cast<double>(kEdges[i]) * gain);
            const bool nan = std::isnan(expected);
            for (float got : {stereo[2 * i], stereo[2 * i + 1], mono[i], each[2 * i]}) {
                // Multiplying a NaN promises no particular payload, so only its being NaN is
                // checked. At a gain of 1 the full pattern must survive.
                if (nan && gain != 1.0) {
                    EXPECT_TRUE(std::isnan(got));
                } else {
                    EXPECT_EQ(Bits(got), Bits(expected));
                }
            }
            EXPECT_EQ(Bits(each[2 * i + 1]), Bits(kEdges[i])); // the right channel's gains are 1
        }
    }
}

TEST(SideChainLoops, UnknownGainsAreFoundWhereverTheyStand) {
    // The lengths lie below, at and above a vector of four, and 17 leaves a single value at the
    // end. Trying each position covers both the vector part and the remainder.
    for (std::size_t length : {1u, 3u, 4u, 5u, 17u, 256u}) {
        for (std::size_t at = 0; at < length; ++at) {
            std::vector<double> values(length, 0.5);
            EXPECT_FALSE(AnyUnknown(values.data(), length));
            values[at] = std::nan("");
            EXPECT_TRUE(AnyUnknown(values.data(), length)) << length << " " << at;
            // Infinity has the same exponent bits as NaN and differs only in the fraction, so a
            // test of the exponent alone would fail here.
            values[at] = std::numeric_limits<double>::infinity(); // known, if large
            EXPECT_FALSE(AnyUnknown(values.data(), length));
        }
    }
}

TEST(SideChainLoops, TheMixRoundsOnceFromDouble) {
    // Seven values, so that vectors of two, four or eight leave a part over. The smallest
    // subnormal shows the rounding: mixed with 0.0 it becomes 0 at a mix of 0.5, a tie that goes
    // to even, and stays itself at 0.7.
    const std::vector<float> wet = {1.0f, -0.5f, 0.3f, 1e-45f, 0.7f, 0.123456f, -1.0f};
    const std::vector<float> dry = {0.0f, 0.5f, -0.3f, 0.0f, 0.7f, 0.654321f, 1.0f};
    for (double mix : {0.5, 0.4, 0.7, 0.01}) {
        std::vector<float> out(wet.size());
        MixDry(wet.data(), dry.data(), mix, out.data(), wet.size());
        for (std::size_t i = 0; i < wet.size(); ++i) {
            // Both products and their sum are taken in double, and only the result is rounded to
            // float. Rounding the products to float first could change the last bit.
            EXPECT_EQ(Bits(out[i]),
                      Bits(static_cast<float>(mix * static_cast<double>(wet[i]) +
                                              (1.0 - mix) * static_cast<double>(dry[i]))));
        }
    }
}

} // namespace
} // namespace trevo::engine
