// What `trevo` says when a command line is wrong or a run needs a word of warning: one
// "trevo: error:" line with the reason and the mend, and the exit status a script can act on.
// Each row is a command, its status and the one line it must print.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sndfile.h>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

// Runs a table of command lines through trevo and compares the exit status and standard error with
// what each row expects. Rows are built before a fixture object exists, so they write "{dir}" for
// the folder, and Filled() puts the real path in when the test runs, both in the arguments and in
// the expected line. SetUp() makes the input and the two faulty preset files that rows refer to.
// Two further tests look at the knee: when its note must stay away, and that help examples set it.
constexpr int kExitSuccess  = 0;
// The status for a command line refused as wrong. The rows that expect it leave `only` true, so
// the error must then be the sole line on standard error.
constexpr int kExitBadUsage = 2;

// Lines of standard error.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream       stream(text);
    // getline drops the line end and gives no extra empty line after a final one, so "a\n" counts
    // as one line. The check for exactly one line relies on that; a blank line in between would
    // still be counted.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct Message {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char*              name;
    std::vector<std::string> arguments; // "{dir}" stands for the test's folder
    // Compared exactly, in error rows as well as in rows that succeed with a note.
    int                      exitCode;
    // The line it prints on standard error; a line ending in "..." is matched by its start.
    std::string line;
    // The error line is all there is on standard error (a wrong command line says nothing
    // else); else the line appears once among others.
    bool only = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name with a failure,
// instead of the raw bytes of the struct.
void PrintTo(const Message& message, std::ostream* stream) {
    *stream << message.name;
}

class Messages : public CliTest, public ::testing::WithParamInterface<Message> {
protected:
    // Runs before the table rows and before the TEST_F below as well, so it must not call
    // GetParam().
    void SetUp() override {
        // The override replaces the base's SetUp, so that one has to be called by hand, and before
        // the first file is written.
        CliTest::SetUp();
        // One channel of 16 bits at 44100 Hz: the row StandardOutputByName expects these very
        // properties, "pcm16, mono, 44100 Hz", in its line.
        Audio audio = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 0.2);
        WriteAudio(Path("in.wav"), audio);
        std::ofstream(Path("bogus.txt")) << "# a preset\nRatio=4:1\nBogus=3\n";
        std::ofstream(Path("badvalue.txt")) << "Ratio=4:1\n\nAttack=soon\n";
    }

    // Takes a copy of the text and replaces every "{dir}" in it, as a line may name the folder
    // more than once. FilesWithoutACommand does so in its expected line.
    std::string Filled(std::string text) const {
        // Each search starts again from the front, so the loop ends only because the folder's own
        // path does not contain "{dir}".
        for (std::size_t at = text.find("{dir}"); at != std::string::npos;
             at             = text.find("{dir}")) {
            // 5 is the length of "{dir}".
            text.replace(at, 5, folder_);
        }
        return text;
    }
};

// Compares exactly, unless the expected line ends in "...": then only the part before the dots has
// to match. "x.txt:3: ..." accepts whatever reason follows "x.txt:3: ", and "..." alone would
// accept any line.
bool Matches(const std::string& line, const std::string& expected) {
    const std::string ellipsis = "...";
    // The size check comes first because the sizes are unsigned: for a text shorter than three
    // characters the subtraction would wrap to a huge position and compare() would throw.
    if (expected.size() >= ellipsis.size() &&
        expected.compare(expected.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
        // A line shorter than the expected start is unequal, not an error, because compare()
        // limits the length to what the line has.
        return line.compare(0, expected.size() - ellipsis.size(), expected, 0,
                            expected.size() - ellipsis.size()) == 0;
    }
    return line == expected;
}

// Fills in the folder, runs the command once and checks the status, then the line: as the sole one
// on standard error, or as exactly one match among others.
TEST_P(Messages, SaysOneLineWithTheReasonAndTheMend) {
    const Message&           message = GetParam();
    std::vector<std::string> arguments;
    for (const std::string& argument : message.arguments) {
        arguments.push_back(Filled(argument));
    }
    const TrevoRun run = RunTrevo(arguments);
    EXPECT_EQ(run.exitCode, message.exitCode) << run.err;
    const std::string              expected = Filled(message.line);
    const std::vector<std::string> lines    = Lines(run.err);
    if (message.only) {
        // Stops the test on any other count, since lines[0] does not exist when nothing was
        // printed.
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_TRUE(Matches(lines[0], expected)) << lines[0] << "\nexpected:\n" << expected;
    } else {
        int found = 0;
        for (const std::string& line : lines) {
            found += Matches(line, expected) ? 1 : 0;
        }
        // Exactly one match, so a note that is printed twice fails just like a missing one.
        EXPECT_EQ(found, 1) << run.err << "\nexpected once:\n" << expected;
    }
    // Holds for all rows: the messages name the particular help command themselves, so the general
    // hint must not follow them.
    EXPECT_EQ(run.err.find("Run with --help"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Messages,
    ::testing::Values(
        Message{"JobsZero",
                {"process", "{dir}/in.wav", "-o", "{dir}/out", "-j", "0"},
                kExitBadUsage,
                "trevo: error: --jobs: '0' is not a number of files at once; give a whole "
                "number, 1 or more ('trevo process --help' lists the options)"},
        Message{"JobsNotANumber",
                {"process", "{dir}/in.wav", "-o", "{dir}/out", "-j", "many"},
                kExitBadUsage,
                "trevo: error: --jobs: 'many' is not a number of files at once; give a whole "
                "number, 1 or more ('trevo process --help' lists the options)"},
        Message{"InputRateZero",
                {"process", "{dir}/in.wav", "{dir}/out.wav", "--input-type", "raw", "--input-rate",
                 "0"},
                kExitBadUsage,
                "trevo: error: --input-rate: '0' is not a number of frames a second; give a "
                "whole number, 1 or more ('trevo process --help' lists the options)"},
        Message{"OutputFolderMissingIsMade",
                {"process", "{dir}/in.wav", "-o", "{dir}/made/here"},
                kExitSuccess,
                "trevo: note: made the output folder '{dir}/made/here'",
                false},
        Message{"OutputFolderIsAFile",
                {"process", "{dir}/in.wav", "-o", "{dir}/bogus.txt"},
                kExitBadUsage,
                "trevo: error: '{dir}/bogus.txt' is not a folder; -o names the folder to write "
                "the files into"},
        Message{"PresetMisspelt",
                {"process", "{dir}/in.wav", "{dir}/out.wav", "--preset", "vocals"},
                kExitBadUsage,
                "trevo: error: --preset 'vocals' is neither a preset nor a readable file; did "
                "you mean 'vocal-level'? The presets are: bus-glue, vocal-level, drum-punch, "
                "de-ess, limiter, duck, parallel ('trevo presets' shows them)"},
        Message{"PresetFileUnknownName",
                {"process", "{dir}/in.wav", "{dir}/out.wav", "--preset", "{dir}/bogus.txt"},
                kExitBadUsage,
                "trevo: error: {dir}/bogus.txt:3: unknown parameter 'Bogus'..."},
        Message{"PresetFileWrongValue",
                {"process", "{dir}/in.wav", "{dir}/out.wav", "--preset", "{dir}/badvalue.txt"},
                kExitBadUsage,
                "trevo: error: {dir}/badvalue.txt:3: ..."},
        Message{"FilesWithoutACommand",
                {"{dir}/in.wav", "out.wav"},
                kExitBadUsage,
                "trevo: error: '{dir}/in.wav' is not a command; to process a file: trevo "
                "process {dir}/in.wav out.wav ('trevo --help' lists the commands)"},
        Message{"NoCommand",
                {},
                kExitBadUsage,
                "trevo: error: give a command: process, info, curve, demo, presets, completion "
                "('trevo --help' says what each does)"},
        Message{"MisspeltCommand",
                {"proces", "{dir}/in.wav", "out.wav"},
                kExitBadUsage,
                "trevo: error: unknown command 'proces'; did you mean 'process'? ('trevo "
                "--help' lists the commands)"},
        Message{"UnknownOption",
                {"process", "{dir}/in.wav", "{dir}/out.wav", "--louder"},
                kExitBadUsage,
                "trevo: error: The following argument was not expected: --louder ('trevo "
                "process --help' lists the options)"},
        Message{"OneFileOfUnknownType",
                {"process", "{dir}/in.wav", "{dir}/out.xyz"},
                kExitBadUsage,
                "trevo: error: cannot tell the output format from '{dir}/out.xyz': end its "
                "name in ..."},
        Message{"BatchOfUnknownType",
                {"process", "{dir}/in.wav", "-o", "{dir}/out", "--ext", "xyz"},
                kExitBadUsage,
                "trevo: error: cannot tell the output format from '{dir}/out/in.xyz': end its "
                "name in ..."},
        Message{
            "BatchOfAFormatItsTypeLacks",
            {"process", "{dir}/in.wav", "-o", "{dir}/out", "--ext", "flac", "--format", "float"},
            kExitBadUsage,
            "trevo: error: --format float is not available in .flac files: they hold "
            "pcm8, pcm16, pcm24"},
        Message{"StandardOutputByName",
                {"process", "{dir}/in.wav", "-t", "wav", "-"},
                kExitSuccess,
                "wrote standard output (pcm16, mono, 44100 Hz)",
                false},
        Message{"ThresholdWithTheDefaultKnee",
                {"process", "{dir}/in.wav", "{dir}/out.wav", "--set", "Treshold=-20dB"},
                kExitSuccess,
                "trevo: note: Knee is the machine's default, 104.2 dB wide: compression starts "
                "52.1 dB below the threshold, at -72.1 dBFS; give the knee with --set Knee=6dB "
                "(Knee=0dB for a hard knee)",
                false},
        Message{"RatioWithTheDefaultKneeInCurve",
                {"curve", "--set", "Ratio=4:1", "--from", "-12", "--to", "0", "--step", "6"},
                kExitSuccess,
                "trevo: note: Knee is the machine's default, 104.2 dB wide: compression starts "
                "52.1 dB below the threshold, at -52.1 dBFS; give the knee with --set Knee=6dB "
                "(Knee=0dB for a hard knee)",
                false}),
    [](const ::testing::TestParamInfo<Message>& info) { return info.param.name; });

// A TEST_F on the parameterised fixture: it gets the folder and SetUp() but has no row, so
// GetParam() must not be used. The note must be absent when the knee is set by hand, when a preset
// is used and when -q asks for quiet.
TEST_F(Messages, NoKneeNoteWhenTheKneeIsGivenOrWithQuiet) {
    WriteAudio(Path("in.wav"), TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 0.2));
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"process", Path("in.wav"), Path("out.wav"), "--set", "Treshold=-20dB", "--set",
              "Knee=6dB"},
             {"process", Path("in.wav"), Path("out.wav"), "--preset", "drum-punch"},
             {"-q", "process", Path("in.wav"), Path("out.wav"), "--set", "Treshold=-20dB"}}) {
        const TrevoRun run = RunTrevo(arguments);
        // The runs share out.wav, so the second and third also show that an output file already
        // there is replaced without an error.
        EXPECT_EQ(run.exitCode, kExitSuccess) << run.err;
        // Looks for the start of the note only, so the test holds whatever figures would follow.
        EXPECT_EQ(run.err.find("Knee is the machine's default"), std::string::npos) << run.err;
    }
}

// The examples of the help do what they say: one that sets a threshold or ratio sets the knee
// too, or the machine's default knee (104 dB wide) compresses far below the threshold.
TEST(HelpExamples, EveryThresholdOrRatioComesWithAKnee) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"process", "--help"}, {"curve", "--help"}}) {
        const TrevoRun run = RunTrevo(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        int examples = 0;
        for (const std::string& line : Lines(run.out)) {
            // Example lines are recognised by the program's name followed by a space; other help
            // text is passed over.
            if (line.find("trevo ") == std::string::npos) {
                continue;
            }
            // A preset sets its own knee.
            const bool sets = (line.find("reshold=") != std::string::npos ||
                               line.find("Ratio=") != std::string::npos) &&
                              line.find("--preset") == std::string::npos;
            // "reshold=" is found in both "Treshold=" and "Threshold=", so either spelling in an
            // example counts.
            if (sets) {
                ++examples;
                EXPECT_NE(line.find("Knee="), std::string::npos) << arguments[0] << ": " << line;
            }
        }
        // Without this count the test would pass on a help text that has no such example at all.
        EXPECT_GT(examples, 0) << arguments[0] << "\n" << run.out;
        EXPECT_EQ(run.out.find("resampled to 44100 Hz and back"), std::string::npos) << run.out;
    }
}

} // namespace
} // namespace trevo::testing
