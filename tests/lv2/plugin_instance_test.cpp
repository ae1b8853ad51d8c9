// The wrapper's run() as an LV2 host calls it, against the host driver's own output for the
// same samples: physical control values, block sizes, sample rates, activation, the enable
// port, the mono plug-in and the gain-reduction output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/parameter_units.h"
#include "tests/lv2/lv2_support.h"

namespace trevo::testing {
namespace {

constexpr std::uint32_t kSeed = 20240917;

// The Q port's value for raw values: the resonance for low- and high-pass, centre over width
// for band-pass and notch.
float QOf(std::int32_t type, std::int32_t cutoff, std::int32_t q) {
    const bool band = type == 2 || type == 3;
    return static_cast<float>(band ? host::QOfBandwidth(host::BandwidthOctaves(cutoff, q))
                                   : host::FilterQ(cutoff, q));
}

// By brute force: the "F Q" whose Q at the type and cutoff is nearest `q` in ratio.
std::int32_t NearestQRaw(std::int32_t type, std::int32_t cutoff, float q) {
    std::int32_t best = 0;
    for (std::int32_t raw = 1; raw <= 127; ++raw) {
        if (std::fabs(std::log(QOf(type, cutoff, raw) / q)) <
            std::fabs(std::log(QOf(type, cutoff, best) / q))) {
            best = raw;
        }
    }
    return best;
}

// By brute force: the "F Cut" whose frequency at `rateHz` is nearest `hz`.
std::int32_t NearestCutoffRaw(double hz, double rateHz) {
    std::int32_t best = 0;
    for (std::int32_t raw = 1; raw <= 127; ++raw) {
        if (std::fabs(MachineCutoffHz(raw) * rateHz / 44100.0 - hz) <
            std::fabs(MachineCutoffHz(best) * rateHz / 44100.0 - hz)) {
            best = raw;
        }
    }
    return best;
}

struct Setting {
    const char*                  name;
    std::optional<ControlValues> controls; // none: the plug-in's defaults, ports unconnected
    RawValues                    raw;      // what the machine must get at 44100 Hz
};

// Names the setting in test listings instead of its bytes.
void PrintTo(const Setting& setting, std::ostream* out) {
    *out << setting.name;
}

// Filter type, cutoff Hz, Q, threshold dB, ratio, knee dB, attack ms, decay ms, makeup dB, mode.
const Setting kSettings[] = {
    {"Defaults", std::nullopt, kDefaultRawValues},
    {"HardLowPassSideChain",
     ControlValues{0, 1000, QOf(0, 41, 100), -24, 7, 0, 0.5f, 30, 6, kCompress},
     {0, 41, 100, 80, 60, 0, 5, 300, 6, kBypassOff}},
    {"SoftKneeBandPass",
     ControlValues{2, 2326, QOf(2, 63, 20), -14, 25, 347.4f, 0.1f, 0.1f, 0, kCompress},
     {2, 63, 20, 100, 240, 200, 1, 1, 0, kBypassOff}},
    {"ListenToTheNotch",
     ControlValues{3, 6784, QOf(3, 95, 60), -14, 4, 104.2f, 40, 200, 0, kListen},
     {3, 95, 60, 100, 30, 60, 400, 2000, 0, kBypassEnvelope}},
    {"PassThrough",
     ControlValues{0, 200, QOf(0, 14, 49), -34, 11, 0, 1, 10, 12, kPassThrough},
     {0, 14, 49, 60, 100, 0, 10, 100, 12, kBypassOn}},
    {"UnfilteredLongTimes",
     ControlValues{4, 30.79f, QOf(1, 0, 0), -29, 3, 17.37f, 500, 1500, 3, kCompress},
     {4, 0, 0, 70, 20, 10, 5000, 15000, 3, kBypassOff}},
};

const Setting& HardLowPass() {
    return kSettings[1];
}

void Apply(WrapperInstance& instance, const Setting& setting) {
    if (setting.controls) {
        instance.SetAll(*setting.controls);
    }
}

class WrapperAtBlockSize : public ::testing::TestWithParam<std::tuple<Setting, std::size_t>> {};

TEST_P(WrapperAtBlockSize, GivesTheDriversOutputForThePhysicalValuesBitForBit) {
    const auto& [setting, blockFrames] = GetParam();
    // Longer than two 4096-frame calls, and not a multiple of 256 or 100.
    const StereoSignal input    = TestSignal(9000 + 37, kSeed);
    const StereoSignal expected = DriverOutput(input, setting.raw);
    WrapperInstance    instance;
    ASSERT_TRUE(instance.Valid());
    Apply(instance, setting);
    const StereoSignal output = instance.Process(input, blockFrames);
    EXPECT_TRUE(output == expected) << setting.name << " in calls of " << blockFrames << " frames";
    EXPECT_FALSE(output == input && setting.raw[9] == kBypassOff) << "the compressor did nothing";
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

TEST(Wrapper, MonoPluginRunsTheMachinesMonoPath) {
    const StereoSignal input = TestSignal(7000, kSeed);
    for (const Setting& setting : kSettings) {
        WrapperInstance instance(44100.0, 1);
        ASSERT_TRUE(instance.Valid());
        Apply(instance, setting);
        EXPECT_TRUE(instance.ProcessMono(input.left, 333) ==
                    DriverMonoOutput(input.left, setting.raw))
            << setting.name;
    }
}

TEST(Wrapper, ProcessesInPlaceAsWithSeparateBuffers) {
    const StereoSignal input = TestSignal(3000, kSeed);
    WrapperInstance    separate;
    WrapperInstance    inPlace;
    ASSERT_TRUE(separate.Valid() && inPlace.Valid());
    Apply(separate, HardLowPass());
    Apply(inPlace, HardLowPass());
    EXPECT_TRUE(inPlace.Process(input, 333, true) == separate.Process(input, 333));
}

TEST(Wrapper, AParameterChangeBetweenRunsTakesEffectAtTheNextRun) {
    const StereoSignal    input = TestSignal(8000, kSeed);
    constexpr std::size_t kRun  = 500; // the change arrives with the 9th call, at frame 4000
    RawValues             after = HardLowPass().raw;
    after[3]                    = 110; // -9 dB
    after[0]                    = 4;   // no filter

    WrapperInstance instance;
    ASSERT_TRUE(instance.Valid());
    Apply(instance, HardLowPass());
    StereoSignal result = instance.Process(input.Slice(0, 4000), kRun);
    instance.Set(kThresholdPort, -9.0f);
    instance.Set(kFilterTypePort, 4.0f);
    const StereoSignal tail = instance.Process(input.Slice(4000, input.Frames()), kRun);
    result.left.insert(result.left.end(), tail.left.begin(), tail.left.end());
    result.right.insert(result.right.end(), tail.right.begin(), tail.right.end());
    EXPECT_TRUE(result == DriverOutput(input, HardLowPass().raw, {{4000, after}}));
    EXPECT_FALSE(result == DriverOutput(input, HardLowPass().raw)) << "the change had no effect";
}

TEST(Wrapper, ControlValuesSnapToTheNearestRawStepInRange) {
    struct Case {
        Port         port;
        float        value;
        int          parameter;
        std::int32_t raw;
    };
    const float nan     = std::numeric_limits<float>::quiet_NaN();
    const Case  cases[] = {
         {kThresholdPort, -20.2f, 3, 88}, // -20.0 dB
         {kThresholdPort, -20.3f, 3, 87}, // -20.5 dB
         {kThresholdPort, nan, 3, 128},   // not a number keeps the default
         {kThresholdPort, 10.0f, 3, 128}, // above the range
         {kRatioPort, 4.04f, 4, 30},      // 4.0:1
         {kRatioPort, 0.0f, 4, 0},        // below the range: 1:1
         {kKneePort, 6.0f, 5, 3},         // 5.2 dB wide
         {kKneePort, 1e6f, 5, 200},
         {kAttackPort, 10.04f, 6, 100},
         {kAttackPort, 1e9f, 6, 5000},
         {kDecayPort, 0.0f, 7, 1},
         {kDecayPort, -INFINITY, 7, 1},
         {kMakeupPort, 6.4f, 8, 6},
         {kMakeupPort, -INFINITY, 8, 0},
         {kFilterTypePort, 1.4f, 0, 1}, // rounds to the high-pass
         {kFilterTypePort, -3.0f, 0, 0},
         {kModePort, 0.6f, 9, kBypassEnvelope}, // rounds to "Listen to side chain"
         {kModePort, 7.0f, 9, kBypassOn},
    };
    const StereoSignal input = TestSignal(2000, kSeed);
    for (const Case& c : cases) {
        RawValues expected                              = HardLowPass().raw;
        expected[static_cast<std::size_t>(c.parameter)] = c.raw;
        WrapperInstance instance;
        ASSERT_TRUE(instance.Valid());
        Apply(instance, HardLowPass());
        instance.Set(c.port, c.value);
        EXPECT_TRUE(instance.Process(input, 256) == DriverOutput(input, expected))
            << "port " << c.port << " at " << c.value;
    }
}

TEST(Wrapper, QKeepsItsMeaningWhenTheFilterOrItsFrequencyChanges) {
    // The same Q picks another "F Q" step at another type or frequency.
    const StereoSignal input = TestSignal(2000, kSeed);
    const float        q     = 2.0f;
    for (std::int32_t type : {0, 1, 2, 3}) {
        for (double hz : {40.0, 1000.0, 15000.0}) {
            const std::int32_t cutoff   = NearestCutoffRaw(hz, 44100.0);
            RawValues          expected = HardLowPass().raw;
            expected[0]                 = type;
            expected[1]                 = cutoff;
            expected[2]                 = NearestQRaw(type, cutoff, q);
            WrapperInstance instance;
            ASSERT_TRUE(instance.Valid());
            Apply(instance, HardLowPass());
            instance.Set(kFilterTypePort, static_cast<float>(type));
            instance.Set(kCutoffPort, static_cast<float>(hz));
            instance.Set(kQPort, q);
            EXPECT_TRUE(instance.Process(input, 512) == DriverOutput(input, expected))
                << "type " << type << " at " << hz << " Hz: F Q " << expected[2];
        }
    }
}

TEST(Wrapper, TimesAndFrequenciesAreRightAtTheHostsRate) {
    // Attack and decay take ms x 10 x rate / 44100 tenths; the cutoff is the table entry whose
    // frequency at the rate lies nearest.
    const StereoSignal   input    = TestSignal(6000, kSeed);
    const ControlValues& controls = *HardLowPass().controls;
    for (double rate : {22050.0, 44100.0, 48000.0, 88200.0, 96000.0}) {
        RawValues expected = HardLowPass().raw;
        expected[6] =
            static_cast<std::int32_t>(std::lround(controls[kAttackPort] * 10.0 * rate / 44100.0));
        expected[7] =
            static_cast<std::int32_t>(std::lround(controls[kDecayPort] * 10.0 * rate / 44100.0));
        expected[1] = NearestCutoffRaw(controls[kCutoffPort], rate);
        expected[2] = NearestQRaw(0, expected[1], controls[kQPort]);
        WrapperInstance instance(rate);
        ASSERT_TRUE(instance.Valid()) << rate;
        Apply(instance, HardLowPass());
        EXPECT_TRUE(instance.Process(input, 256) == DriverOutput(input, expected))
            << rate << " Hz: attack " << expected[6] << ", decay " << expected[7] << ", cutoff "
            << expected[1];
    }
}

// The time from a step into a steady level until the detector's envelope covers 95 % of it,
// in ms: read back from the gain of a hard-knee 2:1 compressor whose threshold lies far below
// (gain = (envelope / threshold)^(1/2 - 1), so envelope = threshold x gain^-2).
double Measured95PercentAttackMs(double rateHz, float attackMs) {
    WrapperInstance instance(rateHz);
    instance.SetAll({4, 1000, 1, -64, 2, 0, attackMs, 1500, 0, kCompress});
    const double threshold = std::pow(10.0, -64.0 / 20.0);
    const float  level     = 0.5f;
    StereoSignal step;
    step.left.assign(static_cast<std::size_t>(rateHz * 0.2), level);
    step.right                = step.left;
    const StereoSignal output = instance.Process(step, 256);
    for (std::size_t i = 0; i < output.Frames(); ++i) {
        const double gain     = output.left[i] / level;
        const double envelope = threshold / (gain * gain);
        if (envelope >= 0.95 * level) {
            // The envelope crossed between frames i - 1 and i: interpolate for a sub-frame time.
            const double before = threshold / std::pow(output.left[i - 1] / level, 2.0);
            const double frames = (i - 1) + (0.95 * level - before) / (envelope - before);
            return 1000.0 * (frames + 1.0) / rateHz;
        }
    }
    return INFINITY;
}

// The frequency of the band-pass side chain's peak, from its impulse response heard through
// "Listen to side chain", scanned in 0.25 Hz steps around the asked frequency.
double MeasuredBandPassCentreHz(double rateHz, float askedHz) {
    WrapperInstance instance(rateHz);
    instance.SetAll({2, askedHz, 8, 0, 1, 0, 1, 1, 0, kListen});
    StereoSignal impulse;
    impulse.left.assign(static_cast<std::size_t>(rateHz), 0.0f);
    impulse.left[0]                   = 0.5f;
    impulse.right                     = impulse.left;
    const std::vector<float> response = instance.Process(impulse, 4096).left;
    double                   bestHz   = 0.0;
    double                   bestGain = -1.0;
    for (double hz = askedHz * 0.9; hz <= askedHz * 1.1; hz += 0.25) {
        const double omega = 2.0 * M_PI * hz / rateHz;
        double       re = 0.0, im = 0.0;
        for (std::size_t n = 0; n < response.size(); ++n) {
            re += response[n] * std::cos(omega * n);
            im -= response[n] * std::sin(omega * n);
        }
        if (re * re + im * im > bestGain) {
            bestGain = re * re + im * im;
            bestHz   = hz;
        }
    }
    return bestHz;
}

TEST(WrapperMeasured, AttackOf10MsReaches95PercentIn10MsAtEveryRate) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const double ms = Measured95PercentAttackMs(rate, 10.0f);
        std::printf("attack 10 ms at %.0f Hz: 95 %% after %.3f ms\n", rate, ms);
        EXPECT_NEAR(ms, 10.0, 0.1) << rate << " Hz";
    }
}

TEST(WrapperMeasured, BandPassAskedAt1000HzPeaksWithinTheTablesStep) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const std::int32_t entry = NearestCutoffRaw(1000.0, rate);
        // The table's step there: half the distance to each neighbour, at this rate.
        const double step =
            (MachineCutoffHz(entry + 1) - MachineCutoffHz(entry - 1)) / 2.0 * rate / 44100.0;
        const double hz = MeasuredBandPassCentreHz(rate, 1000.0f);
        std::printf("band-pass asked at 1000 Hz at %.0f Hz: peak at %.2f Hz (table step %.1f Hz, "
                    "entry %d at %.2f Hz)\n",
                    rate, hz, step, entry, MachineCutoffHz(entry) * rate / 44100.0);
        EXPECT_LE(std::fabs(hz - 1000.0), step) << rate << " Hz";
    }
}

TEST(WrapperActivation, EveryActivationStartsAsAfterSilenceOnAFreshMachine) {
    const StereoSignal input    = TestSignal(4000, kSeed);
    const StereoSignal expected = DriverOutput(input, HardLowPass().raw);
    WrapperInstance    instance;
    ASSERT_TRUE(instance.Valid());
    Apply(instance, HardLowPass());
    EXPECT_TRUE(instance.Process(input, 512) == expected);
    instance.Deactivate();
    instance.Activate();
    EXPECT_TRUE(instance.Process(input, 512) == expected) << "history survived re-activation";
}

TEST(WrapperActivation, ANanOrDisconnectedControlKeepsItsLastValueOnTheFreshMachine) {
    const StereoSignal input = TestSignal(4000, kSeed);
    for (bool disconnect : {false, true}) {
        WrapperInstance reference;
        WrapperInstance instance;
        ASSERT_TRUE(reference.Valid() && instance.Valid());
        Apply(reference, HardLowPass());
        Apply(instance, HardLowPass());
        instance.Process(input, 512);
        for (std::uint32_t port = 0; port < kControlCount; ++port) {
            if (disconnect) {
                instance.Disconnect(static_cast<Port>(port));
            } else {
                instance.Set(static_cast<Port>(port), std::numeric_limits<float>::quiet_NaN());
            }
        }
        instance.Deactivate();
        instance.Activate();
        EXPECT_TRUE(instance.Process(input, 512) == DriverOutput(input, HardLowPass().raw))
            << (disconnect ? "disconnected" : "not a number");
        reference.Process(input, 512);
        EXPECT_EQ(instance.GainReduction(), reference.GainReduction());
    }
}

// A loud steady tone well above the threshold; the gain of each frame from the louder channel.
StereoSignal SteadyTone(std::size_t frames, double rateHz) {
    StereoSignal tone;
    tone.left.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        tone.left[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 220.0 * i / rateHz));
    }
    tone.right = tone.left;
    return tone;
}

double GainDb(float output, float input) {
    return 20.0 * std::log10(std::fabs(output / input));
}

TEST(WrapperEnable, HostBypassCrossfadesAndComesBackWithoutADuck) {
    const double        rate    = 48000.0;
    const std::size_t   frames  = 48000;
    const std::size_t   off     = 20000; // bypassed from here
    const std::size_t   on      = 30000; // and back
    const std::size_t   fade    = 480;   // 10 ms at 48 kHz
    const ControlValues setting = {4, 1000, 1, -30, 4, 0, 10, 200, 0, kCompress};
    const StereoSignal  tone    = SteadyTone(frames, rate);
    WrapperInstance     steady(rate);
    WrapperInstance     toggled(rate);
    ASSERT_TRUE(steady.Valid() && toggled.Valid());
    steady.SetAll(setting);
    toggled.SetAll(setting);
    const StereoSignal expected = steady.Process(tone, 256);
    toggled.Process(tone.Slice(0, off), 256);
    toggled.SetEnabled(0.0f);
    const StereoSignal bypassed = toggled.Process(tone.Slice(off, on), 256);
    EXPECT_EQ(toggled.GainReduction(), 0.0f) << "bypassed, nothing is reduced";
    toggled.SetEnabled(1.0f);
    const StereoSignal back = toggled.Process(tone.Slice(on, frames), 256);

    // Off: a fade to the input, then the input bit for bit.
    for (std::size_t i = 0; i < on - off; ++i) {
        const float dry = tone.left[off + i], wet = expected.left[off + i];
        ASSERT_GE(std::fabs(bypassed.left[i]), std::min(std::fabs(dry), std::fabs(wet)) - 1e-7f)
            << "a dip in the fade at frame " << off + i;
        if (i >= fade) {
            ASSERT_EQ(bypassed.left[i], dry) << off + i;
            ASSERT_EQ(bypassed.right[i], tone.right[off + i]) << off + i;
        }
    }
    // Back on: never below the steady run's gain by more than 0.5 dB, then its samples.
    double worstDb = 0.0;
    for (std::size_t i = 0; i < frames - on; ++i) {
        const float in = tone.left[on + i];
        if (std::fabs(in) > 0.05f) {
            worstDb =
                std::min(worstDb, GainDb(back.left[i], in) - GainDb(expected.left[on + i], in));
        }
        if (i >= fade) {
            ASSERT_EQ(back.left[i], expected.left[on + i]) << on + i;
            ASSERT_EQ(back.right[i], expected.right[on + i]) << on + i;
        }
    }
    std::printf("enable toggled: the gain after it lies at most %.3f dB below the steady run's\n",
                -worstDb);
    EXPECT_GE(worstDb, -0.5);
}

TEST(WrapperEnable, DisabledFromTheStartPassesTheInputThroughBitForBit) {
    const StereoSignal input = TestSignal(5000, kSeed);
    WrapperInstance    instance;
    ASSERT_TRUE(instance.Valid());
    Apply(instance, HardLowPass());
    instance.SetEnabled(0.0f);
    EXPECT_TRUE(instance.Process(input, 1000) == input);
}

TEST(WrapperActivation, ReactivationDoesNotDuck) {
    // A host that deactivates and activates around its bypass: the fresh machine starts as
    // after silence, so it never reduces more than the running one (about 270 ms of an extra
    // 11 dB when it started at full scale).
    const double        rate    = 48000.0;
    const ControlValues setting = {4, 1000, 1, -30, 4, 0, 10, 200, 0, kCompress};
    const StereoSignal  tone    = SteadyTone(30000, rate);
    WrapperInstance     steady(rate);
    WrapperInstance     restarted(rate);
    ASSERT_TRUE(steady.Valid() && restarted.Valid());
    steady.SetAll(setting);
    restarted.SetAll(setting);
    const StereoSignal expected = steady.Process(tone, 256);
    restarted.Process(tone.Slice(0, 15000), 256);
    restarted.Deactivate();
    restarted.Activate();
    const StereoSignal after   = restarted.Process(tone.Slice(15000, 30000), 256);
    double             worstDb = 0.0;
    for (std::size_t i = 0; i < after.Frames(); ++i) {
        const float in = tone.left[15000 + i];
        if (std::fabs(in) > 0.05f) {
            worstDb =
                std::min(worstDb, GainDb(after.left[i], in) - GainDb(expected.left[15000 + i], in));
        }
    }
    std::printf("re-activated: the gain lies at most %.3f dB below the steady run's\n", -worstDb);
    EXPECT_GE(worstDb, -0.5);
}

TEST(Wrapper, WithoutTheMachineInTheBundleGivesNoInstance) {
    WrapperInstance instance(44100.0, 2, TestFolder());
    EXPECT_FALSE(instance.Valid());
}

// A steady level well above the threshold: the reported reduction follows the static curve,
// (1 - 1/ratio) x (level - threshold) in dB, with the makeup gain taken out.
TEST(WrapperGainReduction, FollowsTheStaticCurveOnASteadyLevel) {
    struct Case {
        float  level;       // full scale 1.0
        float  thresholdDb; //
        float  ratio;       //
        float  makeupDb;    //
        double expectedDb;  // the static curve
    };
    const double kLevel05 = 20.0 * std::log10(0.5);
    const Case   cases[]  = {
           {0.5f, -20, 4, 0, 0.75 * (kLevel05 + 20.0)},
           {0.5f, -20, 4, 12, 0.75 * (kLevel05 + 20.0)}, // makeup does not count
           {0.5f, -40, 10, 0, 0.9 * (kLevel05 + 40.0)},
           {0.05f, 0, 4, 0, 0.0},  // below the threshold
           {0.0f, -20, 4, 0, 0.0}, // silence
    };
    for (const Case& c : cases) {
        for (int channels : {1, 2}) {
            WrapperInstance instance(44100.0, channels);
            ASSERT_TRUE(instance.Valid());
            // No side-chain filter, hard knee, 0.1 ms attack and decay: the envelope settles.
            instance.SetAll(
                {4, 1000, 1, c.thresholdDb, c.ratio, 0, 0.1f, 0.1f, c.makeupDb, kCompress});
            StereoSignal steady;
            steady.left.assign(8192, c.level);
            steady.right.assign(8192, -c.level);
            if (channels == 2) {
                instance.Process(steady, 8192);
            } else {
                instance.ProcessMono(steady.left, 8192);
            }
            EXPECT_NEAR(instance.GainReduction(), c.expectedDb, 0.01)
                << channels << " channels, level " << c.level << ", threshold " << c.thresholdDb;
        }
    }
}

// The stereo meter reads the gain both channels get, whichever of them is louder or is silent:
// the reduction of the output's own samples, the loud channel's output over its input.
TEST(WrapperGainReduction, ReadsTheGainWhicheverChannelIsLouder) {
    struct Case {
        const char* name;
        float       left;
        float       right;
    };
    const Case cases[] = {
        {"left louder", 0.5f, 0.05f},
        {"right louder", 0.05f, 0.5f},
        {"right alone", 0.0f, 0.5f},
        {"left alone", 0.5f, 0.0f},
        {"right louder, opposite sign", 0.05f, -0.5f},
    };
    std::vector<float> readings;
    for (const Case& c : cases) {
        WrapperInstance instance(44100.0, 2);
        ASSERT_TRUE(instance.Valid());
        instance.SetAll({4, 1000, 1, -20, 4, 0, 0.1f, 0.1f, 0, kCompress});
        StereoSignal steady;
        steady.left.assign(8192, c.left);
        steady.right.assign(8192, c.right);
        const StereoSignal out    = instance.Process(steady, 8192);
        const bool         right  = std::fabs(c.right) > std::fabs(c.left);
        const float        in     = right ? c.right : c.left;
        const float        output = right ? out.right.back() : out.left.back();
        const double       appliedDb =
            -20.0 * std::log10(static_cast<double>(output) / static_cast<double>(in));
        EXPECT_GT(appliedDb, 10.0) << c.name; // 0.5 lies 14 dB above the -20 dB threshold
        EXPECT_NEAR(instance.GainReduction(), appliedDb, 0.01) << c.name;
        readings.push_back(instance.GainReduction());
    }
    for (std::size_t i = 1; i < readings.size(); ++i) {
        EXPECT_NEAR(readings[i], readings[0], 0.01)
            << cases[i].name << " against " << cases[0].name;
    }
}

TEST(WrapperGainReduction, IsZeroWhenTheCompressorDoesNotWork) {
    const StereoSignal loud = TestSignal(4000, kSeed);
    for (float mode : {kListen, kPassThrough}) {
        WrapperInstance instance;
        ASSERT_TRUE(instance.Valid());
        instance.SetAll({4, 1000, 1, -44, 25, 0, 0.1f, 10, 0, mode});
        instance.Process(loud, 4000);
        EXPECT_EQ(instance.GainReduction(), 0.0f) << "mode " << mode;
    }
}

TEST(WrapperGainReduction, ReportsTheLargestReductionOfEachRun) {
    // A loud run, then a quiet one: each call reports its own block.
    WrapperInstance instance;
    ASSERT_TRUE(instance.Valid());
    instance.SetAll({4, 1000, 1, -20, 4, 0, 0.1f, 0.1f, 0, kCompress});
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

// The peak of `frames` of both channels in dBFS, as a meter reads it (floor -90 dBFS).
double PeakDbfs(const StereoSignal& signal, int channels) {
    float peak = 0.0f;
    for (std::size_t i = 0; i < signal.Frames(); ++i) {
        peak = std::max(peak, std::fabs(signal.left[i]));
        if (channels == 2) {
            peak = std::max(peak, std::fabs(signal.right[i]));
        }
    }
    return std::max(-90.0, 20.0 * std::log10(static_cast<double>(peak)));
}

TEST(WrapperLevelMeters, ReadThePeaksOfEachCallsInputAndOutputFrames) {
    // Calls of odd sizes over a signal whose bursts rise and fall, a stretch of silence and one
    // below the floor; compressing hard with makeup, so that input and output differ.
    StereoSignal input = TestSignal(9000, kSeed);
    for (std::size_t i = 3000; i < 4500; ++i) {
        input.left[i]  = 0.0f;
        input.right[i] = i < 3700 ? 0.0f : 2e-5f; // -94 dBFS
    }
    input.right[7777]              = 1.5f; // over full scale, one channel only
    const std::size_t callFrames[] = {1, 64, 256, 700, 1500};
    for (int channels : {2, 1}) {
        for (std::size_t frames : callFrames) {
            SCOPED_TRACE(std::to_string(channels) + " channels, calls of " +
                         std::to_string(frames));
            WrapperInstance instance(44100.0, channels);
            ASSERT_TRUE(instance.Valid());
            instance.SetAll({4, 1000, 1, -30, 8, 0, 0.1f, 20, 12, kCompress});
            int differed = 0;
            for (std::size_t done = 0; done < input.Frames(); done += frames) {
                const StereoSignal in  = input.Slice(done, std::min(input.Frames(), done + frames));
                StereoSignal       out = in;
                if (channels == 2) {
                    out = instance.Process(in, frames);
                } else {
                    out.left = instance.ProcessMono(in.left, frames);
                }
                ASSERT_NEAR(instance.LevelIn(), PeakDbfs(in, channels), 1e-4) << "at " << done;
                ASSERT_NEAR(instance.LevelOut(), PeakDbfs(out, channels), 1e-4) << "at " << done;
                differed += instance.LevelIn() != instance.LevelOut();
            }
            EXPECT_GT(differed, 0);
        }
    }
}

TEST(WrapperLevelMeters, ReadTheFloorInSilence) {
    WrapperInstance instance;
    ASSERT_TRUE(instance.Valid());
    instance.Process(TestSignal(512, kSeed), 512);
    ASSERT_GT(instance.LevelIn(), -90.0f);
    instance.Process(StereoSignal{std::vector<float>(300), std::vector<float>(300)}, 300);
    EXPECT_EQ(instance.LevelIn(), -90.0f);
    EXPECT_EQ(instance.LevelOut(), -90.0f);
}

} // namespace
} // namespace trevo::testing
