// Blocks through the host driver (machine operations 3 and 4): output, answer and envelope
// against the reference, work modes, "Bypass", long and negative frame counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "tests/support/loaded_machine.h"
#include "tests/support/reference_laws.h"
#include "tests/support/same_bits.h"

namespace trevo::testing {
namespace {

using plugin::CompressorMachine;

// Indices for the session's Set and Get, which take 0 to 9. Indices 1 and 2 have no constant here,
// so the tests write them as bare numbers.
constexpr int kFilterType = 0, kThreshold = 3, kRatio = 4, kKnee = 5, kAttack = 6, kDecay = 7,
              kGain = 8, kBypass = 9;

// Reads the parameters back from the session instead of remembering what was asked for, so the
// reference is computed from the values the session itself reports. Call it after the last Set, or
// the reference works from stale values.
RawValues CurrentRaw(const host::MachineSession& session) {
    RawValues raw;
    for (int i = 0; i < 10; ++i) {
        raw[i] = session.Get(i);
    }
    return raw;
}

// Equality by bits, except that two NaNs match whatever their payload. A plain == would reject a
// NaN the reference also produces, and would let 0.0 pass for -0.0.
bool SameFloat(float a, float b) {
    return SameBitsOrBothNaN(a, b);
}
bool SameDouble(double a, double b) {
    return SameBitsOrBothNaN(a, b);
}

::testing::AssertionResult SameSamples(const std::vector<float>& actual,
                                       const std::vector<float>& expected) {
    // The length comes from the expected samples, so the actual vector must be at least as long.
    // An empty expectation succeeds, which is what a block of 0 frames needs.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!SameFloat(actual[i], expected[i])) {
            return ::testing::AssertionFailure()
                   << "sample " << i << ": " << actual[i] << " instead of " << expected[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// For blocks compressed with "Bypass" at Off: the block path's logarithm and exponential are
// vector functions within 1 ulp, so a compressed sample may be 1 float step from the reference's.
::testing::AssertionResult CompressedSamples(const std::vector<float>& actual,
                                             const std::vector<float>& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const float a = actual[i], b = expected[i];
        // nextafter(b, a) is the float beside b in the direction of a, so it equals a only when
        // the two are neighbours or compare equal. With b = 1, a = 1 + 2^-23 passes and a = 1 +
        // 2^-22 fails. A NaN on one side fails because no comparison with it is true. The isfinite
        // test keeps the largest finite float from passing for an expected infinity.
        if (!SameFloat(a, b) && !(std::nextafter(b, a) == a && std::isfinite(b))) {
            return ::testing::AssertionFailure()
                   << "sample " << i << ": " << a << " instead of " << b << " (1 ulp allowed)";
        }
    }
    return ::testing::AssertionSuccess();
}

// Processes in place, so a caller that needs the input later must copy it first. The vector must
// hold channels * frameCount samples for a positive count, and a channel count other than 2 goes
// to the mono call.
bool Process(host::MachineSession& session, int channels, std::vector<float>& samples,
             std::int32_t frameCount, std::int32_t workMode = host::kProcessWorkMode) {
    return channels == 2 ? session.ProcessStereo(samples.data(), frameCount, workMode)
                         : session.ProcessMono(samples.data(), frameCount, workMode);
}

// ---------------------------------------------------------------------------------------------
// Test signals, host scale (full scale 32768), interleaved when stereo.

enum class Signal { Silence, Sine, Noise, Bursts, FullScale, Quiet, WithNaN, WithInfinity };
// The random test draws an index from 0 to 7 into this array, so a new signal needs an entry here
// and a wider draw there.
constexpr Signal kSignals[] = {Signal::Silence, Signal::Sine,        Signal::Noise,
                               Signal::Bursts,  Signal::FullScale,   Signal::Quiet,
                               Signal::WithNaN, Signal::WithInfinity};

// Builds one block from the shared generator. The number of draws depends on the kind, the
// channels and the frames, so adding or removing a draw changes every random case that follows it
// in the run.
std::vector<float> MakeSignal(Signal kind, int channels, int frames, std::mt19937& random) {
    std::vector<float>                     samples(static_cast<std::size_t>(channels) * frames);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> decibels(-90.0, 0.0);
    // The level is uniform in decibels, so quiet and loud blocks are equally likely: -20 dB gives
    // 32768 * 0.1 = 3276.8.
    const double amplitude = 32768.0 * std::pow(10.0, decibels(random) / 20);
    // Radians per frame, from 0.001 to 0.601, so the sine runs from nearly constant to about ten
    // frames a cycle.
    const double step      = 0.001 + 0.3 * (unit(random) + 1.0);
    const double phase     = 3.0 * unit(random);
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // The second channel gets a fresh gain between 0.3 and 2.1 for each frame, so in a
            // stereo sine either channel may be the louder one from frame to frame. The first
            // channel makes no draw.
            const double channelGain = c == 0 ? 1.0 : 0.3 + 0.9 * (unit(random) + 1.0);
            const double sine        = std::sin(phase + step * i + c);
            double       value       = 0.0;
            switch (kind) {
            case Signal::Silence:
                value = 0.0;
                break;
            case Signal::Sine:
                value = amplitude * channelGain * sine;
                break;
            case Signal::Noise:
                value = amplitude * unit(random);
                break;
            case Signal::Bursts:
                // Sixteen frames of sine, then sixteen of silence: frames 0 to 15 sound and 16 to
                // 31 are zero. The envelope thus has to rise and fall within one block.
                value = (i / 16) % 2 == 0 ? amplitude * sine : 0.0;
                break;
            case Signal::FullScale:
                // A square wave that changes sign every 7 frames, so the level stays at full scale
                // while the sign moves.
                value = (i / 7) % 2 == 0 ? 32768.0 : -32768.0;
                break;
            case Signal::Quiet:
                // Not silence but close to it: 0.001 at host scale is about 3e-8 of full scale.
                value = 1e-3 * unit(random);
                break;
            case Signal::WithNaN:
            case Signal::WithInfinity:
                value = amplitude * sine;
                break;
            }
            samples[static_cast<std::size_t>(channels) * i + c] = static_cast<float>(value);
        }
    }
    // A single sample is replaced, anywhere in the block and in either channel. The empty check
    // matters because size() - 1 would wrap around for a block of 0 frames and give an index
    // outside the vector.
    if ((kind == Signal::WithNaN || kind == Signal::WithInfinity) && !samples.empty()) {
        std::uniform_int_distribution<std::size_t> where(0, samples.size() - 1);
        samples[where(random)] =
            kind == Signal::WithNaN
                ? std::numeric_limits<float>::quiet_NaN()
                : (unit(random) < 0 ? -1.0f : 1.0f) * std::numeric_limits<float>::infinity();
    }
    return samples;
}

// ---------------------------------------------------------------------------------------------

// Any parameter set without a filter: Passthrough (4) or a type above it.
void RandomParameter(int index, host::MachineSession& session, std::mt19937& random) {
    // Both ends are included, so pick(0, 3) == 0 holds for one draw in four.
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    switch (index) {
    case kFilterType:
        session.Set(index, pick(0, 3) == 0 ? 9 : 4);
        break;
    case 1:
    case 2:
        session.Set(index, pick(0, 127));
        break;
    case kThreshold:
        session.Set(index, pick(0, 128));
        break;
    case kRatio:
        // One draw in five forces 0, which a plain draw from 0 to 240 would hit about once in 241.
        // The knee, attack and gain cases favour one end value in the same way, and decay favours
        // its short values.
        session.Set(index, pick(0, 4) == 0 ? 0 : pick(0, 240));
        break;
    case kKnee:
        session.Set(index, pick(0, 4) == 0 ? 0 : pick(0, 200));
        break;
    case kAttack:
        session.Set(index, pick(0, 3) == 0 ? 1 : pick(1, 5000));
        break;
    case kDecay:
        session.Set(index, pick(0, 3) == 0 ? pick(1, 20) : pick(1, 15000));
        break;
    case kGain:
        session.Set(index, pick(0, 2) == 0 ? 0 : pick(0, 127));
        break;
    case kBypass:
        // Value 1 is listed twice, so two draws in five select it, the mode in which blocks are
        // compressed. The 7 covers a number beyond the modes 0 to 2.
        session.Set(index, std::array{0, 1, 1, 2, 7}[pick(0, 4)]);
        break;
    }
}

// Gives 0, 1 and 256 a tenth of the draws each, since a uniform draw would rarely reach these
// edges. The result never exceeds 256; longer blocks have their own test below.
int RandomFrameCount(std::mt19937& random) {
    std::uniform_int_distribution<int> pick(0, 9);
    switch (pick(random)) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return 256;
    default:
        return std::uniform_int_distribution<int>(0, 256)(random);
    }
}

// Six of the nine entries, 3 and -5, process the input; 0, 1 and 2 come up once each. The upper
// bound 8 is the last index, so it must follow the length of the list.
std::int32_t RandomWorkMode(std::mt19937& random) {
    constexpr std::int32_t kModes[] = {0, 1, 2, 3, 3, 3, 3, -5, -5};
    return kModes[std::uniform_int_distribution<int>(0, 8)(random)];
}

// Drives a session and the reference through the same blocks and compares them after each one.
// State carries over the 12 blocks of a trial, so an error in one block would distort the next,
// and the assertions stop at the first mismatch. The fixed seed makes the same cases come up again
// on a rerun.
TEST(BlockProcessing, RandomBlocksMatchTheReferenceBitForBit) {
    const unsigned seed = 4410256;
    std::printf("BlockProcessing seed %u\n", seed);
    std::mt19937 random(seed);
    for (int trial = 0; trial < 300; ++trial) {
        host::MachineSession session(MachineLibrary());
        ReferenceCompressor  reference;
        const int            channels = trial % 2 == 0 ? 2 : 1;
        for (int index = 0; index < 10; ++index) {
            RandomParameter(index, session, random);
        }
        // The session is updated first and the reference then takes its values. Both must happen
        // before the first block, or the two sides would compute with different parameters.
        session.Update();
        ReferenceUpdate(CurrentRaw(session), reference.values);

        for (int block = 0; block < 12; ++block) {
            // About one block in three is preceded by a change to a single parameter. This shows
            // that an update in mid-stream keeps the envelope and takes effect at the same frame
            // on both sides.
            if (std::uniform_int_distribution<int>(0, 2)(random) == 0) {
                RandomParameter(std::uniform_int_distribution<int>(0, 9)(random), session, random);
                session.Update();
                ReferenceUpdate(CurrentRaw(session), reference.values);
            }
            const int          frames   = RandomFrameCount(random);
            const std::int32_t workMode = RandomWorkMode(random);
            const Signal       kind    = kSignals[std::uniform_int_distribution<int>(0, 7)(random)];
            std::vector<float> samples = MakeSignal(kind, channels, frames, random);
            // Copied before the session runs, because both sides write their output over their
            // input.
            std::vector<float> expected = samples;

            const bool answer = Process(session, channels, samples, frames, workMode);
            const bool expectedAnswer =
                reference.Process(channels, expected.data(), frames, workMode);
            const ::testing::Message where =
                ::testing::Message()
                << "seed " << seed << ", trial " << trial << ", block " << block << ", channels "
                << channels << ", frames " << frames << ", work mode " << workMode << ", signal "
                << static_cast<int>(kind) << ", Bypass " << reference.values.bypassMode;
            ASSERT_EQ(answer, expectedAnswer) << where;
            // The 1 ulp tolerance applies only where the compressor really runs: mode 1 with a
            // work mode of 3 or -5. In the other cases the samples must match exactly, so
            // untouched input cannot hide behind the tolerance.
            ASSERT_TRUE(reference.values.bypassMode == 1 && workMode != 0 && workMode != 1 &&
                                workMode != 2
                            ? CompressedSamples(samples, expected)
                            : SameSamples(samples, expected))
                << where;
            // Exact even where samples may differ by 1 ulp. The envelope feeds the following
            // blocks, so a small deviation here would be carried on.
            ASSERT_TRUE(SameDouble(Fields(session).envelope, reference.envelope))
                << where << ": envelope " << Fields(session).envelope << " instead of "
                << reference.envelope;
        }
    }
}

// A session with the defaults and the given changes, already updated.
void Configure(host::MachineSession& session, std::initializer_list<std::pair<int, int>> changes) {
    // The changes are applied in order, followed by one Update for the whole set. Parameters not
    // listed keep the values the session had.
    for (const auto& [index, value] : changes) {
        session.Set(index, value);
    }
    session.Update();
}

// Seeds its own generator, so the same arguments give the same samples wherever it is called, and
// tests do not influence each other.
std::vector<float> Noise(int channels, int frames, float amplitude, unsigned seed) {
    std::mt19937                          random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float>                    samples(static_cast<std::size_t>(channels) * frames);
    for (float& sample : samples) {
        sample = amplitude * unit(random);
    }
    return samples;
}

TEST(BlockProcessing, OffWithUnityMakeupLeavesFramesBelowTheKneeUntouched) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << channels << " channels");
        host::MachineSession session(MachineLibrary());
        // 0 dB threshold, 6-neper knee: the knee starts at 0.0024787522, 81.2 at host scale.
        Configure(session, {{kFilterType, 4}, {kDecay, 1}, {kGain, 0}, {kBypass, 1}});
        // Without this silent block the envelope would start at 1.0, far above the knee, and the
        // first frames would be compressed although they are quiet.
        std::vector<float> settle(static_cast<std::size_t>(channels) * 64, 0.0f);
        ASSERT_TRUE(Process(session, channels, settle, 64)); // the envelope falls from 1.0

        // The peak of 80 is 80 / 32768 = 0.00244 of full scale, just under the start of the knee
        // at 0.00248.
        std::vector<float>       samples = Noise(channels, 256, 80.0f, 7);
        const std::vector<float> input   = samples;
        ASSERT_TRUE(Process(session, channels, samples, 256));
        EXPECT_TRUE(SameSamples(samples, input));
        // Confirms the premise: had the envelope ended above the knee, unchanged samples would say
        // nothing about the region below it.
        EXPECT_LT(Fields(session).envelope, 0.0024787522);
    }
}

// Checks the linking of the channels in two steps: the right channel must equal a mono run of the
// same samples, and the left must have received the same gain as the right.
TEST(BlockProcessing, ARightLouderStereoBlockIsCompressedByTheRightLevelOnBothChannels) {
    const std::vector<float> right = Noise(1, 256, 30000.0f, 11);
    std::vector<float>       stereo(2 * 256);
    for (int i = 0; i < 256; ++i) {
        stereo[2 * i]     = 0.05f * right[i]; // always quieter, same sign pattern
        stereo[2 * i + 1] = right[i];
    }
    const std::vector<float>                         input       = stereo;
    const std::initializer_list<std::pair<int, int>> compressing = {
        {kFilterType, 4}, {kThreshold, 88}, {kRatio, 90}, {kKnee, 20}, {kBypass, 1}};

    host::MachineSession stereoSession(MachineLibrary());
    Configure(stereoSession, compressing);
    ASSERT_TRUE(stereoSession.ProcessStereo(stereo.data(), 256));

    // The right channel alone in mono sees the same levels, so gets the same gains.
    host::MachineSession monoSession(MachineLibrary());
    Configure(monoSession, compressing);
    std::vector<float> mono = right;
    ASSERT_TRUE(monoSession.ProcessMono(mono.data(), 256));

    int compressed = 0;
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(SameFloat(stereo[2 * i + 1], mono[i])) << "frame " << i;
        // A zero sample has no measurable gain, as the division below would give 0 / 0.
        if (input[2 * i + 1] == 0.0f) {
            continue;
        }
        const double rightGain = static_cast<double>(stereo[2 * i + 1]) / input[2 * i + 1];
        const double leftGain  = static_cast<double>(stereo[2 * i]) / input[2 * i];
        // The gains are recovered from samples already rounded to float, so they agree only
        // closely. The tolerance is relative: a gain of 0.25 allows a difference of 2.5e-7.
        EXPECT_NEAR(leftGain, rightGain, 1e-6 * rightGain) << "frame " << i;
        compressed += rightGain < 0.5 ? 1 : 0;
    }
    EXPECT_GT(compressed, 128); // the premise: most frames are well above the threshold
}

TEST(BlockProcessing, EnvelopeOutputsTheFilteredSideChainCopy) {
    const std::initializer_list<std::pair<int, int>> highPass = {
        {kFilterType, 1}, {1, 70}, {2, 30}, {kBypass, 0}};
    std::vector<float> mono = Noise(1, 200, 20000.0f, 3);
    std::vector<float> doubled(2 * mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        // The same sample goes to both channels, so each stereo output can be compared directly
        // with the mono one.
        doubled[2 * i] = doubled[2 * i + 1] = mono[i];
    }
    const std::vector<float> input = mono;

    host::MachineSession monoSession(MachineLibrary());
    Configure(monoSession, highPass);
    ASSERT_TRUE(monoSession.ProcessMono(mono.data(), 200));
    host::MachineSession stereoSession(MachineLibrary());
    Configure(stereoSession, highPass);
    ASSERT_TRUE(stereoSession.ProcessStereo(doubled.data(), 200));

    const CompressorMachine& m        = Fields(monoSession);
    int                      filtered = 0;
    for (int i = 0; i < 200; ++i) {
        // The output is compared with the machine's own side-chain buffer, which still holds the
        // block because nothing is processed in between. Mono uses the left member of each entry,
        // while the right one is checked through the stereo session.
        EXPECT_TRUE(SameFloat(mono[i], m.scratch[i].left)) << "frame " << i;
        EXPECT_TRUE(SameFloat(mono[i], doubled[2 * i])) << "frame " << i;
        EXPECT_TRUE(SameFloat(doubled[2 * i + 1], Fields(stereoSession).scratch[i].right));
        filtered += mono[i] != input[i] ? 1 : 0;
    }
    // If the filter had let the samples through unchanged, the comparisons above would also hold
    // for a plain copy of the input.
    EXPECT_GT(filtered, 150); // the premise: the high-pass changed the copy
}

// Holds copies, not references, because the machine goes on changing its fields while the test
// still needs the earlier values.
struct Snapshot {
    std::vector<unsigned char> scratch;
    std::array<float, 4>       states;
    double                     envelope;
};

Snapshot Take(const CompressorMachine& m) {
    Snapshot    snapshot;
    const auto* bytes = reinterpret_cast<const unsigned char*>(m.scratch);
    // Takes the buffer as raw bytes, so a later comparison notices any changed bit, including the
    // sign of a zero. This relies on scratch being an array member: for a pointer, sizeof would
    // cover just the pointer.
    snapshot.scratch.assign(bytes, bytes + sizeof m.scratch);
    snapshot.states   = {m.leftZ1, m.leftZ2, m.rightZ1, m.rightZ2};
    snapshot.envelope = m.envelope;
    return snapshot;
}

// The three work modes run one after the other on the same session, so each starts from the
// envelope the one before left behind. Samples, side-chain buffer and filter states must stay as
// they were.
TEST(BlockProcessing, WorkModesWithoutInputOnlyLetTheEnvelopeDecay) {
    for (int channels : {1, 2}) {
        for (int bypass : {0, 1, 2, 7}) {
            for (std::int32_t frames : {0, 1, 100, 256, 1000}) {
                SCOPED_TRACE(::testing::Message() << channels << " channels, Bypass " << bypass
                                                  << ", " << frames << " frames");
                host::MachineSession session(MachineLibrary());
                Configure(session, {{kFilterType, 1}, {1, 50}, {kDecay, 300}, {kBypass, bypass}});
                ReferenceCompressor reference;
                ReferenceUpdate(CurrentRaw(session), reference.values);
                // Real input first, so that the envelope and filter states have something to lose.
                // On a fresh session a wrongly cleared state could go unnoticed.
                std::vector<float> warmUp = Noise(channels, 256, 10000.0f, 5);
                ASSERT_TRUE(Process(session, channels, warmUp, 256));

                for (std::int32_t workMode : {0, 1, 2}) {
                    const Snapshot     before  = Take(Fields(session));
                    // At least one frame is allocated even when 0 are requested, so there is a
                    // sample that a stray write would change.
                    std::vector<float> samples = Noise(channels, std::max(frames, 1), 9000.0f, 9);
                    const std::vector<float> input = samples;
                    const bool answer = Process(session, channels, samples, frames, workMode);
                    // Of these three modes only 1 answers true, though the samples stay untouched
                    // in all of them.
                    EXPECT_EQ(answer, workMode == 1);
                    EXPECT_TRUE(SameSamples(samples, input));
                    const Snapshot after = Take(Fields(session));
                    EXPECT_EQ(after.scratch, before.scratch);
                    EXPECT_EQ(after.states, before.states);
                    // The expectation starts from the envelope just before the call and covers the
                    // full frame count, so 1000 frames must decay as 1000 and not stop at 256.
                    EXPECT_EQ(after.envelope,
                              ReferenceSilentDecay(before.envelope, frames, reference.values));
                }
            }
        }
    }
}

// One session gets the block whole and a twin gets it in pieces. Output and final state must agree
// exactly, even with compression on, since no reference with its own rounding is involved.
TEST(BlockProcessing, ABlockLongerThan256FramesEqualsTheHostSplittingIt) {
    for (int channels : {1, 2}) {
        for (int bypass : {0, 1, 2}) {
            for (std::int32_t frames : {257, 512, 1000}) {
                SCOPED_TRACE(::testing::Message() << channels << " channels, Bypass " << bypass
                                                  << ", " << frames << " frames");
                const std::initializer_list<std::pair<int, int>> changes = {
                    {kFilterType, 1}, {1, 40}, {kThreshold, 90}, {kAttack, 3}, {kBypass, bypass}};
                host::MachineSession whole(MachineLibrary());
                host::MachineSession split(MachineLibrary());
                Configure(whole, changes);
                Configure(split, changes);

                std::vector<float> once    = Noise(channels, frames, 25000.0f, 21);
                std::vector<float> inParts = once;
                EXPECT_TRUE(Process(whole, channels, once, frames));
                // The last piece takes the remainder: 1000 frames become 256, 256, 256 and 232,
                // and 257 become 256 and 1, while 512 divides evenly.
                for (std::int32_t done = 0; done < frames; done += 256) {
                    const std::int32_t count = std::min<std::int32_t>(256, frames - done);
                    // The offset counts samples, not frames, so interleaved stereo advances by two
                    // for each frame done.
                    ASSERT_TRUE(channels == 2
                                    ? split.ProcessStereo(inParts.data() + 2 * done, count)
                                    : split.ProcessMono(inParts.data() + done, count));
                }
                EXPECT_TRUE(SameSamples(once, inParts));
                const Snapshot a = Take(Fields(whole));
                const Snapshot b = Take(Fields(split));
                // The buffer must match too, so the whole block has to leave behind what its last
                // piece leaves, along with the older entries beyond a short last piece.
                EXPECT_EQ(a.scratch, b.scratch);
                EXPECT_EQ(a.states, b.states);
                EXPECT_EQ(a.envelope, b.envelope);
            }
        }
    }
}

// Unlike a count of 0 or more in modes 0 to 2, a negative one must not move the envelope either,
// so the state is compared with its own snapshot and not with a computed decay.
TEST(BlockProcessing, ANegativeFrameCountChangesNothing) {
    for (int channels : {1, 2}) {
        for (int bypass : {0, 1, 2, 7}) {
            SCOPED_TRACE(::testing::Message() << channels << " channels, Bypass " << bypass);
            host::MachineSession session(MachineLibrary());
            Configure(session, {{kFilterType, 1}, {kBypass, bypass}});
            std::vector<float> warmUp = Noise(channels, 256, 10000.0f, 5);
            ASSERT_TRUE(Process(session, channels, warmUp, 256));
            for (std::int32_t workMode : {0, 1, 2, 3, -5}) {
                const Snapshot           before  = Take(Fields(session));
                // The buffer really holds 16 frames, so code that took -16 for its magnitude would
                // show up as changed samples or state.
                std::vector<float>       samples = Noise(channels, 16, 9000.0f, 9);
                const std::vector<float> input   = samples;
                const bool answer = Process(session, channels, samples, -16, workMode);
                // The answer still depends on the work mode: 1, 3 and -5 give true, 0 and 2 give
                // false, although nothing is processed.
                EXPECT_EQ(answer, workMode != 0 && workMode != 2) << "work mode " << workMode;
                EXPECT_TRUE(SameSamples(samples, input));
                const Snapshot after = Take(Fields(session));
                EXPECT_EQ(after.scratch, before.scratch);
                EXPECT_EQ(after.states, before.states);
                EXPECT_EQ(after.envelope, before.envelope);
            }
        }
    }
}

} // namespace
} // namespace trevo::testing
