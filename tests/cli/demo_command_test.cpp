// `trevo demo`: the built-in example writes its sound and pictures.
#include <string>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

// Runs `trevo demo` on a nested folder that does not exist yet, then on a path already taken by a
// file, and checks the files, the printed summary and the exit status.
class DemoCommand : public CliTest {};

TEST_F(DemoCommand, WritesInputOutputAndBothPicturesAndPrintsTheSummary) {
    const std::string folder = Path("demo/inner"); // made, parents too
    const TrevoRun    run    = RunTrevo({"demo", folder});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::optional<Audio> input  = ReadAudio(folder + "/input.wav");
    const std::optional<Audio> output = ReadAudio(folder + "/output.wav");
    // Must stop the test here, since the lines below dereference both results.
    ASSERT_TRUE(input && output);
    EXPECT_EQ(input->channels, 2);
    EXPECT_EQ(input->sampleRate, 44100);
    EXPECT_GT(input->Frames(), 5u * 44100u);
    EXPECT_EQ(output->Frames(), input->Frames());
    EXPECT_NE(output->samples, input->samples);
    EXPECT_TRUE(IsPng(folder + "/gain-reduction.png"));
    EXPECT_TRUE(IsPng(folder + "/curve.png"));

    // The setting shows compression plainly: several dB of gain reduction.
    const std::size_t largest = run.out.find("gain reduction  largest ");
    ASSERT_NE(largest, std::string::npos) << run.out;
    // 24 is the length of the label searched for above, its two spaces included, so stod starts at
    // the number and stops at the unit. Change label and length together.
    EXPECT_GT(std::stod(run.out.substr(largest + 24)), 6.0) << run.out;
    EXPECT_NE(run.out.find("duration"), std::string::npos);
}

TEST_F(DemoCommand, RefusesAFolderThatIsAFile) {
    std::FILE* file = std::fopen(Path("taken").c_str(), "w");
    std::fclose(file);
    const TrevoRun run = RunTrevo({"demo", Path("taken")});
    // Status 1, not the 2 that the other tests expect for a wrong command line.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("taken"), std::string::npos) << run.err;
}

} // namespace
} // namespace trevo::testing
