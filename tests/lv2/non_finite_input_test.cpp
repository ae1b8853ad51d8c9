// One bad input sample (not a number, an infinity, a huge finite value) through the built
// plug-in, mono and stereo, with every side-chain filter: the block that holds it is what the
// machine makes of it, and from the next block on the output is finite and compressed again
// instead of passing at the makeup gain for good.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/parameter_units.h"
#include "tests/lv2/lv2_support.h"

namespace trevo::testing {
namespace {

constexpr std::size_t kBlockFrames = 256; // one machine block per run()
constexpr std::size_t kBlocks      = 24;
constexpr std::size_t kBadBlock    = 12; // the run() whose input holds the bad sample
constexpr std::size_t kBadFrame    = 100;
constexpr double      kRateHz      = 44100.0;
// Reduction the settings below give the tones, well away from 0 for every filter type.
constexpr float kLeastSteadyReductionDb = 6.0f;
// After the bad block the envelope rises again from its floor; with a 0.5 ms attack it is back
// with the unbroken run's within a few blocks.
constexpr std::size_t kBlocksToCatchUp     = 6;
constexpr float       kCaughtUpToleranceDb = 0.5f;

enum class Channel { Left, Right, Mono };

struct ChannelCase {
    const char* name;
    Channel     channel;
};

constexpr ChannelCase kChannels[] = {
    {"left", Channel::Left}, {"right", Channel::Right}, {"mono", Channel::Mono}};

struct BadSample {
    const char* name;
    float       value;
    bool        finite; // a real, if absurd, level: the detector follows it and decays
};

constexpr BadSample kBadSamples[] = {
    {"NaN", std::numeric_limits<float>::quiet_NaN(), false},
    {"+infinity", std::numeric_limits<float>::infinity(), false},
    {"-infinity", -std::numeric_limits<float>::infinity(), false},
    // Near the largest float once the plug-in scales it to the machine's 32768 full scale.
    {"1e34", 1e34f, true},
};

constexpr const char* kFilterNames[] = {"low-pass", "high-pass", "band-pass", "notch", "none"};

constexpr std::int32_t kCutoffRaw = 41; // 1010.7 Hz
constexpr std::int32_t kQRaw      = 49;

// Compressing at -30 dBFS, 4:1, hard knee, 0.5 ms attack, 30 ms decay, the filter near 1 kHz,
// every value on one of the machine's steps: the machine gets `raw` below.
ControlValues Compressing(int filterType) {
    const bool   band = filterType == 2 || filterType == 3;
    const double q    = band ? host::QOfBandwidth(host::BandwidthOctaves(kCutoffRaw, kQRaw))
                             : host::FilterQ(kCutoffRaw, kQRaw);
    return {static_cast<float>(filterType),
            static_cast<float>(MachineCutoffHz(kCutoffRaw)),
            static_cast<float>(q),
            -30,
            4,
            0,
            0.5f,
            30,
            0,
            kCompress};
}

RawValues CompressingRaw(int filterType) {
    return {filterType, kCutoffRaw, kQRaw, 68, 30, 0, 5, 300, 0, kBypassOff};
}

// Three steady tones (300 Hz, 1 kHz, 3 kHz) so that every filter type passes some of them;
// the right channel a little quieter and in another phase.
StereoSignal Tones() {
    StereoSignal tones;
    tones.left.resize(kBlocks * kBlockFrames);
    tones.right.resize(kBlocks * kBlockFrames);
    for (std::size_t i = 0; i < tones.Frames(); ++i) {
        const double t = static_cast<double>(i) / kRateHz;
        double       l = 0.0;
        double       r = 0.0;
        for (double hz : {300.0, 1000.0, 3000.0}) {
            l += 0.25 * std::sin(2.0 * M_PI * hz * t);
            r += 0.2 * std::cos(2.0 * M_PI * hz * t);
        }
        tones.left[i]  = static_cast<float>(l);
        tones.right[i] = static_cast<float>(r);
    }
    return tones;
}

// The same samples to the bit; any two not-a-numbers count as one.
bool SameSamples(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool bothNaN = std::isnan(a[i]) && std::isnan(b[i]);
        if (!bothNaN && std::memcmp(&a[i], &b[i], sizeof a[i]) != 0) {
            return false;
        }
    }
    return true;
}

bool AllFinite(const std::vector<float>& samples, std::size_t from) {
    for (std::size_t i = from; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i])) {
            return false;
        }
    }
    return true;
}

// The plug-in's output and its gain-reduction reading after each run().
struct PluginRun {
    StereoSignal       output;
    std::vector<float> reductionDb;
};

PluginRun RunBlocks(const StereoSignal& input, int channels, const ControlValues& controls) {
    WrapperInstance instance(kRateHz, channels);
    PluginRun       run;
    if (!instance.Valid()) {
        ADD_FAILURE() << "no instance";
        return run;
    }
    instance.SetAll(controls);
    for (std::size_t block = 0; block < kBlocks; ++block) {
        const StereoSignal slice = input.Slice(block * kBlockFrames, (block + 1) * kBlockFrames);
        if (channels == 2) {
            const StereoSignal out = instance.Process(slice, kBlockFrames);
            run.output.left.insert(run.output.left.end(), out.left.begin(), out.left.end());
            run.output.right.insert(run.output.right.end(), out.right.begin(), out.right.end());
        } else {
            const std::vector<float> out = instance.ProcessMono(slice.left, kBlockFrames);
            run.output.left.insert(run.output.left.end(), out.begin(), out.end());
        }
        run.reductionDb.push_back(instance.GainReduction());
    }
    return run;
}

TEST(WrapperNonFiniteInput, CompressionResumesAtTheNextBlockAfterOneBadSample) {
    const StereoSignal tones     = Tones();
    const std::size_t  nextBlock = (kBadBlock + 1) * kBlockFrames;
    const std::size_t  badFrame  = kBadBlock * kBlockFrames + kBadFrame;
    for (int type = 0; type < 5; ++type) {
        const ControlValues controls = Compressing(type);
        for (const ChannelCase& channel : kChannels) {
            const int       width = channel.channel == Channel::Mono ? 1 : 2;
            const PluginRun clean = RunBlocks(tones, width, controls);
            for (const BadSample& bad : kBadSamples) {
                SCOPED_TRACE(std::string(kFilterNames[type]) + ", " + bad.name + " in the " +
                             channel.name + " channel");
                StereoSignal input = tones;
                (channel.channel == Channel::Right ? input.right : input.left)[badFrame] =
                    bad.value;
                const PluginRun broken = RunBlocks(input, width, controls);

                // Exactly the machine's own rule, through the plug-in's scaling and blocks.
                if (width == 2) {
                    const StereoSignal driver = DriverOutput(input, CompressingRaw(type));
                    EXPECT_TRUE(SameSamples(broken.output.left, driver.left));
                    EXPECT_TRUE(SameSamples(broken.output.right, driver.right));
                } else {
                    EXPECT_TRUE(SameSamples(broken.output.left,
                                            DriverMonoOutput(input.left, CompressingRaw(type))));
                }
                // Before the bad sample nothing differs.
                const auto head = [badFrame](const std::vector<float>& samples) {
                    return std::vector<float>(samples.begin(),
                                              samples.begin() + (samples.empty() ? 0 : badFrame));
                };
                EXPECT_TRUE(head(broken.output.left) == head(clean.output.left));
                EXPECT_TRUE(head(broken.output.right) == head(clean.output.right));
                EXPECT_TRUE(AllFinite(broken.output.left, nextBlock));
                EXPECT_TRUE(AllFinite(broken.output.right, nextBlock));
                EXPECT_GT(clean.reductionDb[kBadBlock - 1], kLeastSteadyReductionDb);
                EXPECT_GT(broken.reductionDb[kBadBlock + 1], 0.0f)
                    << "no compression in the block after the bad sample";
                if (bad.finite) {
                    // Hundreds of dB of reduction, falling at the decay's pace.
                    for (std::size_t block = kBadBlock + 2; block < kBlocks; ++block) {
                        EXPECT_LT(broken.reductionDb[block], broken.reductionDb[block - 1])
                            << "block " << block;
                        EXPECT_GT(broken.reductionDb[block], clean.reductionDb[block]);
                    }
                    continue;
                }
                const std::size_t later = kBadBlock + kBlocksToCatchUp;
                for (std::size_t block = later; block < kBlocks; ++block) {
                    EXPECT_NEAR(broken.reductionDb[block], clean.reductionDb[block],
                                kCaughtUpToleranceDb)
                        << "block " << block;
                }
            }
        }
    }
}

} // namespace
} // namespace trevo::testing
