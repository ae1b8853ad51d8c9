// One bad sample in the side chain (not a number, an infinity, a sample near the largest
// float) through the loaded machine: the block that holds it is processed as always, and the
// next block starts with the states of that channel at rest when they are no longer finite,
// so that compression resumes instead of stopping for good.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/loaded_machine.h"
#include "tests/support/reference_coefficients.h"
#include "tests/support/reference_laws.h"

namespace trevo::testing {
namespace {

enum Parameter { FType, FCut, FQ, Threshold, Ratio, Knee, Attack, Decay, Gain, Bypass };
enum BypassRaw { kEnvelopeOutput = 0, kCompressing = 1 };

constexpr int   kFrames      = 256; // one host block
constexpr int   kBlocksFirst = 4;   // blocks of noise before the bad one
constexpr int   kBlocksAfter = 6;   // and after it
constexpr int   kBadFrame    = 100; // where in its block the bad sample lies
constexpr float kNaN         = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity    = std::numeric_limits<float>::infinity();
constexpr float kNearLargest = 3e38f; // finite; the largest float is about 3.4e38

enum class Side { Left, Right, Mono };

struct BadSample {
    std::string name;
    Side        side;
    float       value;
    bool        breaksStates; // a filtering channel's states end the block not finite
};

const std::vector<BadSample>& BadSamples() {
    static const std::vector<BadSample> cases = {
        {"NaN left", Side::Left, kNaN, true},
        {"NaN right", Side::Right, kNaN, true},
        {"NaN mono", Side::Mono, kNaN, true},
        {"+infinity left", Side::Left, kInfinity, true},
        {"-infinity right", Side::Right, -kInfinity, true},
        {"+infinity mono", Side::Mono, kInfinity, true},
        // The filter's double arithmetic carries 3e38 without overflow: the states stay finite
        // and are left alone, and the envelope's rules take the huge level as any other.
        {"3e38 left", Side::Left, kNearLargest, false},
        {"3e38 mono", Side::Mono, -kNearLargest, false},
    };
    return cases;
}

// The same value to the bit; any two not-a-numbers count as one, whatever their sign or
// payload (the processor's and the compiler's choice, not the law's).
bool SameValue(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Seeded noise at host scale, both channels different (one channel for mono).
std::vector<float> NoiseBlock(std::mt19937& random, int channels) {
    std::vector<float> block(static_cast<std::size_t>(kFrames * channels));
    for (float& sample : block) {
        sample = static_cast<float>(static_cast<int>(random() % 40000u) - 20000);
    }
    return block;
}

// Compressing at -30 dB, 4:1, a 1 dB knee, fast attack, 6 dB makeup: noise at -6 dB is
// compressed within a few frames of a start from the floor.
void Configure(host::MachineSession& session, int type, int bypass) {
    const std::pair<int, int> raw[] = {{FType, type}, {FCut, 90},      {FQ, 49},    {Threshold, 68},
                                       {Ratio, 30},   {Knee, 10},      {Attack, 5}, {Decay, 2000},
                                       {Gain, 6},     {Bypass, bypass}};
    for (const auto& [index, value] : raw) {
        session.Set(index, value);
    }
    session.Update();
}

bool Process(host::MachineSession& session, bool mono, std::vector<float>& block) {
    return mono ? session.ProcessMono(block.data(), kFrames)
                : session.ProcessStereo(block.data(), kFrames);
}

void ExpectStatesOf(const host::MachineSession& session, const ReferenceSideChain& sideChain,
                    const ReferenceCompressor& reference) {
    const plugin::CompressorMachine& fields = Fields(session);
    EXPECT_TRUE(SameValue(fields.envelope, reference.envelope))
        << fields.envelope << " instead of " << reference.envelope;
    EXPECT_EQ(fields.leftZ1, sideChain.left.z1);
    EXPECT_EQ(fields.leftZ2, sideChain.left.z2);
    EXPECT_EQ(fields.rightZ1, sideChain.right.z1);
    EXPECT_EQ(fields.rightZ2, sideChain.right.z2);
}

class SideChainRecovery : public ::testing::TestWithParam<int> {}; // the filter type

TEST_P(SideChainRecovery, TheBlockAfterABadSampleStartsFromRestedStatesAndCompressesAgain) {
    const int type = GetParam();
    for (const int bypass : {kCompressing, kEnvelopeOutput}) {
        for (const BadSample& bad : BadSamples()) {
            SCOPED_TRACE(::testing::Message() << bad.name << ", Bypass " << bypass);
            const bool           mono     = bad.side == Side::Mono;
            const int            channels = mono ? 1 : 2;
            host::MachineSession session(MachineLibrary());
            Configure(session, type, bypass);
            ReferenceCompressor reference; // as the session's start leaves it
            ReferenceSideChain  sideChain;
            RawValues           raw;
            for (int p = 0; p < 10; ++p) {
                raw[p] = session.Get(p);
            }
            ReferenceUpdate(raw, reference.values);
            sideChain.cutoffRaw       = session.Get(FCut);
            sideChain.qRaw            = session.Get(FQ);
            reference.sideChainFilter = [&](const ReferenceWorkingValues& values, float* frames,
                                            std::int32_t count) {
                sideChain.Filter(values, frames, count);
            };

            std::mt19937 random(1234);
            for (int b = 0; b <= kBlocksFirst; ++b) {
                std::vector<float> block = NoiseBlock(random, channels);
                if (b == kBlocksFirst) {
                    block[kBadFrame * channels + (bad.side == Side::Right ? 1 : 0)] = bad.value;
                }
                std::vector<float> expected = block;
                ASSERT_TRUE(Process(session, mono, block));
                reference.Process(channels, expected.data(), kFrames, host::kProcessWorkMode);
                ExpectStatesOf(session, sideChain, reference);
            }
            const plugin::CompressorMachine& fields = Fields(session);
            if (type < 4) {
                const bool leftBroken  = bad.breaksStates && bad.side != Side::Right;
                const bool rightBroken = bad.breaksStates && bad.side != Side::Left;
                EXPECT_EQ(leftBroken, fields.leftZ1 == 0.0f && fields.leftZ2 == 0.0f);
                EXPECT_EQ(rightBroken, fields.rightZ1 == 0.0f && fields.rightZ2 == 0.0f);
            }
            EXPECT_TRUE(std::isfinite(fields.leftZ1) && std::isfinite(fields.leftZ2) &&
                        std::isfinite(fields.rightZ1) && std::isfinite(fields.rightZ2));

            // A machine of the same settings whose states were set there: the bad channel at
            // rest, the other channel and the envelope as the reference has them.
            host::MachineSession rested(MachineLibrary());
            Configure(rested, type, bypass);
            plugin::CompressorMachine& restedFields = Fields(rested.Machine());
            restedFields.envelope                   = reference.envelope;
            restedFields.leftZ1                     = sideChain.left.z1;
            restedFields.leftZ2                     = sideChain.left.z2;
            restedFields.rightZ1                    = sideChain.right.z1;
            restedFields.rightZ2                    = sideChain.right.z2;

            const float makeup     = reference.values.makeupGain;
            long        compressed = 0;
            for (int b = 0; b < kBlocksAfter; ++b) {
                const std::vector<float> input = NoiseBlock(random, channels);
                std::vector<float>       block = input, other = input, expected = input;
                ASSERT_TRUE(Process(session, mono, block));
                ASSERT_TRUE(Process(rested, mono, other));
                reference.Process(channels, expected.data(), kFrames, host::kProcessWorkMode);
                ExpectStatesOf(session, sideChain, reference);
                for (std::size_t n = 0; n < block.size(); ++n) {
                    ASSERT_TRUE(std::isfinite(block[n])) << "block " << b << ", sample " << n;
                    ASSERT_EQ(block[n], other[n]) << "block " << b << ", sample " << n;
                    compressed += block[n] != static_cast<float>(input[n] * makeup) ? 1 : 0;
                }
            }
            if (bypass == kCompressing) {
                EXPECT_GT(compressed, kBlocksAfter * kFrames * channels / 2)
                    << "the gain after the bad block is the makeup gain alone";
            }
        }
    }
}

std::string TypeName(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"LowPass", "HighPass", "BandPass", "Notch", "Passthrough"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(EveryFilterType, SideChainRecovery, ::testing::Values(0, 1, 2, 3, 4),
                         TypeName);

} // namespace
} // namespace trevo::testing
