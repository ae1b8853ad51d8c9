// `trevo curve`: the static curve measured through the machine.
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

class CurveCommand : public CliTest {};

// The printed table's rows: input dBFS, output dBFS, gain reduction dB.
std::vector<std::array<double, 3>> Rows(const std::string& out) {
    std::vector<std::array<double, 3>> rows;
    std::istringstream                 lines(out.substr(out.find("reduction dB")));
    std::string                        line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::array<double, 3> row{};
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &row[0], &row[1], &row[2]) == 3) {
            rows.push_back(row);
        }
    }
    return rows;
}

TEST_F(CurveCommand, AHardKneeFollowsTheRatioAboveTheThresholdAndUnityBelow) {
    // Threshold -24 dB, 4:1, no knee, 6 dB makeup: out = in + 6 below -24 dBFS and
    // -24 + (in + 24) / 4 + 6 above it.
    const TrevoRun run = RunTrevo({"curve", "--set", "Treshold=-24dB", "--set", "Ratio=4:1",
                                   "--set", "Knee=0dB", "--set", "Gain=6dB"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("F Type is set to Passthrough"), std::string::npos) << run.err;
    const std::vector<std::array<double, 3>> rows = Rows(run.out);
    ASSERT_EQ(rows.size(), 17u) << run.out; // -96 .. 0 dBFS every 6 dB
    for (const auto& [in, out, reduction] : rows) {
        const double expected = in < -24.0 ? in + 6.0 : -24.0 + (in + 24.0) / 4.0 + 6.0;
        EXPECT_NEAR(out, expected, 0.011) << "at " << in << " dBFS";
        EXPECT_NEAR(reduction, in + 6.0 - expected, 0.011) << "at " << in << " dBFS";
    }
}

TEST_F(CurveCommand, DrawsThePicture) {
    const TrevoRun run = RunTrevo({"curve", "--set", "Ratio=4:1", "--plot", Path("c.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(IsPng(Path("c.png")));
}

TEST_F(CurveCommand, RefusesARangeThatRunsBackwards) {
    const TrevoRun run = RunTrevo({"curve", "--from", "0", "--to", "-10"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--from"), std::string::npos) << run.err;
}

} // namespace
} // namespace trevo::testing
