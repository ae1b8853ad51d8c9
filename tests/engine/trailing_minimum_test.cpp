// The lookahead's trailing minimum (and, on negated magnitudes, its peak hold): the smallest
// value of the window ending at each value, across calls cut anywhere, unknown values (NaN)
// passed through and never the smallest, a change of window starting afresh.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/side_chain_frames.h"

namespace trevo::engine {
namespace {

// The smallest known value of values[i - window + 1 .. i], or values[i] itself when unknown.
std::vector<double> Plainly(const std::vector<double>& values, std::size_t window) {
    std::vector<double> smallest(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i])) {
            smallest[i] = values[i];
            continue;
        }
        double least = values[i];
        for (std::size_t k = i + 1 - std::min(window, i + 1); k < i; ++k) {
            least = std::isnan(values[k]) ? least : std::min(least, values[k]);
        }
        smallest[i] = least;
    }
    return smallest;
}

TEST(TrailingMinimum, IsTheSmallestOfEachWindowWhereverTheCallsEnd) {
    std::mt19937                           random(4);
    std::uniform_real_distribution<double> gain(0.1, 1.0);
    std::uniform_int_distribution<int>     cut(1, 300);
    for (const std::size_t window : {1u, 2u, 3u, 221u, 883u}) {
        SCOPED_TRACE(window);
        std::vector<double> values(5000);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Runs of the same value, a falling stretch and unknown values among them.
            values[i] = i % 97 == 5    ? std::numeric_limits<double>::quiet_NaN()
                        : i % 500 < 40 ? 0.5
                        : i % 700 < 60 ? 1.0 - static_cast<double>(i % 700) / 100.0
                                       : gain(random);
        }
        TrailingMinimum     minimum(883);
        std::vector<double> streamed = values;
        minimum.SetWindow(window);
        for (std::size_t done = 0; done < streamed.size();) {
            const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(cut(random)),
                                                           streamed.size() - done);
            minimum.Apply(streamed.data() + done, take);
            done += take;
        }
        const std::vector<double> expected = Plainly(values, window);
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_TRUE(std::isnan(expected[i]) ? std::isnan(streamed[i])
                                                : streamed[i] == expected[i])
                << "at " << i << ": " << streamed[i] << " against " << expected[i];
        }
    }
}

TEST(TrailingMinimum, ANewWindowForgetsTheValuesBeforeIt) {
    TrailingMinimum minimum(10);
    minimum.SetWindow(4);
    std::vector<double> first = {0.9, 0.2, 0.9, 0.9}; // a whole block of the window
    minimum.Apply(first.data(), first.size());
    minimum.SetWindow(4); // the same window: nothing forgotten
    std::vector<double> same = {0.8};
    minimum.Apply(same.data(), same.size());
    EXPECT_EQ(same[0], 0.2);
    minimum.SetWindow(3);
    std::vector<double> after = {0.7, 0.6};
    minimum.Apply(after.data(), after.size());
    EXPECT_EQ(after, (std::vector<double>{0.7, 0.6}));
}

} // namespace
} // namespace trevo::engine
