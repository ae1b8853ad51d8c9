// The engine as a stream at rates other than the machine's: whatever the cuts, Feed and Finish
// give the frames of the whole signal fed at once, bit for bit, and never hold back more than
// Latency() frames, across a silence longer than the gain transfer bridges too.
#include "engine/engine.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/machine_parameters.h"
#include "host/machine_session.h"
#include "tests/support/built_machine.h"

namespace trevo::engine {
namespace {

// Bursts of a tone with noise, and `silentSeconds` of silence in the middle.
std::vector<float> TestSignal(int rateHz, int channels, double seconds, double silentSeconds) {
    // The fixed seed makes each call with the same arguments return the same samples, so a failing
    // case can be run again as it was.
    std::mt19937                          random(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    const auto                            frames = static_cast<std::size_t>(seconds * rateHz);
    // The silence is centred: 4 s with 1.5 s of silence is silent from 1.25 s to 2.75 s. At 22050
    // Hz that is frame 27562 (27562.5 cut to a whole frame) up to, but not including, frame 60637.
    const auto silentFrom = static_cast<std::size_t>((seconds - silentSeconds) / 2 * rateHz);
    const auto silentTo   = silentFrom + static_cast<std::size_t>(silentSeconds * rateHz);
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double time  = static_cast<double>(frame) / rateHz;
        // Each 0.4 s period opens with 0.15 s at amplitude 0.8 and goes on at 0.1, so the level
        // keeps jumping up and down.
        const bool   loud  = std::fmod(time, 0.4) < 0.15;
        const bool   quiet = frame >= silentFrom && frame < silentTo;
        for (int channel = 0; channel < channels; ++channel) {
            // The first channel carries 220 Hz and the second 330 Hz, so swapped or mixed channels
            // would change the output.
            const double tone =
                (loud ? 0.8 : 0.1) * std::sin(2 * M_PI * (220 + 110 * channel) * time);
            // Silent samples are exactly zero and draw no noise, so the generator stands still
            // through the silence. Elsewhere the sum stays within about 0.85, below full scale.
            samples[frame * static_cast<std::size_t>(channels) +
                    static_cast<std::size_t>(channel)] =
                quiet ? 0.0f : static_cast<float>(tone) + noise(random);
        }
    }
    return samples;
}

// The name becomes the test's suffix, so it must be unique in the list and hold only characters
// that GoogleTest accepts there.
struct StreamCase {
    const char* name;
    int         rateHz;
    int         channels;
    const char* bypass; // the label of "Bypass"
};

class EngineStream : public ::testing::TestWithParam<StreamCase> {};

// An engine in the exact mode with "Bypass" at the case's label, prepared.
std::unique_ptr<Engine> Prepared(const StreamCase& test) {
    const host::MachineLibrary&       library = testing::MachineLibrary();
    // This session serves only to turn the label into a raw value; it ends with this function, and
    // the engine gets just the number.
    host::MachineSession              probe(library, host::SessionOptions{});
    const int                         bypass = host::FindParameter(*library.Info(), "Bypass");
    const std::optional<std::int32_t> raw =
        host::RawForLabel(*library.Info(), host::TextsOf(probe), bypass, test.bypass);
    // ASSERT_ macros need a function returning void, so a label not found is recorded here and the
    // setup goes on with raw value 0.
    EXPECT_TRUE(raw.has_value()) << test.bypass;
    EngineSetup setup;
    setup.channels      = test.channels;
    setup.signalRateHz  = test.rateHz;
    setup.rateMode      = RateMode::Exact;
    setup.settings      = {{bypass, raw.value_or(0)}};
    setup.fixedSettings = false; // as the Python module runs it
    auto        engine  = std::make_unique<Engine>(library, setup);
    std::string error;
    EXPECT_TRUE(engine->Prepare(&error)) << error;
    return engine;
}

// One engine gets the signal in a single Feed and sets the reference; fresh engines then get it in
// random pieces and must match it. Feed and Finish append to the output vector, so its size tells
// how many frames have come out so far.
TEST_P(EngineStream, AnyCutsGiveTheWholeWithinTheLatency) {
    const StreamCase&        test   = GetParam();
    const std::vector<float> signal = TestSignal(test.rateHz, test.channels, 4.0, 1.5);
    const std::size_t        stride = static_cast<std::size_t>(test.channels);
    const std::size_t        frames = signal.size() / stride;
    std::string              error;
    std::unique_ptr<Engine>  whole = Prepared(test);
    std::vector<float>       wholeOut;
    ASSERT_TRUE(whole->Feed(signal.data(), frames, wholeOut, &error)) << error;
    ASSERT_TRUE(whole->Finish(wholeOut, &error)) << error;
    // Once Finish has given out the held frames, the output is as long as the input, with no
    // frames added for the latency.
    ASSERT_EQ(wholeOut.size(), signal.size());
    EXPECT_EQ(whole->Path(), std::string(test.bypass) == host::kBypassEnvelopeLabel
                                 ? RatePath::RoundTrip
                                 : RatePath::GainTransfer);
    EXPECT_GT(whole->Latency(), 0u);
    // The latency follows from mode and rate alone, so it can be asked for without an engine.
    EXPECT_EQ(whole->Latency(), Engine::StreamLatency(RateMode::Exact, test.rateHz));

    std::mt19937 random(static_cast<unsigned>(test.rateHz + test.channels));
    for (int trial = 0; trial < 3; ++trial) {
        std::unique_ptr<Engine>                    cut = Prepared(test);
        std::vector<float>                         out;
        // The first trial cuts pieces of 1 to 7 frames, the later ones up to 20000, which at 22050
        // Hz is about 0.9 s.
        std::uniform_int_distribution<std::size_t> length(1, trial == 0 ? 7 : 20000);
        std::size_t                                given = 0;
        while (given < frames) {
            // The minimum trims the last piece, so the count ends exactly at the signal's length.
            const std::size_t take = std::min(length(random), frames - given);
            ASSERT_TRUE(cut->Feed(signal.data() + given * stride, take, out, &error)) << error;
            given += take;
            // Checked after each piece, not only at the end. The difference is unsigned: more
            // frames out than in would wrap to a huge number and fail too.
            ASSERT_LE(given - out.size() / stride, cut->Latency()) << "after " << given;
        }
        ASSERT_TRUE(cut->Finish(out, &error)) << error;
        // Equal sizes must be certain first, as the comparison below reads that many bytes from
        // both vectors.
        ASSERT_EQ(out.size(), wholeOut.size());
        // Comparing bytes tells 0.0 from -0.0, which == would take as equal.
        EXPECT_EQ(std::memcmp(out.data(), wholeOut.data(), out.size() * sizeof(float)), 0)
            << "trial " << trial;
    }
}

// The rates lie on both sides of 44100 Hz, some in a simple ratio to it (22050, 88200) and some
// not. The two side-chain cases expect the round trip, the other five the gain transfer.
INSTANTIATE_TEST_SUITE_P(
    RatesAndPaths, EngineStream,
    ::testing::Values(StreamCase{"Compressing22050Mono", 22050, 1, host::kBypassOffLabel},
                      StreamCase{"Compressing32000Stereo", 32000, 2, host::kBypassOffLabel},
                      StreamCase{"Compressing88200Stereo", 88200, 2, host::kBypassOffLabel},
                      StreamCase{"Compressing96000Mono", 96000, 1, host::kBypassOffLabel},
                      StreamCase{"SideChain48000Stereo", 48000, 2, host::kBypassEnvelopeLabel},
                      StreamCase{"SideChain96000Stereo", 96000, 2, host::kBypassEnvelopeLabel},
                      StreamCase{"Bypassed192000Stereo", 192000, 2, "On"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

} // namespace
} // namespace trevo::engine
