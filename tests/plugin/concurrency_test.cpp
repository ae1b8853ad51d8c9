// Machines made and run on several threads at once: construction shares one complete table, and
// machines that each live on their own thread process exactly as they do alone. The
// ThreadSanitizer build (scripts/tsan.sh) runs these to show that nothing is shared unguarded.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/loaded_machine.h"
#include "tests/support/same_bits.h"

namespace trevo::testing {
namespace {

constexpr int           kThreadCount  = 16;
constexpr std::uint32_t kSignalSeed   = 20240611;
constexpr std::size_t   kSignalFrames = 44100 / 2; // half a second at 44100 Hz
constexpr int           kTableEntries = 4 * 128 * 128;
constexpr float         kFullScale    = 32768.0f;

// Lets every thread pass only when all have arrived, so that their calls overlap.
class StartLine {
public:
    explicit StartLine(int threads) : waiting_(threads) {}
    void Arrive() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) {
            std::this_thread::yield();
        }
    }

private:
    std::atomic<int> waiting_;
};

// Stereo noise with tone bursts at several levels, so that the detector rises and falls and
// the gain law passes below, in and above the knee.
std::vector<float> TestSignal(std::size_t frames) {
    std::mt19937                          random(kSignalSeed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float>                    samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float level  = std::pow(10.0f, -static_cast<float>((i / 2205) % 7) * 0.5f);
        const float tone   = std::sin(static_cast<float>(i) * 0.0712f);
        samples[2 * i]     = kFullScale * level * (0.7f * tone + 0.3f * noise(random));
        samples[2 * i + 1] = kFullScale * level * (0.5f * tone + 0.5f * noise(random));
    }
    return samples;
}

// One of several settings per thread, so that the threads run different paths at once.
struct Setting {
    std::int32_t filterType;
    std::int32_t cutoff;
    std::int32_t q;
    std::int32_t threshold;
    std::int32_t ratio;
    std::int32_t bypass;
    bool         stereo;
};

constexpr Setting kSettings[] = {
    {0, 40, 20, 88, 40, 1, true},   {1, 10, 49, 100, 15, 1, false}, {2, 70, 90, 60, 240, 1, true},
    {3, 63, 49, 128, 15, 0, false}, {4, 0, 0, 70, 100, 1, true},    {1, 127, 127, 90, 60, 0, true},
    {0, 5, 0, 110, 0, 2, false},    {2, 30, 10, 40, 200, 1, false},
};

// Runs `signal` through a machine made from `library` with `setting`, block by block, with a
// change of threshold half-way, as a host's automation would make it.
std::vector<float> Processed(const host::MachineLibrary& library, const Setting& setting,
                             const std::vector<float>& signal) {
    host::MachineSession session(library);
    EXPECT_TRUE(session.Valid());
    if (!session.Valid()) {
        return {};
    }
    session.Set(0, setting.filterType);
    session.Set(1, setting.cutoff);
    session.Set(2, setting.q);
    session.Set(3, setting.threshold);
    session.Set(4, setting.ratio);
    session.Set(9, setting.bypass);
    session.Update();

    std::vector<float> samples = signal;
    const std::size_t  frames  = signal.size() / 2;
    const std::size_t  half    = frames / 2;
    if (setting.stereo) {
        session.RunStereo(samples.data(), half);
        session.Set(3, setting.threshold + 20);
        session.RunStereo(samples.data() + 2 * half, frames - half);
    } else {
        session.RunMono(samples.data(), half);
        session.Set(3, setting.threshold + 20);
        session.RunMono(samples.data() + half, frames - half);
    }
    return samples;
}

TEST(Concurrency, MachinesMadeOnManyThreadsAtOnceShareOneFullTableAndProcessAsAMachineAlone) {
    const std::vector<float>        signal = TestSignal(kSignalFrames);
    std::vector<std::vector<float>> alone;
    for (const Setting& setting : kSettings) {
        alone.push_back(Processed(MachineLibrary(), setting, signal));
    }
    ASSERT_FALSE(SameBits(alone[0], signal)) << "the compressor works on this signal";
    host::MachineSession         reference(MachineLibrary());
    const dsp::CoefficientTable& referenceTable = *Fields(reference).coefficientTable;

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round << ", seed " << kSignalSeed);
        auto library = FreshMachineLibrary(); // its table is absent until the threads start
        ASSERT_TRUE(library);
        StartLine                       start(kThreadCount);
        std::vector<std::vector<float>> outputs(kThreadCount);
        std::vector<const void*>        tables(kThreadCount, nullptr);
        std::vector<std::thread>        threads;
        for (int t = 0; t < kThreadCount; ++t) {
            threads.emplace_back([&, t] {
                start.Arrive();
                host::MachineSession session(*library);
                if (session.Valid()) {
                    tables[t] = Fields(session).coefficientTable;
                }
                outputs[t] = Processed(*library, kSettings[t % std::size(kSettings)], signal);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }

        ASSERT_NE(tables[0], nullptr);
        EXPECT_NE(tables[0], &referenceTable) << "the fresh copy built a table of its own";
        for (int t = 0; t < kThreadCount; ++t) {
            EXPECT_EQ(tables[t], tables[0]) << "thread " << t;
            EXPECT_TRUE(SameBits(outputs[t], alone[t % std::size(kSettings)])) << "thread " << t;
        }
        // Slots 1 to 5 of every entry, as the machine built alone formed them.
        const auto& table        = *static_cast<const dsp::CoefficientTable*>(tables[0]);
        int         wrongEntries = 0;
        for (int e = 0; e < kTableEntries; ++e) {
            wrongEntries +=
                std::memcmp(&table.entries[e], &referenceTable.entries[e], 5 * sizeof(float)) != 0;
        }
        EXPECT_EQ(wrongEntries, 0);
    }
}

TEST(Concurrency, MachinesOnTheirOwnThreadsProcessAtOnceExactlyAsTheyDoAlone) {
    const std::vector<float>        signal = TestSignal(kSignalFrames);
    std::vector<std::vector<float>> alone;
    for (const Setting& setting : kSettings) {
        alone.push_back(Processed(MachineLibrary(), setting, signal));
    }

    constexpr int                   kRounds = 2;
    StartLine                       start(kThreadCount + 1);
    std::vector<std::vector<float>> outputs(kThreadCount * kRounds);
    std::vector<std::thread>        threads;
    for (int t = 0; t < kThreadCount; ++t) {
        threads.emplace_back([&, t] {
            start.Arrive();
            for (int round = 0; round < kRounds; ++round) {
                outputs[t * kRounds + round] =
                    Processed(MachineLibrary(), kSettings[t % std::size(kSettings)], signal);
            }
        });
    }
    // Meanwhile this thread makes and drops machines of the same library, as a host that adds
    // machines while others play.
    start.Arrive();
    int made = 0;
    for (int i = 0; i < 200; ++i) {
        host::MachineSession session(MachineLibrary());
        made += session.Valid() ? 1 : 0;
        session.Update();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(made, 200);
    for (int t = 0; t < kThreadCount; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_TRUE(SameBits(outputs[t * kRounds + round], alone[t % std::size(kSettings)]))
                << "thread " << t << ", round " << round << ", seed " << kSignalSeed;
        }
    }
}

} // namespace
} // namespace trevo::testing
