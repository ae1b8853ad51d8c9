// The engine's real-time part with a side-chain (a key, a link, a lookahead, a mix), fed in
// slices of random sizes as a plug-in host feeds it: the same samples as the file path's
// side-chain run over the whole signal, bit for bit, only later by the lookahead; with the
// defaults the same samples as the machine on the program itself. No allocation per slice.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/side_chain.h"
#include "host/gain_meter.h"
#include "host/machine_format.h"
#include "host/machine_session.h"
#include "host/parameter_arguments.h"
#include "tests/support/built_machine.h"
#ifdef TREVO_COUNTS_ALLOCATIONS
#include "tests/support/counting_allocator.h"
#endif
#include "tests/support/same_bits.h"

namespace trevo::engine {
namespace {

// The signals are made at the machine's own rate, and both paths are told that rate, so one frame
// in is compared with one frame out.
constexpr int kRateHz = host::kMachineRateHz;

// Loud bursts and quiet stretches on each channel at its own times (so that a shared gain and
// the channels' own ones differ), a stretch of digital silence, noise.
std::vector<float> Bursts(int channels, double seconds, unsigned seed) {
    std::mt19937                          random(seed);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    const auto                            frames = static_cast<std::size_t>(seconds * kRateHz);
    std::vector<float>                    samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double time   = static_cast<double>(frame) / kRateHz;
        // Exact zeros for 0.2 s, without the noise, so the side-chain also meets frames that are
        // silent in every channel. A signal must last longer than 0.9 s to reach them.
        const bool   silent = time > 0.9 && time < 1.1;
        for (int channel = 0; channel < channels; ++channel) {
            // Bursts last 0.08 s and repeat every 0.3 s. Channel 0 is loud from 0 to 0.08 s and
            // channel 1 from 0.17 to 0.25 s, so the two are never loud together.
            const bool   loud = std::fmod(time + 0.13 * channel, 0.3) < 0.08;
            // Channel 0 carries 180 Hz and channel 1 carries 250 Hz. The peak of 0.9 plus 0.02 of
            // noise stays below full scale.
            const double tone =
                (loud ? 0.9 : 0.05) * std::sin(2 * M_PI * (180 + 70 * channel) * time);
            samples[frame * static_cast<std::size_t>(channels) +
                    static_cast<std::size_t>(channel)] =
                silent ? 0.0f : static_cast<float>(tone) + noise(random);
        }
    }
    return samples;
}

// A compressor that acts fast and hard, so that every option changes the samples; with or
// without a side-chain filter (without one, a lookahead holds the window's peak).
std::vector<host::ParameterSetting> HardSettings(bool filtered = false) {
    // Both paths take their settings from here, as parameter indices with raw values parsed from
    // text, so a difference in samples cannot come from different settings.
    const host::MachineLibrary&    library = testing::MachineLibrary();
    host::MachineSession           texts(library, host::SessionOptions{});
    const host::ParameterArguments parser(library.Info()[0], host::TextsOf(texts));
    std::string                    error;
    const auto                     settings =
        parser.ParseAll({filtered ? "F Type=12dB hp" : "F Type=Passthrough", "F Cut=120Hz",
                         "Treshold=-30dB", "Ratio=8:1", "Attack=1ms", "Decay=60ms", "Gain=6dB"},
                        &error);
    EXPECT_TRUE(settings.has_value()) << error;
    // The EXPECT above reports a failed parse without stopping the test, so an empty list is
    // returned in place of reading a missing value.
    return settings.value_or(std::vector<host::ParameterSetting>{});
}

// The real-time part as a plug-in runs it: values staged, started, then slices.
struct Realtime {
    // Handed back with the samples so that the caller can still ask the engine for its latency
    // after the run.
    std::unique_ptr<Engine> engine;
    std::vector<float>      output; // interleaved, full scale 1.0
    std::vector<float>      dry;    // SliceInput, interleaved
};

// Drives one engine through the whole program in the order a plug-in would: prepare, stage the
// values, start, set the side-chain, then run slices. The samples of each slice are gathered into
// vectors as long as the program.
Realtime RunRealtime(int channels, int keyChannels, Link link, double lookaheadMs, double mix,
                     const std::vector<float>& program, const std::vector<float>& key,
                     unsigned seed, bool filtered = false) {
    EngineSetup setup;
    setup.channels      = channels;
    setup.signalRateHz  = kRateHz;
    setup.rateMode      = RateMode::HostRate;
    // Leaves the start to StartRealtime, so that the settings can be staged between Prepare and
    // the first slice.
    setup.deferStart    = true;
    setup.fixedSettings = false;
    // The number of key channels is fixed at setup, unlike the link, lookahead and mix, which are
    // set after the start.
    setup.keyChannels   = keyChannels;
    Realtime run;
    run.engine = std::make_unique<Engine>(testing::MachineLibrary(), setup);
    std::string error;
    EXPECT_TRUE(run.engine->Prepare(&error)) << error;
    // Values are staged one at a time by index, before StartRealtime is called.
    for (const host::ParameterSetting& setting : HardSettings(filtered)) {
        run.engine->StageRealtime(setting.index, setting.raw);
    }
    run.engine->StartRealtime();
    run.engine->SetRealtimeSideChain(link, lookaheadMs, mix);

    const std::size_t  stride    = static_cast<std::size_t>(channels);
    const std::size_t  keyStride = static_cast<std::size_t>(keyChannels);
    const std::size_t  frames    = program.size() / stride;
    // RunSlice takes one pointer per channel, as a plug-in host provides them, so the interleaved
    // program and key are split up first.
    std::vector<float> inputs[2];
    std::vector<float> keys[2];
    for (std::size_t c = 0; c < stride; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            inputs[c].push_back(program[i * stride + c]);
        }
    }
    for (std::size_t c = 0; c < keyStride; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            keys[c].push_back(key[i * keyStride + c]);
        }
    }
    // In mono, `stride - 1` is 0 and both pointers name the same channel. Without a key, `keys[0]`
    // is empty and its pointer goes unused, because RunSlice is then given nullptr.
    const float* inputPointers[2] = {inputs[0].data(), inputs[stride - 1].data()};
    const float* keyPointers[2]   = {keys[0].data(), keys[keyStride > 1 ? 1 : 0].data()};
    run.output.resize(program.size());
    run.dry.resize(program.size());
    host::GainMeter                            meter(1.0f, host::kFullScale);
    float                                      peak = 0.0f;
    std::mt19937                               random(seed);
    // Slices range from a single frame to a full host block, so state carried from one slice to
    // the next is exercised at irregular boundaries. The seed makes the cuts repeatable.
    std::uniform_int_distribution<std::size_t> sizes(1, host::kHostBlockFrames);
    int                                        allocations = 0;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t slice = std::min(sizes(random), frames - done);
        {
#ifdef TREVO_COUNTS_ALLOCATIONS
            // Lives only for the RunSlice call, so the test's own copying is not counted. Without
            // the macro nothing is counted and `allocations` stays 0.
            const testing::AllocationCount count;
#endif
            run.engine->RunSlice(inputPointers, keyStride > 0 ? keyPointers : nullptr, done, slice,
                                 meter, peak);
#ifdef TREVO_COUNTS_ALLOCATIONS
            allocations += count.Count();
#endif
        }
        // The engine's slice buffers are indexed from the start of the slice and the gathered
        // vectors from the start of the run, hence `done + i`. They are copied out before the next
        // RunSlice.
        for (std::size_t i = 0; i < slice; ++i) {
            for (std::size_t c = 0; c < stride; ++c) {
                // The slice's output is at the machine's scale and interleaved, while its dry
                // input is per channel and already at full scale, so only the output is
                // multiplied.
                run.output[(done + i) * stride + c] =
                    run.engine->SliceOutput()[i * stride + c] * host::kInverseFullScale;
                run.dry[(done + i) * stride + c] = run.engine->SliceInput(static_cast<int>(c))[i];
            }
        }
        done += slice;
    }
    EXPECT_EQ(allocations, 0) << "the slices allocated";
    return run;
}

// The file path's side-chain run, the output aligned with the input.
std::vector<float> RunFile(int channels, int keyChannels, Link link, double lookaheadMs, double mix,
                           const std::vector<float>& program, const std::vector<float>& key,
                           bool filtered) {
    // The reference for the real-time run: the same options and settings, but given at setup, with
    // the whole signal in a single Feed.
    SideChainSetup setup;
    setup.channels            = channels;
    setup.signalRateHz        = kRateHz;
    setup.rateMode            = RateMode::HostRate;
    setup.settings            = HardSettings(filtered);
    setup.options.keyChannels = keyChannels;
    setup.options.link        = link;
    setup.options.lookaheadMs = lookaheadMs;
    setup.options.mix         = mix;
    SideChainEngine engine(testing::MachineLibrary(), setup);
    std::string     error;
    EXPECT_TRUE(engine.Prepare(&error)) << error;
    std::vector<float> output;
    const std::size_t  frames = program.size() / static_cast<std::size_t>(channels);
    // The key must have as many frames as the program, since one frame count serves both.
    EXPECT_TRUE(
        engine.Feed(program.data(), keyChannels > 0 ? key.data() : nullptr, frames, output, &error))
        << error;
    // Adds to the same vector whatever the engine still holds. The caller then requires the output
    // to be exactly as long as the program.
    EXPECT_TRUE(engine.Finish(output, &error)) << error;
    return output;
}

struct SideChainCase {
    const char* name;
    int         channels;
    int         keyChannels;
    Link        link;
    double      lookaheadMs;
    // The compressed share of the output: 1.0 is all compressed, 0.3 leaves 0.7 of the dry
    // program.
    double      mix;
    bool        filtered = false; // a side-chain filter
};

class RealtimeSideChain : public ::testing::TestWithParam<SideChainCase> {};

// Runs the same program and key through both paths, then compares each real-time frame with the
// file path's frame one latency earlier, for the output and the dry input alike.
TEST_P(RealtimeSideChain, GivesTheFilePathsSamplesLaterByTheLookahead) {
    const SideChainCase&     test    = GetParam();
    const std::vector<float> program = Bursts(test.channels, 2.0, 3);
    // The key has the same burst times as the program but other noise, from another seed. An empty
    // vector stands for no key.
    const std::vector<float> key =
        test.keyChannels > 0 ? Bursts(test.keyChannels, 2.0, 11) : std::vector<float>{};
    const Realtime realtime =
        RunRealtime(test.channels, test.keyChannels, test.link, test.lookaheadMs, test.mix, program,
                    key, 5, test.filtered);
    const std::vector<float> file =
        RunFile(test.channels, test.keyChannels, test.link, test.lookaheadMs, test.mix, program,
                key, test.filtered);
    ASSERT_EQ(file.size(), program.size());

    const std::size_t stride  = static_cast<std::size_t>(test.channels);
    const std::size_t latency = realtime.engine->RealtimeLatency();
    // The lookahead is rounded to the nearest whole frame. At a rate of 48000, for example, 5 ms
    // would be 240 frames.
    EXPECT_EQ(latency, static_cast<std::size_t>(std::lround(test.lookaheadMs * kRateHz / 1000.0)));
    const std::size_t frames     = program.size() / stride;
    std::size_t       mismatches = 0;
    std::size_t       first      = frames;
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < stride; ++c) {
            // The first `latency` frames must be zeros, then the file's samples follow. With a
            // latency of 240, frame 239 is still 0 and frame 240 is the file's frame 0. The file's
            // last `latency` frames are not compared, as the real-time run ends with the program.
            const float expected = i < latency ? 0.0f : file[(i - latency) * stride + c];
            // The dry input has to be delayed by the same amount, or it would not line up with the
            // compressed signal.
            const float dry      = i < latency ? 0.0f : program[(i - latency) * stride + c];
            const bool  same     = testing::SameBits(realtime.output[i * stride + c], expected) &&
                              testing::SameBits(realtime.dry[i * stride + c], dry);
            if (!same) {
                ++mismatches;
                // Keeps the earliest mismatch for the message; it starts at `frames`, which means
                // none was found.
                first = std::min(first, i);
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first at frame " << first;
    // The options did something: the output is not the dry program.
    EXPECT_FALSE(testing::SameBits(realtime.output, realtime.dry));
}

// Options are tried singly and then together, so a failure in one case points to one option. The
// names become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    KeyLinkLookaheadMix, RealtimeSideChain,
    ::testing::Values(SideChainCase{"StereoKey", 2, 2, Link::Linked, 0.0, 1.0},
                      SideChainCase{"MonoKeyOnStereo", 2, 1, Link::Linked, 0.0, 1.0},
                      SideChainCase{"MonoKeyOnMono", 1, 1, Link::Linked, 0.0, 1.0},
                      SideChainCase{"Unlinked", 2, 0, Link::Unlinked, 0.0, 1.0},
                      SideChainCase{"UnlinkedOnAStereoKey", 2, 2, Link::Unlinked, 0.0, 1.0},
                      SideChainCase{"MidSide", 2, 0, Link::MidSide, 0.0, 1.0},
                      SideChainCase{"Lookahead5ms", 2, 0, Link::Linked, 5.0, 1.0},
                      SideChainCase{"LongestLookaheadMono", 1, 0, Link::Linked, 20.0, 1.0},
                      SideChainCase{"LookaheadFiltered", 2, 0, Link::Linked, 5.0, 1.0, true},
                      SideChainCase{"HalfMix", 2, 0, Link::Linked, 0.0, 0.5},
                      SideChainCase{"AllOfThem", 2, 2, Link::MidSide, 3.0, 0.3},
                      SideChainCase{"AllOfThemFiltered", 2, 2, Link::Unlinked, 3.0, 0.3, true}),
    [](const ::testing::TestParamInfo<SideChainCase>& info) { return info.param.name; });

// Linked, no key, no lookahead, all compressed: the machine on the program itself, as the
// file path runs it, and the dry input as it came.
TEST(RealtimeSideChainDefaults, AreTheMachineOnTheProgram) {
    for (const int channels : {1, 2}) {
        const std::vector<float> program = Bursts(channels, 1.5, 9);
        // The key is empty and its channel count 0, so every slice is run with a null key pointer.
        const Realtime realtime = RunRealtime(channels, 0, Link::Linked, 0.0, 1.0, program, {}, 17);
        // The plain engine, with no side-chain options and with the settings given at setup, where
        // the real-time run stages them.
        EngineSetup    setup;
        setup.channels     = channels;
        setup.signalRateHz = kRateHz;
        setup.rateMode     = RateMode::HostRate;
        setup.settings     = HardSettings();
        Engine      file(testing::MachineLibrary(), setup);
        std::string error;
        ASSERT_TRUE(file.Prepare(&error)) << error;
        std::vector<float> output;
        ASSERT_TRUE(file.Feed(program.data(), program.size() / static_cast<std::size_t>(channels),
                              output, &error))
            << error;
        ASSERT_TRUE(file.Finish(output, &error)) << error;
        // With no latency the vectors can be compared whole, without a shift.
        EXPECT_EQ(realtime.engine->RealtimeLatency(), 0u);
        EXPECT_TRUE(testing::SameBits(realtime.output, output)) << channels << " channels";
        EXPECT_TRUE(testing::SameBits(realtime.dry, program)) << channels << " channels";
    }
}

} // namespace
} // namespace trevo::engine
