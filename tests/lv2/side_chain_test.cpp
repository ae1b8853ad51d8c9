// The key, the link, the lookahead and the mix as a host meets them: the wrapper loaded with
// dlopen, its ports connected as a host connects them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tests/lv2/lv2_support.h"

namespace trevo::testing {
namespace {

constexpr std::uint32_t kSeed      = 15485863;
constexpr std::uint32_t kKeySeed   = 32452843;
constexpr std::size_t   kFrames    = 24000;
constexpr std::size_t   kHostBlock = 300; // not a multiple of the machine's 256

// Hard, fast compression, so that every gain the detector makes is heard.
const ControlValues kHard = {4, 1000, 0.7f, -30, 8, 0, 1, 60, 0, kCompress};

// Samples of `got` further from `want` than a float's rounding of one multiplication (half a
// step of the value's own size, a step for the product's), or than -180 dBFS near zero.
std::size_t BeyondOneRounding(const std::vector<float>& got, const std::vector<float>& want) {
    std::size_t beyond = got.size() == want.size() ? 0 : got.size() + want.size();
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        beyond += std::fabs(got[i] - want[i]) > std::fabs(want[i]) * 2.4e-7f + 1e-9f ? 1 : 0;
    }
    return beyond;
}

// The signal delayed by `frames`, silence before it, as long as before.
StereoSignal Delayed(const StereoSignal& signal, std::size_t frames) {
    StereoSignal delayed{std::vector<float>(signal.Frames()), std::vector<float>(signal.Frames())};
    for (std::size_t i = frames; i < signal.Frames(); ++i) {
        delayed.left[i]  = signal.left[i - frames];
        delayed.right[i] = signal.right[i - frames];
    }
    return delayed;
}

struct LatencyCase {
    double rateHz;
    float  lookaheadMs;
    float  frames; // what the latency port must read
};

TEST(Lv2Latency, ThePortReadsTheLookaheadInFramesAtTheHostsRateAndTheDryPathIsThatLate) {
    const LatencyCase  cases[] = {{44100, 0, 0},    {44100, 5, 221},    {48000, 5, 240},
                                  {48000, 20, 960}, {96000, 2.5f, 240}, {44100, 20, 882}};
    const StereoSignal input   = TestSignal(kFrames, kSeed);
    for (const PluginPorts* ports : {&StereoPorts(), &MonoPorts(), &SideChainPorts()}) {
        for (const LatencyCase& test : cases) {
            SCOPED_TRACE(std::string(ports->uri) + " at " + std::to_string(test.rateHz) + " Hz, " +
                         std::to_string(test.lookaheadMs) + " ms");
            WrapperInstance plugin(*ports, test.rateHz);
            ASSERT_TRUE(plugin.Valid());
            plugin.SetAll(kHard);
            plugin.SetPort(ports->lookahead, test.lookaheadMs);
            // All dry: what comes out is the input as late as the port says.
            plugin.SetPort(ports->mix, 0.0f);
            const auto delay = static_cast<std::size_t>(test.frames);
            if (ports->channels == 1) {
                EXPECT_TRUE(plugin.ProcessMono(input.left, kHostBlock) ==
                            Delayed(input, delay).left);
            } else if (ports->key != kNoPort) {
                EXPECT_TRUE(plugin.ProcessWithKey(input, input, kHostBlock) ==
                            Delayed(input, delay));
            } else {
                EXPECT_TRUE(plugin.Process(input, kHostBlock) == Delayed(input, delay));
            }
            EXPECT_EQ(plugin.Latency(), test.frames);
        }
    }
}

TEST(Lv2Latency, FollowsALookaheadChangedWhileRunning) {
    WrapperInstance plugin(StereoPorts(), 48000);
    ASSERT_TRUE(plugin.Valid());
    const StereoSignal input = TestSignal(4800, kSeed);
    for (const auto& [lookaheadMs, frames] :
         {std::pair{10.0f, 480.0f}, std::pair{0.0f, 0.0f}, std::pair{7.5f, 360.0f}}) {
        plugin.SetPort(StereoPorts().lookahead, lookaheadMs);
        plugin.Process(input, 512);
        EXPECT_EQ(plugin.Latency(), frames) << lookaheadMs << " ms";
    }
    // Beyond the span: the longest lookahead; a NaN keeps the last value.
    plugin.SetPort(StereoPorts().lookahead, 300.0f);
    plugin.Process(input, 512);
    EXPECT_EQ(plugin.Latency(), 960.0f);
    plugin.SetPort(StereoPorts().lookahead, NAN);
    plugin.Process(input, 512);
    EXPECT_EQ(plugin.Latency(), 960.0f);
}

// The same settings on the plain stereo plug-in and on the side-chain plug-in whose key is the
// program itself: the detector hears the same, and the gain it makes is applied to the program
// with one multiplication instead of inside the machine.
TEST(Lv2Key, AKeyThatIsTheProgramGivesTheOutputWithoutAKeyWithinOneRounding) {
    const StereoSignal input = TestSignal(kFrames, kSeed);
    WrapperInstance    plain(StereoPorts(), 44100);
    WrapperInstance    keyed(SideChainPorts(), 44100);
    ASSERT_TRUE(plain.Valid() && keyed.Valid());
    ControlValues settings = kHard;
    settings[kMakeupPort]  = 6;
    plain.SetAll(settings);
    keyed.SetAll(settings);
    const StereoSignal expected = plain.Process(input, kHostBlock);
    const StereoSignal output   = keyed.ProcessWithKey(input, input, kHostBlock);
    EXPECT_EQ(BeyondOneRounding(output.left, expected.left), 0u);
    EXPECT_EQ(BeyondOneRounding(output.right, expected.right), 0u);
    EXPECT_FALSE(expected == input) << "the setting compresses";
}

TEST(Lv2Key, TheProgramGetsTheKeysGainSoASilentKeyLeavesItAtItsMakeup) {
    const StereoSignal input = TestSignal(kFrames, kSeed);
    const StereoSignal loud  = TestSignal(kFrames, kKeySeed);
    const StereoSignal silent{std::vector<float>(kFrames), std::vector<float>(kFrames)};
    ControlValues      settings = kHard;
    settings[kMakeupPort]       = 6;
    const float makeup          = std::pow(10.0f, 6.0f / 20.0f);

    WrapperInstance quiet(SideChainPorts(), 44100);
    ASSERT_TRUE(quiet.Valid());
    quiet.SetAll(settings);
    const StereoSignal unity = quiet.ProcessWithKey(input, silent, kHostBlock);
    for (std::size_t i = 0; i < kFrames; ++i) {
        ASSERT_NEAR(unity.left[i], input.left[i] * makeup, 1e-5f + std::fabs(input.left[i]) * 1e-4f)
            << i;
        ASSERT_NEAR(unity.right[i], input.right[i] * makeup,
                    1e-5f + std::fabs(input.right[i]) * 1e-4f)
            << i;
    }

    // A loud key (another signal) ducks the program well below its makeup.
    WrapperInstance ducked(SideChainPorts(), 44100);
    ASSERT_TRUE(ducked.Valid());
    ducked.SetAll(settings);
    const StereoSignal output = ducked.ProcessWithKey(input, loud, kHostBlock);
    WrapperInstance    plain(StereoPorts(), 44100);
    plain.SetAll(settings);
    EXPECT_FALSE(output == plain.Process(input, kHostBlock)) << "the key made no difference";
    double inEnergy = 0, outEnergy = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
        inEnergy += input.left[i] * input.left[i] * makeup * makeup;
        outEnergy += output.left[i] * output.left[i];
    }
    EXPECT_LT(outEnergy, 0.5 * inEnergy) << "the loud key did not duck the program";
}

// Unlinked, each channel gets the gain of its own mono detector: a channel's output does not
// depend on what the other holds, and is the mono plug-in's for it (the gain applied to the
// program by one multiplication instead of inside the machine).
TEST(Lv2Link, UnlinkedEachChannelIsTheMonoPluginsOutputForIt) {
    const StereoSignal input    = TestSignal(kFrames, kSeed);
    StereoSignal       loudLeft = input;
    for (float& sample : loudLeft.right) {
        sample *= 0.01f;
    }
    WrapperInstance stereo(StereoPorts(), 44100);
    WrapperInstance mono(MonoPorts(), 44100);
    ASSERT_TRUE(stereo.Valid() && mono.Valid());
    stereo.SetAll(kHard);
    mono.SetAll(kHard);
    stereo.SetPort(StereoPorts().link, kUnlinked);
    const StereoSignal output = stereo.Process(loudLeft, kHostBlock);
    EXPECT_EQ(BeyondOneRounding(output.left, mono.ProcessMono(loudLeft.left, kHostBlock)), 0u);
    WrapperInstance monoRight(MonoPorts(), 44100);
    monoRight.SetAll(kHard);
    EXPECT_EQ(BeyondOneRounding(output.right, monoRight.ProcessMono(loudLeft.right, kHostBlock)),
              0u);

    WrapperInstance linked(StereoPorts(), 44100);
    linked.SetAll(kHard);
    EXPECT_FALSE(linked.Process(loudLeft, kHostBlock).right == output.right)
        << "linked, the loud left turns the right down too";
}

TEST(Lv2Mix, HalfTheMixIsTheAverageOfAllDryAndAllCompressed) {
    const StereoSignal input = TestSignal(kFrames, kSeed);
    StereoSignal       outputs[3];
    const float        mixes[3] = {0.0f, 50.0f, 100.0f};
    for (int i = 0; i < 3; ++i) {
        WrapperInstance plugin(StereoPorts(), 44100);
        ASSERT_TRUE(plugin.Valid());
        plugin.SetAll(kHard);
        plugin.SetPort(StereoPorts().mix, mixes[i]);
        outputs[i] = plugin.Process(input, kHostBlock);
    }
    EXPECT_TRUE(outputs[0] == input) << "0 % is the dry input bit for bit";
    WrapperInstance plain(StereoPorts(), 44100);
    plain.SetAll(kHard);
    EXPECT_TRUE(outputs[2] == plain.Process(input, kHostBlock)) << "100 % is the plain output";
    for (std::size_t i = 0; i < kFrames; ++i) {
        const float left  = 0.5f * (outputs[0].left[i] + outputs[2].left[i]);
        const float right = 0.5f * (outputs[0].right[i] + outputs[2].right[i]);
        ASSERT_NEAR(outputs[1].left[i], left, 1e-6f + std::fabs(left) * 4e-7f) << i;
        ASSERT_NEAR(outputs[1].right[i], right, 1e-6f + std::fabs(right) * 4e-7f) << i;
    }
}

// A not-a-number or an infinity in the key or the program on the side-chain path (a key, a
// lookahead and a mix; unlinked): the program's bad frame comes out where the latency puts it,
// every other frame is finite, and the compression is back with the unbroken run's soon after.
TEST(Lv2BadSample, InTheKeyOrTheProgramSpoilsNoOtherFrame) {
    constexpr std::size_t kBad         = 9000;
    constexpr std::size_t kCatchUp     = 4410; // 100 ms: the decay of 60 ms and then some
    constexpr float       kToleranceDb = 0.5f;
    const StereoSignal    input        = TestSignal(kFrames, kSeed);
    const StereoSignal    key          = TestSignal(kFrames, kKeySeed);
    const auto            run          = [&](const PluginPorts& ports, const StereoSignal& program,
                         const StereoSignal& detector) {
        WrapperInstance plugin(ports, 44100);
        plugin.SetAll(kHard);
        plugin.SetPort(ports.lookahead, 5);
        plugin.SetPort(ports.mix, 70);
        plugin.SetPort(ports.link, kUnlinked);
        return ports.key != kNoPort ? plugin.ProcessWithKey(program, detector, kHostBlock)
                                                        : plugin.Process(program, kHostBlock);
    };
    for (const float bad : {NAN, INFINITY, -INFINITY}) {
        for (const PluginPorts* ports : {&SideChainPorts(), &StereoPorts()}) {
            for (const bool inKey : {false, true}) {
                if (inKey && ports->key == kNoPort) {
                    continue;
                }
                SCOPED_TRACE(std::string(ports->uri) + (inKey ? " key " : " program ") +
                             std::to_string(bad));
                StereoSignal program = input, detector = key;
                (inKey ? detector : program).left[kBad] = bad;
                const StereoSignal output               = run(*ports, program, detector);
                const StereoSignal unbroken             = run(*ports, input, key);
                const std::size_t  spoilt               = inKey ? kFrames : kBad + 221;
                for (std::size_t i = 0; i < kFrames; ++i) {
                    ASSERT_TRUE(i == spoilt ||
                                (std::isfinite(output.left[i]) && std::isfinite(output.right[i])))
                        << i;
                }
                const float limit = std::pow(10.0f, kToleranceDb / 20.0f);
                for (std::size_t i = kBad + 221 + kCatchUp; i < kFrames; ++i) {
                    ASSERT_LE(std::fabs(output.left[i]),
                              std::fabs(unbroken.left[i]) * limit + 1e-6f)
                        << i;
                    ASSERT_GE(std::fabs(output.left[i]),
                              std::fabs(unbroken.left[i]) / limit - 1e-6f)
                        << i;
                }
            }
        }
    }
}

// Listening to the side chain is hearing what the detector hears: the filtered program as
// before, whatever the link, lookahead and mix, and on the side-chain plug-in the filtered key
// (each channel as the mono plug-in listens to it), never the program scaled by the ratio of
// the filtered key to the key.
TEST(Lv2Listen, GivesTheDetectorsSignalTheFilteredProgramOrTheFilteredKey) {
    const StereoSignal input  = TestSignal(kFrames, kSeed);
    const StereoSignal key    = TestSignal(kFrames, kKeySeed);
    ControlValues      listen = kHard;
    listen[kFilterTypePort]   = 1; // high-pass at 1 kHz: the filtered signal is not the input
    listen[kModePort]         = kListen;

    WrapperInstance plain(StereoPorts(), 44100);
    ASSERT_TRUE(plain.Valid());
    plain.SetAll(listen);
    const StereoSignal filtered = plain.Process(input, kHostBlock);
    EXPECT_FALSE(filtered == input);
    WrapperInstance detector(StereoPorts(), 44100);
    detector.SetAll(listen);
    detector.SetPort(StereoPorts().link, kMidSide);
    detector.SetPort(StereoPorts().lookahead, 5);
    detector.SetPort(StereoPorts().mix, 30);
    EXPECT_TRUE(detector.Process(input, kHostBlock) == filtered);
    EXPECT_EQ(detector.Latency(), 0.0f) << "while listening nothing is delayed";

    WrapperInstance keyed(SideChainPorts(), 44100);
    ASSERT_TRUE(keyed.Valid());
    keyed.SetAll(listen);
    keyed.SetPort(SideChainPorts().lookahead, 5);
    StereoSignal quiet = input; // a program far quieter than the key, for the input meter
    for (std::size_t i = 0; i < kFrames; ++i) {
        quiet.left[i] *= 0.01f;
        quiet.right[i] *= 0.01f;
    }
    const StereoSignal heard = keyed.ProcessWithKey(quiet, key, kHostBlock);
    WrapperInstance    left(MonoPorts(), 44100), right(MonoPorts(), 44100);
    left.SetAll(listen);
    right.SetAll(listen);
    EXPECT_EQ(BeyondOneRounding(heard.left, left.ProcessMono(key.left, kHostBlock)), 0u);
    EXPECT_EQ(BeyondOneRounding(heard.right, right.ProcessMono(key.right, kHostBlock)), 0u);
    EXPECT_LT(keyed.LevelIn(), -30.0f) << "the input meter shows the program, not the key";
}

} // namespace
} // namespace trevo::testing
