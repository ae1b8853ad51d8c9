// A session started "as after silence" sounds as a machine that has run over a long silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

// A loud burst then a quiet tone: the opening is where a full-scale start would duck.
std::vector<float> TestSignal(std::size_t frames) {
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // The first half runs at 0.02, about -34 dBFS, and the second at 0.6, about -4.4 dBFS,
        // which puts them on either side of the -20 dB threshold set below.
        const double level = i < frames / 2 ? 0.02 : 0.6;
        // The two channels carry different frequencies, so swapped or mixed channels would show in
        // the comparison.
        samples[2 * i]     = static_cast<float>(32768.0 * level * std::sin(0.031 * i));
        samples[2 * i + 1] = static_cast<float>(32768.0 * level * std::sin(0.017 * i));
    }
    return samples;
}

// Leaves the start to the test, which sets its parameters first and then calls
// StartAsAfterSilence.
host::SessionOptions NotStarted() {
    host::SessionOptions options;
    options.start = false;
    return options;
}

// Both settings are raw machine values; for bypass 0 is Envelope, 1 Off and 2 On.
struct StartCase {
    const char*  name;
    std::int32_t filterType;
    std::int32_t bypass;
};

class StartAsAfterSilence : public ::testing::TestWithParam<StartCase> {};

// Two sessions get the same settings. One runs through real silence, the other takes the shortcut,
// and both then process the same signal.
TEST_P(StartAsAfterSilence, EqualsTheMachineRunOverSilenceFirst) {
    constexpr std::size_t kFrames        = 44100;
    constexpr std::size_t kSilenceFrames = 20 * 44100; // 20 s: far past a 200 ms decay's floor
    const StartCase&      settings       = GetParam();

    host::MachineSession primed(MachineLibrary());
    primed.Set(0, settings.filterType);
    primed.Set(3, 88); // -20 dB
    primed.Set(9, settings.bypass);
    primed.Update();
    std::vector<float> silence(2 * kSilenceFrames, 0.0f);
    // RunStereo works in place, so the silence buffer is overwritten here and the signal buffers
    // below end up holding the output.
    primed.RunStereo(silence.data(), kSilenceFrames);
    std::vector<float> expected = TestSignal(kFrames);
    primed.RunStereo(expected.data(), kFrames);

    host::MachineSession fresh(MachineLibrary(), NotStarted());
    fresh.Set(0, settings.filterType);
    fresh.Set(3, 88);
    fresh.Set(9, settings.bypass);
    fresh.StartAsAfterSilence();
    std::vector<float> actual = TestSignal(kFrames);
    fresh.RunStereo(actual.data(), kFrames);

    // The comparison is by bytes, so even a zero of the other sign counts as a difference.
    ASSERT_EQ(0, std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)));
    if (settings.bypass == 1) {
        // Equal output need not mean equal state, so the envelope left after the run is compared
        // as well.
        EXPECT_EQ(Fields(fresh).envelope, Fields(primed).envelope);
    }
}

// The cases take in all three bypass values and four filter types. The name becomes part of the
// test's name, so it must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Settings, StartAsAfterSilence,
                         ::testing::Values(StartCase{"HighPassOff", 1, 1},
                                           StartCase{"PassthroughOff", 4, 1},
                                           StartCase{"BandPassEnvelope", 2, 0},
                                           StartCase{"LowPassOn", 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartAsAfterSilence, DiffersFromTheHostsFullScaleStart) {
    host::MachineSession hostStart(MachineLibrary());
    hostStart.Set(3, 88);
    std::vector<float> ducked = TestSignal(4410);
    hostStart.RunStereo(ducked.data(), 4410);

    host::MachineSession quiet(MachineLibrary(), NotStarted());
    quiet.Set(3, 88);
    quiet.StartAsAfterSilence();
    // The check below reads the left sample of frame 100, about 2.3 ms in and well inside the
    // quiet first half, frames 0 to 2204.
    std::vector<float> open = TestSignal(4410);
    quiet.RunStereo(open.data(), 4410);
    // The quiet opening (-34 dBFS) keeps more of its level without the full-scale envelope.
    EXPECT_GT(std::fabs(open[2 * 100]), std::fabs(ducked[2 * 100]));
}

} // namespace
} // namespace trevo::testing
