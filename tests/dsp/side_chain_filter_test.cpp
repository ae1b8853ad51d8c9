// The side-chain biquad over a block's scratch copy: its arithmetic, its memory across blocks,
// and which table entry each "F Cut" and "F Q" value selects.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/coefficient_table.h"
#include "dsp/side_chain_filter.h"
#include "tests/support/biquad_response.h"
#include "tests/support/loaded_machine.h"
#include "tests/support/reference_coefficients.h"
#include "tests/support/reference_laws.h"
#include "tests/support/same_bits.h"

namespace trevo::testing {
namespace {

constexpr float kOneOver127 = 0.007874015718698502f; // as the parameter update divides

using Frames = std::vector<dsp::StereoFrame>;

// "F Cut" or "F Q" raw value as the filter receives it: raw / 127 in single precision.
float Normalised(int raw) {
    // The constant is already rounded to single precision; the product is taken in double and
    // rounded once more. For raw 127 the product is about 0.9999999963, which rounds to exactly
    // 1.0f.
    return static_cast<float>(raw * static_cast<double>(kOneOver127));
}

// Points the selection at the slice of the type, which starts at entry type * kEntriesPerSlice,
// and normalises both raw values. The type has to be one of the four filters, 0 to 3; the
// Passthrough test builds its selection by hand, with a null slice.
dsp::FilterSelection Select(int type, int cutoffRaw, int qRaw) {
    const dsp::CoefficientTable* table = dsp::AcquireCoefficientTable();
    return {&table->entries[type * dsp::kEntriesPerSlice], type, Normalised(cutoffRaw),
            Normalised(qRaw)};
}

// Seeded host-scale noise, both channels different.
Frames Noise(std::uint32_t seed, int frames) {
    // The generator's sequence is fixed by the standard, and taking the remainder instead of a
    // library distribution gives the same samples everywhere for a seed. Left reaches about 21845
    // either way and right about 10923, from one draw each, so swapped or mixed channels show.
    std::mt19937 random(seed);
    Frames       block(static_cast<std::size_t>(frames));
    for (dsp::StereoFrame& frame : block) {
        frame.left  = static_cast<float>(static_cast<int>(random() % 65536u) - 32768) / 1.5f;
        frame.right = static_cast<float>(static_cast<int>(random() % 65536u) - 32768) / 3.0f;
    }
    return block;
}

TEST(SideChainFilter, ImpulseResponseFollowsTheEntrysCoefficients) {
    struct Case {
        int type, cutoffIndex, qIndex;
    };
    const Case cases[] = {{dsp::LowPass, 63, 49},
                          {dsp::HighPass, 0, 49},
                          {dsp::BandPass, 95, 30},
                          {dsp::Notch, 40, 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "entry (" << c.type << ", " << c.cutoffIndex << ", " << c.qIndex << ")");
        const dsp::FilterSelection   selection = Select(c.type, c.cutoffIndex, c.qIndex);
        // Entries lie cutoff first, Q second: (63, 49) is entry 63 * 128 + 49 = 8113 of its slice.
        const dsp::CoefficientEntry& e = selection.activeSlice[c.cutoffIndex * 128 + c.qIndex];
        Frames                       block(256, dsp::StereoFrame{0.0f, 0.0f});
        block[0].left = 1.0f;
        dsp::FilterState state{0.0f, 0.0f, 0.0f, 0.0f};
        dsp::FilterSideChain(selection, state, block.data(), 256);

        EXPECT_EQ(block[0].left, e.b0);
        // With a unit input only at frame 0, each later output is what the first state holds.
        // Frame 0 leaves b1 + a1 * b0 there, with the feedback term added and the state rounded to
        // float; the products are taken in double.
        EXPECT_EQ(block[1].left, float(double(e.b1) + double(e.a1) * double(e.b0)));
        const double expected2 = double(e.a1) * double(block[1].left) +
                                 double(float(double(e.b2) + double(e.a2) * double(e.b0)));
        EXPECT_EQ(block[2].left, float(expected2));
        const std::vector<double> h    = ImpulseResponse(e, 256);
        double                    peak = 0.0;
        for (double v : h) {
            peak = std::max(peak, std::fabs(v));
        }
        for (int n = 0; n < 256; ++n) {
            // The tolerance scales with the largest sample of the response, because rounding
            // errors carried by the states do not shrink in step with the decaying tail.
            EXPECT_NEAR(block[n].left, h[n], peak * 1e-5) << "sample " << n;
            EXPECT_EQ(block[n].right, 0.0f) << "sample " << n;
        }
    }
}

TEST(SideChainFilter, EqualsTheRoundingReferenceBitForBitOnNoise) {
    const std::uint32_t seed = 20240611;
    std::printf("noise seed %u\n", static_cast<unsigned>(seed));
    struct Case {
        int type, cutoffRaw, qRaw;
    };
    const Case cases[] = {{0, 0, 0},  {0, 63, 49}, {0, 127, 127}, {1, 0, 49}, {1, 90, 100},
                          {2, 10, 0}, {2, 63, 64}, {2, 120, 127}, {3, 31, 5}, {3, 127, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << " F Cut " << c.cutoffRaw << " F Q " << c.qRaw);
        const std::array<float, 5> slots     = ReferenceDesignOf(c.type, c.cutoffRaw, c.qRaw).slots;
        const dsp::FilterSelection selection = Select(c.type, c.cutoffRaw, c.qRaw);
        // Starting states that differ in all four places show a swapped state, which zeros would
        // hide. The order is left z1, left z2, right z1, right z2.
        dsp::FilterState           state{3.0f, -2.0f, 0.5f, 7.0f};
        ReferenceChannel           left{3.0f, -2.0f};
        ReferenceChannel           right{0.5f, 7.0f};
        int                        differing = 0;
        for (int b = 0; b < 8; ++b) {
            Frames    block    = Noise(seed + static_cast<std::uint32_t>(b), 256);
            const int frames   = b == 3 ? 17 : 256; // a short block in between
            // The copy covers all 256 frames although only the first ones are stepped, so in the
            // 17-frame block the comparison also catches a write past the given count.
            Frames    expected = block;
            for (int i = 0; i < frames; ++i) {
                expected[i].left  = left.Step(slots, expected[i].left);
                expected[i].right = right.Step(slots, expected[i].right);
            }
            dsp::FilterSideChain(selection, state, block.data(), frames);
            differing +=
                SameBits(block.data(), expected.data(), 256 * sizeof(dsp::StereoFrame)) ? 0 : 1;
        }
        EXPECT_EQ(differing, 0) << "blocks that differ";
        const float expectedState[4] = {left.z1, left.z2, right.z1, right.z2};
        EXPECT_TRUE(SameBits(&state, expectedState, sizeof expectedState));
    }
}

TEST(SideChainFilter, PassthroughAndHigherTypesLeaveScratchAndStatesUntouched) {
    for (const std::int32_t type : {4, 5, 255}) {
        SCOPED_TRACE(type);
        Frames           block  = Noise(7, 256);
        const Frames     before = block;
        dsp::FilterState state{1.0f, 2.0f, 3.0f, 4.0f};
        // No slice at all: the stage must not look at one.
        const dsp::FilterSelection selection{nullptr, type, 0.5f, 0.5f};
        dsp::FilterSideChain(selection, state, block.data(), 256);
        EXPECT_TRUE(SameBits(block.data(), before.data(), 256 * sizeof(dsp::StereoFrame)));
        EXPECT_EQ(state.leftZ1, 1.0f);
        EXPECT_EQ(state.leftZ2, 2.0f);
        EXPECT_EQ(state.rightZ1, 3.0f);
        EXPECT_EQ(state.rightZ2, 4.0f);
    }
}

// A sample that is not a number or infinite leaves its channel's states not finite: the block
// is filtered as always, then that channel rests at 0 and the other keeps its states.
TEST(SideChainFilter, AChannelWhoseStatesEndTheBlockNotFiniteRestsThere) {
    const dsp::FilterSelection selection = Select(dsp::HighPass, 60, 49);
    const auto                 slots     = ReferenceDesignOf(dsp::HighPass, 60, 49).slots;
    for (const float bad : {std::nanf(""), HUGE_VALF, -HUGE_VALF}) {
        for (const bool left : {true, false}) {
            SCOPED_TRACE(::testing::Message() << bad << (left ? " left" : " right"));
            Frames block                              = Noise(9, 256);
            (left ? block[50].left : block[50].right) = bad;
            Frames           expected                 = block;
            ReferenceChannel referenceLeft, referenceRight;
            // EndBlock waits until the whole block is done, so the expected samples after frame 50
            // show the bad value running on through the recursion.
            for (dsp::StereoFrame& frame : expected) {
                frame.left  = referenceLeft.Step(slots, frame.left);
                frame.right = referenceRight.Step(slots, frame.right);
            }
            // Makes sure the case is a real one: the bad sample at frame 50 must still be in the
            // state 205 frames later, at the end of the block.
            ASSERT_FALSE(std::isfinite(left ? referenceLeft.z1 : referenceRight.z1));
            dsp::FilterState state{};
            dsp::FilterSideChain(selection, state, block.data(), 256);
            // Bits are compared because a NaN never equals itself, so EXPECT_EQ would reject even
            // matching output.
            EXPECT_TRUE(SameBits(block.data(), expected.data(), 256 * sizeof(dsp::StereoFrame)));
            // The reset belongs to the end of the block: done earlier, it would make later
            // expected samples finite.
            referenceLeft.EndBlock();
            referenceRight.EndBlock();
            EXPECT_EQ(state.leftZ1, referenceLeft.z1);
            EXPECT_EQ(state.leftZ2, referenceLeft.z2);
            EXPECT_EQ(state.rightZ1, referenceRight.z1);
            EXPECT_EQ(state.rightZ2, referenceRight.z2);
            EXPECT_EQ(left ? state.leftZ1 : state.rightZ1, 0.0f);
            EXPECT_NE(left ? state.rightZ1 : state.leftZ1, 0.0f);
        }
    }
}

TEST(SideChainFilter, AnEmptyBlockChangesNothing) {
    for (const std::int32_t frameCount : {0, -1}) {
        SCOPED_TRACE(frameCount);
        Frames                     block  = Noise(8, 4);
        const Frames               before = block;
        dsp::FilterState           state{1.0f, 2.0f, 3.0f, 4.0f};
        const dsp::FilterSelection selection = Select(dsp::BandPass, 40, 40);
        dsp::FilterSideChain(selection, state, block.data(), frameCount);
        EXPECT_TRUE(SameBits(block.data(), before.data(), 4 * sizeof(dsp::StereoFrame)));
        EXPECT_EQ(state.leftZ1, 1.0f);
        EXPECT_EQ(state.leftZ2, 2.0f);
        EXPECT_EQ(state.rightZ1, 3.0f);
        EXPECT_EQ(state.rightZ2, 4.0f);
    }
}

// A slice whose entry k passes a unit sample as k + 1 shows which entry was chosen.
TEST(SideChainFilter, EveryFCutAndFQValueSelectsItsOwnEntry) {
    std::vector<dsp::CoefficientEntry> slice(dsp::kEntriesPerSlice);
    for (int k = 0; k < dsp::kEntriesPerSlice; ++k) {
        // Only b0 is set, so the filter is a plain gain without memory, and a float holds k + 1
        // exactly for the values needed here, up to 16384.
        slice[k] = dsp::CoefficientEntry{float(k + 1), 0.0f, 0.0f, 0.0f, 0.0f, {}};
    }
    int wrong = 0;
    for (int cutoff = 0; cutoff < 128; ++cutoff) {
        for (int q = 0; q < 128; ++q) {
            // The slice is handed over directly, so the type only has to be one that filters. F
            // Cut 63 with F Q 49 must give 8114; a cutoff index that fell just short and was
            // truncated to 62 would give 7986.
            const dsp::FilterSelection selection{slice.data(), dsp::Notch, Normalised(cutoff),
                                                 Normalised(q)};
            dsp::StereoFrame           frame{1.0f, 1.0f};
            dsp::FilterState           state{0.0f, 0.0f, 0.0f, 0.0f};
            dsp::FilterSideChain(selection, state, &frame, 1);
            if (frame.left != float(cutoff * 128 + q + 1) && ++wrong <= 5) {
                ADD_FAILURE() << "F Cut " << cutoff << " F Q " << q << " chose entry "
                              << frame.left - 1.0f;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(SideChainFilter, SplittingASignalIntoBlocksKeepsTheFilterMemory) {
    const dsp::FilterSelection selection = Select(dsp::LowPass, 20, 120);
    Frames                     whole     = Noise(9, 256);
    Frames                     split     = whole;
    dsp::FilterState           wholeState{0.0f, 0.0f, 0.0f, 0.0f};
    dsp::FilterState           splitState = wholeState;
    dsp::FilterSideChain(selection, wholeState, whole.data(), 256);
    // 100 + 1 + 155 covers the same 256 frames. One state object goes from call to call, and the
    // single-frame block shows that even the shortest one hands the memory on.
    dsp::FilterSideChain(selection, splitState, split.data(), 100);
    dsp::FilterSideChain(selection, splitState, split.data() + 100, 1);
    dsp::FilterSideChain(selection, splitState, split.data() + 101, 155);
    EXPECT_TRUE(SameBits(whole.data(), split.data(), 256 * sizeof(dsp::StereoFrame)));
    EXPECT_TRUE(SameBits(&wholeState, &splitState, sizeof wholeState));
}

TEST(SideChainFilter, AMonoBlockKeepsBothChannelsStatesEqual) {
    const dsp::FilterSelection selection = Select(dsp::HighPass, 70, 90);
    Frames                     block     = Noise(10, 256);
    for (dsp::StereoFrame& frame : block) {
        frame.right = frame.left; // a mono sample in both halves
    }
    // Both channels start from the same non-zero pair; equal input can be expected to keep the
    // states equal only from an equal start.
    dsp::FilterState state{-4.0f, 9.0f, -4.0f, 9.0f};
    dsp::FilterSideChain(selection, state, block.data(), 256);
    int unequal = 0;
    for (const dsp::StereoFrame& frame : block) {
        unequal += SameBits(&frame.left, &frame.right, sizeof(float)) ? 0 : 1;
    }
    EXPECT_EQ(unequal, 0);
    EXPECT_EQ(state.leftZ1, state.rightZ1);
    EXPECT_EQ(state.leftZ2, state.rightZ2);
    // Without this, a filter that left the states alone would pass the two checks above.
    EXPECT_NE(state.leftZ1, -4.0f);
}

// ---------------------------------------------------------------------------------------------
// Through the host driver: whole blocks with the filter in the side chain, against the shared
// reference of the compressor's laws with the rounding reference of the filter plugged in.

enum Parameter { FType, FCut, FQ, Threshold, Ratio, Knee, Attack, Decay, Gain, Bypass };

// What the host's parameter writer puts into the block: every value first, then only changes.
class WrittenValues {
public:
    // Call it once per session.Update(), with the same session: last_ is overwritten each time, so
    // an extra call would turn a change into a marker before the reference saw it. A later step
    // that only sets F Cut to 80 gives 80 in its place and markers in the other nine.
    RawValues Next(const host::MachineSession& session) {
        RawValues raw;
        for (int p = 0; p < 10; ++p) {
            const std::int32_t value  = session.Get(p);
            // Attack and Decay are words and the rest bytes, and each size has its own value for
            // no change.
            const std::int32_t marker = p == Attack || p == Decay ? kNoWordRaw : kNoByteRaw;
            raw[p]                    = first_ || value != last_[p] ? value : marker;
            last_[p]                  = value;
        }
        first_ = false;
        return raw;
    }

private:
    bool      first_ = true;
    RawValues last_{};
};

struct Step {
    std::vector<std::pair<int, int>> changes; // parameter, raw value, staged before the block
    int                              frames;
    std::int32_t                     workMode  = host::kProcessWorkMode;
    float                            amplitude = 1.0f; // of the noise, 1.0 is full scale
};

// Every filter type and Passthrough; cutoff, Q and type changes between blocks; "Bypass" at
// Envelope (listening), Off (compressing) and On; a decay-only block and an empty block.
const std::vector<Step>& Scenario() {
    // The order counts: parameters, filter states and envelope carry over from step to step, and
    // the noise comes from one generator, so inserting, moving or resizing a step changes what the
    // later ones start from.
    static const std::vector<Step> steps = {
        {{{FType, 0},
          {FCut, 40},
          {FQ, 60},
          {Bypass, 0},
          {Threshold, 88},
          {Ratio, 40},
          {Knee, 30},
          {Attack, 20},
          {Decay, 300},
          {Gain, 6}},
         256},
        {{{FCut, 80}}, 200},
        {{{FQ, 10}}, 256, host::kProcessWorkMode, 0.25f},
        {{{FType, 2}}, 256},
        {{{Bypass, 1}}, 256},
        {{{FCut, 100}, {FQ, 127}}, 131, host::kProcessWorkMode, 0.05f},
        {{{FType, 4}}, 256},
        {{{FType, 3}, {FCut, 127}, {FQ, 127}}, 256},
        {{{FType, 1}, {FCut, 0}, {FQ, 49}}, 256, host::kProcessWorkMode, 0.5f},
        {{}, 128, 1}, // the envelope decays; filter and samples stay
        {{{Bypass, 2}}, 256},
        {{{FType, 0}, {FCut, 10}, {FQ, 0}, {Bypass, 1}, {Knee, 0}}, 0},
        {{{Ratio, 30}}, 256, host::kProcessWorkMode, 0.3f}, // hard knee
        {{{Ratio, 0}}, 256, host::kProcessWorkMode, 0.01f}, // 1:1
        {{{Ratio, 240}, {Knee, 10}, {Threshold, 40}}, 256}, // above the knee
        {{{Knee, 200}, {Threshold, 0}}, 128},               // inside a 20-neper knee
        {{{FType, 3}, {Bypass, 0}}, 256},
        {{{Bypass, 7}}, 64},
    };
    return steps;
}

struct Channels {
    bool        mono;
    const char* name;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct, so it has to stay in the namespace of Channels.
void PrintTo(const Channels& channels, std::ostream* out) {
    *out << channels.name;
}

class FilteredProcessing : public ::testing::TestWithParam<Channels> {};

// Drives the loaded machine through the host session and the reference side by side over one
// scenario. Each step stages the changes, updates both, processes the same noise in both, then
// compares the return value, the samples, the four filter states and the envelope.
TEST_P(FilteredProcessing, EqualsTheReferenceMachineBitForBit) {
    const bool          mono = GetParam().mono;
    const std::uint32_t seed = 777;
    std::printf("noise seed %u\n", static_cast<unsigned>(seed));
    std::mt19937         random(seed);
    host::MachineSession session(MachineLibrary());
    ASSERT_TRUE(session.Valid());
    ReferenceCompressor reference; // its envelope starts at 1.0, as the session's start leaves it
    ReferenceSideChain  sideChain;
    // The lambda holds sideChain by reference, so the cutoff and Q set in the loop below reach the
    // filter, and its states persist between blocks.
    reference.sideChainFilter = [&sideChain](const ReferenceWorkingValues& values, float* frames,
                                             std::int32_t count) {
        sideChain.Filter(values, frames, count);
    };
    WrittenValues written;

    int stepNumber = 0;
    for (const Step& step : Scenario()) {
        SCOPED_TRACE(::testing::Message() << "step " << stepNumber++);
        for (const auto& [parameter, value] : step.changes) {
            session.Set(parameter, value);
        }
        session.Update();
        // A true result asks for cleared filter memory, which the reference keeps outside
        // ReferenceUpdate, so it is reset here before the block is processed.
        if (ReferenceUpdate(written.Next(session), reference.values)) {
            sideChain.left  = {};
            sideChain.right = {};
        }
        // Read from the session and not from the written values, where an unchanged parameter
        // holds only a marker.
        sideChain.cutoffRaw = session.Get(FCut);
        sideChain.qRaw      = session.Get(FQ);

        const int          channels = mono ? 1 : 2;
        // At least one frame is allocated, so an empty block still has a valid pointer and a frame
        // that must come back unchanged.
        std::vector<float> samples(static_cast<std::size_t>(channels * std::max(step.frames, 1)));
        for (float& sample : samples) {
            const int raw = static_cast<int>(random() % 65536u) - 32768;
            sample        = static_cast<float>(raw) * step.amplitude;
        }
        std::vector<float> expected = samples;
        const bool         result   = mono
                                          ? session.ProcessMono(samples.data(), step.frames, step.workMode)
                                          : session.ProcessStereo(samples.data(), step.frames, step.workMode);
        EXPECT_EQ(result, reference.Process(channels, expected.data(), step.frames, step.workMode));

        // Compressed samples (Off) may be 1 float step away: the block path's logarithm and
        // exponential are vector functions within 1 ulp. Everything else is bit for bit.
        const bool compressed = reference.values.bypassMode == 1 && step.workMode != 0 &&
                                step.workMode != 1 && step.workMode != 2;
        int differing = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const bool same    = SameBits(&samples[i], &expected[i], sizeof(float));
            // nextafter moves expected one float towards the result, so it equals the result only
            // if they are at most one step apart. Around 1000 a step is about 0.00006. An infinite
            // or NaN expected value gets no such leeway.
            const bool oneStep = compressed && std::isfinite(expected[i]) &&
                                 std::nextafter(expected[i], samples[i]) == samples[i];
            differing += same || oneStep ? 0 : 1;
        }
        EXPECT_EQ(differing, 0) << "samples that differ";
        const plugin::CompressorMachine& fields = Fields(session);
        // States and envelope are compared exactly even in compressed blocks, because the one-step
        // allowance is for the output samples only.
        EXPECT_EQ(fields.leftZ1, sideChain.left.z1);
        EXPECT_EQ(fields.leftZ2, sideChain.left.z2);
        EXPECT_EQ(fields.rightZ1, sideChain.right.z1);
        EXPECT_EQ(fields.rightZ2, sideChain.right.z2);
        EXPECT_EQ(fields.envelope, reference.envelope);
    }
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, FilteredProcessing,
                         ::testing::Values(Channels{false, "Stereo"}, Channels{true, "Mono"}),
                         [](const ::testing::TestParamInfo<Channels>& info) {
                             // GoogleTest appends this to the test name, so the names must be
                             // unique and hold no spaces or dashes.
                             return std::string(info.param.name);
                         });

// The machine's own states, seen through the host: kept when only "F Cut" changes, cleared when
// "F Type" does, and never touched while the type is Passthrough.
TEST_F(MachineTest, FilterStatesSurviveACutoffChangeAndAreClearedByATypeChange) {
    session.Set(FType, 1);
    session.Set(FCut, 30);
    session.Set(Bypass, 0);
    std::vector<float> block(512, 12000.0f);
    session.ProcessStereo(block.data(), 256);
    const plugin::CompressorMachine& fields = Fields(session);
    // A copy, as fields refers to the live machine and would otherwise be compared with itself.
    const float                      leftZ1 = fields.leftZ1;
    EXPECT_NE(leftZ1, 0.0f);

    session.Set(FCut, 90);
    session.Update();
    EXPECT_EQ(fields.leftZ1, leftZ1) << "a cutoff change keeps the memory";

    session.Set(FType, 2);
    session.Update();
    EXPECT_EQ(fields.leftZ1, 0.0f);
    EXPECT_EQ(fields.leftZ2, 0.0f);
    EXPECT_EQ(fields.rightZ1, 0.0f);
    EXPECT_EQ(fields.rightZ2, 0.0f);

    // Fills the states again under type 2, so the zeros checked at the end come from the change to
    // type 4 and not from the clear above.
    session.ProcessStereo(block.data(), 256);
    session.Set(FType, 4);
    session.Update();
    std::vector<float> input(512, 0.0f);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Whole numbers from -1000 to 1000, exact in float; i = 100 gives 3700 % 2001 - 1000 =
        // 699.
        input[i] = float(int(i * 37 % 2001) - 1000);
    }
    std::vector<float> output = input;
    session.ProcessStereo(output.data(), 256);
    EXPECT_EQ(output, input) << "Passthrough listening outputs the input";
    EXPECT_EQ(fields.leftZ1, 0.0f);
    EXPECT_EQ(fields.rightZ2, 0.0f);
}

} // namespace
} // namespace trevo::testing
