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
    // The heading must be in the output, because substr throws std::out_of_range when find returns
    // npos.
    std::istringstream                 lines(out.substr(out.find("reduction dB")));
    std::string                        line;
    // Drops what is left of the heading line, so reading starts at the line after it.
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::array<double, 3> row{};
        // Lines that don't begin with three numbers are skipped without failing, so callers check
        // the row count themselves.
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
    // A successful run still reports on stderr that it has changed the filter setting.
    EXPECT_NE(run.err.find("F Type is set to Passthrough"), std::string::npos) << run.err;
    const std::vector<std::array<double, 3>> rows = Rows(run.out);
    // Fatal, because the loop below would pass on an empty table without checking anything.
    ASSERT_EQ(rows.size(), 17u) << run.out; // -96 .. 0 dBFS every 6 dB
    for (const auto& [in, out, reduction] : rows) {
        // At 0 dBFS this gives -24 + 6 + 6 = -12. At -24 both branches give -18, so it doesn't
        // matter which one takes the threshold itself.
        const double expected = in < -24.0 ? in + 6.0 : -24.0 + (in + 24.0) / 4.0 + 6.0;
        EXPECT_NEAR(out, expected, 0.011) << "at " << in << " dBFS";
        // Reduction is counted from the input plus makeup, not from the input alone: at 0 dBFS it
        // is 0 + 6 + 12 = 18 dB, and below the threshold it is 0.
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

// One bad command line. `name` becomes part of the test's name, `arguments` follow "curve", and
// `message` is a fragment that stderr must contain.
struct CurveRefusal {
    const char*              name;
    std::vector<std::string> arguments;
    const char*              message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CurveRefusal. Failures then show the case's name.
void PrintTo(const CurveRefusal& refusal, std::ostream* stream) {
    *stream << refusal.name;
}

class CurveRefuses : public CliTest, public ::testing::WithParamInterface<CurveRefusal> {};

TEST_P(CurveRefuses, ARangeThatCannotWorkBeforeMeasuring) {
    std::vector<std::string> arguments = {"curve"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const TrevoRun run = RunTrevo(arguments);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // Without the table's title on stdout, the refusal is known to have come before any curve was
    // printed.
    EXPECT_EQ(run.out.find("static curve"), std::string::npos) << run.out;
}

// Several cases sit on or past a limit: equal ends are refused, 22050 Hz is refused because the
// bound excludes it, and 96 dB in steps of 0.0001 dB would need about 960000 points against the
// 100000 allowed. The lambda makes test names from `name`, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ranges, CurveRefuses,
    ::testing::Values(
        CurveRefusal{"FromEqualsTo", {"--from", "-10", "--to", "-10"}, "--from must lie below"},
        CurveRefusal{"FromNotANumber", {"--from", "nan"}, "--from"},
        CurveRefusal{"ToInfinite", {"--to", "inf"}, "--to"},
        CurveRefusal{"StepZero", {"--step", "0"}, "--step must be above 0"},
        CurveRefusal{
            "TooManyPoints", {"--from", "-96", "--to", "0", "--step", "0.0001"}, "at most 100000"},
        CurveRefusal{"PlotFolderMissing", {"--plot", "/no/such/folder/c.png"}, "does not exist"},
        CurveRefusal{"UnknownSignal", {"--signal", "noise"}, "--signal noise is unknown"},
        CurveRefusal{"FrequencyWithoutATone", {"--frequency", "100"}, "--signal sine"},
        CurveRefusal{
            "ToneAboveHalfTheRate", {"--signal", "sine", "--frequency", "22050"}, "below 22050 Hz"},
        CurveRefusal{"CsvIsThePlot",
                     {"--plot", "/tmp/trevo-same.png", "--csv", "/tmp/trevo-same.png"},
                     "names the file"}),
    [](const ::testing::TestParamInfo<CurveRefusal>& info) { return info.param.name; });

// A peak detector's envelope ripples on a tone, so a tone comes out louder than the static
// curve says, the more the slower the attack; the output says which it measured.
TEST_F(CurveCommand, MeasuresWithATonePeakAgainstPeakAboveTheStaticCurve) {
    // From -10 to -4 in steps of 6 gives just two points, and the checks on levels use the first,
    // at -10 dBFS.
    const std::vector<std::string> common = {
        "curve",  "--set", "Treshold=-20dB", "--set", "Ratio=4:1", "--set", "Knee=0dB",
        "--from", "-10",   "--to",           "-4",    "--step",    "6"};
    std::vector<std::string> steady = common;
    steady.insert(steady.end(), {"--set", "Attack=200ms"});
    const TrevoRun staticRun = RunTrevo(steady);
    ASSERT_EQ(staticRun.exitCode, 0) << staticRun.err;
    EXPECT_NE(staticRun.out.find("static curve, measured with steady levels"), std::string::npos)
        << staticRun.out;
    ASSERT_EQ(Rows(staticRun.out).size(), 2u) << staticRun.out;
    // -20 + (-10 + 20) / 4 = -17.5. The 200 ms attack leaves this unchanged with steady levels,
    // while the same attack on a tone below gives -14.54.
    EXPECT_NEAR(Rows(staticRun.out)[0][1], -17.5, 0.011);

    // Measured once by hand on a 1 kHz sine, -10 dBFS, 4:1 above -20 dBFS (hard knee).
    const struct {
        const char* attack;
        double      outputDbfs;
    } tones[] = {{"Attack=0.1ms", -17.46}, {"Attack=10ms", -16.92}, {"Attack=200ms", -14.54}};
    for (const auto& tone : tones) {
        std::vector<std::string> arguments = common;
        arguments.insert(arguments.end(), {"--set", tone.attack, "--signal", "sine"});
        const TrevoRun run = RunTrevo(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("curve with a 1000 Hz sine: the output's peak level once settled, "
                               "against the tone's peak level"),
                  std::string::npos)
            << run.out;
        const std::vector<std::array<double, 3>> rows = Rows(run.out);
        ASSERT_EQ(rows.size(), 2u) << run.out;
        EXPECT_DOUBLE_EQ(rows[0][0], -10.0);
        // The tolerance has to stay below 0.04 dB, the gap between the fastest attack's -17.46 and
        // the static -17.5, or the two could not be told apart.
        EXPECT_NEAR(rows[0][1], tone.outputDbfs, 0.02) << tone.attack;
    }
    // The tone keeps the side-chain filter as set: a 12 dB high-pass at 1 kHz hears less of a
    // 100 Hz tone, so it is turned down less than a 1 kHz one.
    const auto tonePeak = [&](const char* hz) {
        std::vector<std::string> arguments = common;
        arguments.insert(arguments.end(), {"--set", "F Type=12dB hp", "--set", "F Cut=1kHz",
                                           "--signal", "sine", "--frequency", hz});
        const TrevoRun run = RunTrevo(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::array<double, 3>> rows = Rows(run.out);
        return rows.empty() ? 0.0 : rows[0][1];
    };
    // 5000 Hz lies well above the 1 kHz cut and 100 Hz far below it, so the filter must make at
    // least 3 dB of difference at the output.
    EXPECT_GT(tonePeak("100"), tonePeak("5000") + 3.0);
}

TEST_F(CurveCommand, WritesEveryPointToTheCsvFile) {
    const TrevoRun run =
        RunTrevo({"curve", "--set", "Treshold=-24dB", "--set", "Ratio=4:1", "--set", "Knee=0dB",
                  "--from", "-60", "--to", "0", "--step", "0.25", "--csv", Path("curve.csv")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(ReadBytes(Path("curve.csv")));
    std::string        line;
    std::getline(lines, line);
    // The column names are compared exactly, so renaming or reordering a column fails here.
    EXPECT_EQ(line, "input_dbfs,output_dbfs,gain_reduction_db");
    std::vector<std::array<double, 3>> points;
    while (std::getline(lines, line)) {
        std::array<double, 3> point{};
        // Stricter than Rows: every line after the heading must hold three numbers, and even a
        // blank one ends the test.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &point[0], &point[1], &point[2]), 3)
            << line;
        points.push_back(point);
    }
    // 60 / 0.25 = 240 steps, plus one because both ends are included.
    ASSERT_EQ(points.size(), 241u); // every 0.25 dB, not the printed 6 dB table
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double in       = -60.0 + 0.25 * static_cast<double>(i);
        // No makeup is set here, so levels below the threshold come out unchanged. At -23.75 dBFS
        // the result is -24 + 0.25 / 4 = -23.9375.
        const double expected = in < -24.0 ? in : -24.0 + (in + 24.0) / 4.0;
        // Inputs must match almost exactly, so a file that rounded -59.75 to one decimal would
        // fail.
        EXPECT_NEAR(points[i][0], in, 1e-6);
        EXPECT_NEAR(points[i][1], expected, 0.011) << "at " << in << " dBFS";
    }
}

} // namespace
} // namespace trevo::testing
