// The level meter sums four lanes of squares in vector registers; the levels it reports must
// be exactly those of the plain loop over the same lanes (sample k into lane k mod 4, in order),
// so that the summary's figures do not move with the processor's instructions; with the scaled
// copy made in the same pass too.
#include "engine/level_meter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace trevo::engine {
namespace {

// The plain loop: per call four lane sums and peaks, folded into the totals in lane order;
// NaN and infinite samples counted apart.
struct PlainLevels {
    double        peak      = 0.0;
    double        sum       = 0.0;
    std::uint64_t count     = 0;
    std::uint64_t nonFinite = 0;

    void Add(const float* samples, std::size_t count) {
        bool finite = true;
        for (std::size_t i = 0; i < count; ++i) {
            finite = finite && std::isfinite(samples[i]);
        }
        if (!finite) {
            for (std::size_t i = 0; i < count; ++i) {
                if (!std::isfinite(samples[i])) {
                    ++nonFinite;
                    continue;
                }
                peak = std::fmax(peak, std::fabs(samples[i]));
                sum += static_cast<double>(samples[i]) * samples[i];
                ++this->count;
            }
            return;
        }
        double lanes[4] = {};
        float  peaks[4] = {};
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t lane = i < count - count % 4 ? i % 4 : 0;
            lanes[lane] += static_cast<double>(samples[i]) * samples[i];
            peaks[lane] = std::fmax(peaks[lane], std::fabs(samples[i]));
        }
        for (int lane = 0; lane < 4; ++lane) {
            peak = std::fmax(peak, peaks[lane]);
            sum += lanes[lane];
        }
        this->count += count;
    }
    double PeakDbfs() const { return LevelToDbfs(peak); }
    double RmsDbfs() const {
        return count == 0 ? LevelToDbfs(0.0) : LevelToDbfs(std::sqrt(sum / count));
    }
};

struct Case {
    const char*              name;
    std::vector<float>       samples;
    std::vector<std::size_t> calls; // the samples of each Add, in order; the rest in one last
};

std::vector<float> Noise(std::size_t count, float level, unsigned seed) {
    std::mt19937                          random(seed);
    std::uniform_real_distribution<float> uniform(-level, level);
    std::vector<float>                    samples(count);
    for (float& sample : samples) {
        sample = uniform(random);
    }
    return samples;
}

TEST(LevelMeter, LevelsAreThoseOfThePlainLanes) {
    const float        infinity = std::numeric_limits<float>::infinity();
    const float        nan      = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withNan  = Noise(4099, 0.5f, 3);
    withNan[1000]               = nan;
    withNan[3001]               = -infinity;
    std::vector<float> zeros(13, -0.0f);
    zeros[6] = 0.0f;
    std::vector<float> tiny(1031);
    for (std::size_t i = 0; i < tiny.size(); ++i) {
        tiny[i] = (i % 3 == 0 ? -1.0f : 1.0f) * std::numeric_limits<float>::denorm_min() *
                  static_cast<float>(i);
    }
    std::vector<float> loud       = Noise(8192, 3.0e38f, 4);
    loud[77]                      = -std::numeric_limits<float>::max();
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one sample", {-0.25f}, {}},
        {"three samples", {0.5f, -0.75f, 0.125f}, {}},
        {"a chunk of noise", Noise(8192, 1.0f, 1), {}},
        {"odd lengths in several calls", Noise(20000, 0.9f, 2), {1, 3, 4097, 5, 8190, 0, 7}},
        {"NaN and infinity in one call of several", withNan, {1024, 2048}},
        {"negative and positive zeros", zeros, {5}},
        {"subnormal samples", tiny, {}},
        {"samples near the float's largest", loud, {4000}},
    };
    for (const Case& test : cases) {
        LevelMeter  meter;
        LevelMeter  scaling; // the same calls through AddScaled
        PlainLevels plain;
        // Every sample of the copy written, each a product that differs from its neighbours'.
        const float        scale = 32768.0f;
        std::vector<float> copy(test.samples.size(), 7.0f);
        std::size_t        done = 0;
        auto               add  = [&](std::size_t take) {
            meter.Add(test.samples.data() + done, take);
            scaling.AddScaled(test.samples.data() + done, take, scale, copy.data() + done);
            plain.Add(test.samples.data() + done, take);
            done += take;
        };
        for (std::size_t take : test.calls) {
            add(take);
        }
        add(test.samples.size() - done);
        EXPECT_EQ(meter.PeakDbfs(), plain.PeakDbfs()) << test.name;
        EXPECT_EQ(meter.RmsDbfs(), plain.RmsDbfs()) << test.name;
        EXPECT_EQ(meter.NonFinite(), plain.nonFinite) << test.name;
        EXPECT_EQ(scaling.PeakDbfs(), plain.PeakDbfs()) << test.name;
        EXPECT_EQ(scaling.RmsDbfs(), plain.RmsDbfs()) << test.name;
        EXPECT_EQ(scaling.NonFinite(), plain.nonFinite) << test.name;
        EXPECT_EQ(scaling.FirstNonFinite(), meter.FirstNonFinite()) << test.name;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < copy.size(); ++i) {
            const float want = test.samples[i] * scale;
            differing += std::memcmp(&want, &copy[i], sizeof want) == 0 ? 0 : 1;
        }
        EXPECT_EQ(differing, 0u) << test.name;
    }
}

TEST(LevelMeter, FirstNonFiniteSampleIsCountedAcrossCalls) {
    std::vector<float> samples(100, 0.5f);
    samples[70] = std::numeric_limits<float>::quiet_NaN();
    samples[90] = std::numeric_limits<float>::infinity();
    LevelMeter meter;
    meter.Add(samples.data(), 64);
    meter.Add(samples.data() + 64, 36);
    EXPECT_EQ(meter.NonFinite(), 2u);
    EXPECT_EQ(meter.FirstNonFinite(), 70u);
    EXPECT_EQ(meter.PeakDbfs(), LevelToDbfs(0.5));
}

} // namespace
} // namespace trevo::engine
