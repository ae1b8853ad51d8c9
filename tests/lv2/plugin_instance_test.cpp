// The wrapper's run() as an LV2 host calls it, against the host driver's own output for the
// same samples: block sizes, parameter changes, control values, the gain-reduction output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/lv2/lv2_support.h"

namespace trevo::testing {
namespace {

constexpr std::uint32_t kSeed = 20240917;

struct NamedValues {
    const char* name;
    RawValues   values;
};

// F Type, F Cut, F Q, Treshold, Ratio, Knee, Attack, Decay, Gain, Bypass.
const NamedValues kSettings[] = {
    {"Defaults", kDefaultRawValues},
    {"HardLowPassSideChain", {0, 40, 100, 80, 60, 0, 5, 300, 6, 1}},
    {"SoftKneeBandPass", {2, 70, 20, 100, 240, 200, 1, 1, 0, 1}},
    {"EnvelopeListensToTheNotch", {3, 90, 60, 100, 30, 60, 400, 2000, 0, 0}},
    {"OnPassesThrough", {0, 20, 49, 60, 100, 0, 10, 100, 12, 2}},
    {"UnfilteredLongTimes", {4, 0, 0, 70, 20, 100, 5000, 15000, 3, 1}},
};

// Names the setting in test listings instead of its bytes.
void PrintTo(const NamedValues& setting, std::ostream* out) {
    *out << setting.name;
}

class WrapperAtBlockSize : public ::testing::TestWithParam<std::tuple<NamedValues, std::size_t>> {};

TEST_P(WrapperAtBlockSize, GivesTheDriversOutputBitForBit) {
    const auto& [setting, blockFrames] = GetParam();
    // Longer than two 4096-frame calls, and not a multiple of 256 or 100.
    const StereoSignal input    = TestSignal(9000 + 37, kSeed);
    const StereoSignal expected = DriverOutput(input, setting.values);
    WrapperInstance    instance;
    ASSERT_TRUE(instance.Valid());
    instance.SetAll(setting.values);
    const StereoSignal output = instance.Process(input, blockFrames);
    EXPECT_TRUE(output == expected) << setting.name << " in calls of " << blockFrames << " frames";
    EXPECT_FALSE(output == input && setting.values[9] == 1) << "the compressor did nothing";
}

INSTANTIATE_TEST_SUITE_P(SettingsAndHostBlockSizes, WrapperAtBlockSize,
                         ::testing::Combine(::testing::ValuesIn(kSettings),
                                            ::testing::Values(std::size_t{1}, std::size_t{100},
                                                              std::size_t{256}, std::size_t{4096},
                                                              std::size_t{100000})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "Frames";
                         });

TEST(Wrapper, ProcessesInPlaceAsWithSeparateBuffers) {
    const StereoSignal input = TestSignal(3000, kSeed);
    WrapperInstance    separate;
    WrapperInstance    inPlace;
    ASSERT_TRUE(separate.Valid() && inPlace.Valid());
    separate.SetAll(kSettings[1].values);
    inPlace.SetAll(kSettings[1].values);
    EXPECT_TRUE(inPlace.Process(input, 333, true) == separate.Process(input, 333));
}

TEST(Wrapper, AParameterChangeBetweenRunsTakesEffectAtTheNextRun) {
    const StereoSignal input   = TestSignal(8000, kSeed);
    const RawValues    before  = kSettings[1].values;
    RawValues          after   = before;
    after[3]                   = 110; // Treshold -9.0 dB
    after[0]                   = 4;   // F Type Passthrough
    constexpr std::size_t kRun = 500; // the change arrives with the 9th call, at frame 4000

    WrapperInstance instance;
    ASSERT_TRUE(instance.Valid());
    instance.SetAll(before);
    StereoSignal first  = instance.Process(input, kRun);
    StereoSignal head   = input;
    StereoSignal tail   = input;
    StereoSignal result = first;
    {
        WrapperInstance changing;
        ASSERT_TRUE(changing.Valid());
        changing.SetAll(before);
        head.left.resize(4000);
        head.right.resize(4000);
        tail.left.erase(tail.left.begin(), tail.left.begin() + 4000);
        tail.right.erase(tail.right.begin(), tail.right.begin() + 4000);
        const StereoSignal outHead = changing.Process(head, kRun);
        changing.SetAll(after);
        const StereoSignal outTail = changing.Process(tail, kRun);
        result.left.assign(outHead.left.begin(), outHead.left.end());
        result.left.insert(result.left.end(), outTail.left.begin(), outTail.left.end());
        result.right.assign(outHead.right.begin(), outHead.right.end());
        result.right.insert(result.right.end(), outTail.right.begin(), outTail.right.end());
    }
    EXPECT_TRUE(result == DriverOutput(input, before, {{4000, after}}));
    EXPECT_FALSE(result == first) << "the change had no effect";
}

TEST(Wrapper, ControlValuesBecomeTheNearestRawValueInRange) {
    struct Case {
        int          parameter;
        float        control;
        std::int32_t raw;
    };
    const float nan     = std::numeric_limits<float>::quiet_NaN();
    const Case  cases[] = {
         {3, 87.6f, 88},    // Treshold rounds to the nearest value
         {3, 87.4f, 87},    //
         {4, -5.0f, 0},     // Ratio below its range
         {6, 1e9f, 5000},   // Attack above its range
         {7, 0.2f, 1},      // Decay's range starts at 1
         {9, 2.7f, 2},      // Bypass above its range
         {0, nan, 1},       // not a number keeps the default F Type
         {8, -INFINITY, 0}, // Gain
    };
    const StereoSignal input = TestSignal(2000, kSeed);
    for (const Case& c : cases) {
        RawValues       expected = kSettings[1].values;
        WrapperInstance instance;
        ASSERT_TRUE(instance.Valid());
        instance.SetAll(expected);
        if (std::isnan(c.control)) {
            expected[static_cast<std::size_t>(c.parameter)] =
                kDefaultRawValues[static_cast<std::size_t>(c.parameter)];
        } else {
            expected[static_cast<std::size_t>(c.parameter)] = c.raw;
        }
        instance.Set(c.parameter, c.control);
        EXPECT_TRUE(instance.Process(input, 256) == DriverOutput(input, expected))
            << "parameter " << c.parameter << " at " << c.control;
    }
}

TEST(Wrapper, ReactivationStartsAgainFromAFreshMachine) {
    const StereoSignal input = TestSignal(4000, kSeed);
    WrapperInstance    instance;
    ASSERT_TRUE(instance.Valid());
    instance.SetAll(kSettings[1].values);
    const StereoSignal first = instance.Process(input, 512);
    instance.Deactivate();
    instance.Activate();
    EXPECT_TRUE(instance.Process(input, 512) == first);
}

TEST(Wrapper, RunsTheSameSamplesAtAnySampleRate) {
    // The machine knows only 44100 Hz: at other rates its times and frequencies scale.
    const StereoSignal input    = TestSignal(3000, kSeed);
    const StereoSignal expected = DriverOutput(input, kSettings[1].values);
    for (double rate : {22050.0, 48000.0, 96000.0}) {
        WrapperInstance instance(rate);
        ASSERT_TRUE(instance.Valid()) << rate;
        instance.SetAll(kSettings[1].values);
        EXPECT_TRUE(instance.Process(input, 256) == expected) << rate;
    }
}

TEST(Wrapper, WithoutTheMachineInTheBundleGivesNoInstance) {
    WrapperInstance instance(44100.0, TestFolder());
    EXPECT_FALSE(instance.Valid());
}

// A steady level well above the threshold: the reported reduction follows the static curve,
// (1 - 1/ratio) x (level - threshold) in dB, with the makeup gain taken out.
TEST(WrapperGainReduction, FollowsTheStaticCurveOnASteadyLevel) {
    struct Case {
        float        level;      // full scale 1.0
        std::int32_t treshold;   // raw: (v - 128) x 0.5 dB
        std::int32_t ratio;      // raw: v x 0.1 + 1
        std::int32_t gain;       // raw: dB
        double       expectedDb; // the static curve
    };
    const double kLevel05 = 20.0 * std::log10(0.5);
    const Case   cases[]  = {
           {0.5f, 88, 30, 0, 0.75 * (kLevel05 + 20.0)},  // -20 dB, 4:1
           {0.5f, 88, 30, 12, 0.75 * (kLevel05 + 20.0)}, // makeup does not count
           {0.5f, 48, 90, 0, 0.9 * (kLevel05 + 40.0)},   // -40 dB, 10:1
           {0.05f, 128, 30, 0, 0.0},                     // below the threshold
           {0.0f, 88, 30, 0, 0.0},                       // silence
    };
    for (const Case& c : cases) {
        WrapperInstance instance;
        ASSERT_TRUE(instance.Valid());
        // Passthrough side chain, hard knee, 0.1 ms attack and decay: the envelope settles.
        instance.SetAll({4, 0, 49, c.treshold, c.ratio, 0, 1, 1, c.gain, 1});
        StereoSignal steady;
        steady.left.assign(8192, c.level);
        steady.right.assign(8192, -c.level);
        instance.Process(steady, 8192); // the envelope falls from its start at full scale
        instance.Process(steady, 8192);
        EXPECT_NEAR(instance.GainReduction(), c.expectedDb, 0.01)
            << "level " << c.level << ", treshold " << c.treshold << ", ratio " << c.ratio;
    }
}

TEST(WrapperGainReduction, IsZeroWhenTheCompressorDoesNotWork) {
    const StereoSignal loud = TestSignal(4000, kSeed);
    for (std::int32_t bypass : {0, 2}) {
        WrapperInstance instance;
        ASSERT_TRUE(instance.Valid());
        instance.SetAll({4, 0, 49, 40, 240, 0, 1, 100, 0, bypass});
        instance.Process(loud, 4000);
        EXPECT_EQ(instance.GainReduction(), 0.0f) << "Bypass " << bypass;
    }
}

TEST(WrapperGainReduction, ReportsTheLargestReductionOfEachRun) {
    // A loud run, then a quiet one: each call reports its own block.
    WrapperInstance instance;
    ASSERT_TRUE(instance.Valid());
    instance.SetAll({4, 0, 49, 88, 30, 0, 1, 1, 0, 1});
    StereoSignal loud;
    loud.left.assign(4096, 0.5f);
    loud.right.assign(4096, 0.5f);
    instance.Process(loud, 4096);
    const float  loudDb = instance.GainReduction();
    StereoSignal quiet;
    quiet.left.assign(4096, 0.01f);
    quiet.right.assign(4096, 0.01f);
    instance.Process(quiet, 4096);
    EXPECT_GT(loudDb, 10.0f);
    EXPECT_GT(instance.GainReduction(), 0.0f) << "the first frames still fall from the loud level";
    EXPECT_LT(instance.GainReduction(), loudDb);
    instance.Process(quiet, 4096);
    EXPECT_EQ(instance.GainReduction(), 0.0f) << "0.01 lies 20 dB below the -20 dB threshold";
}

} // namespace
} // namespace trevo::testing
