// What a shell user meets: --version, -q and -v, --no-clobber, bash completion and the man page.
#include <sndfile.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

// Runs the built trevo as a shell user does and checks what it prints, what it returns and which
// files it writes. Tests of the program alone call RunTrevo and read its exit code and captured
// streams; those that need a shell go through Bash, and Complete builds on Bash to ask a
// completion script for words. Words that completion offers are also handed back to the program,
// which ties the script to what the program accepts.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

class ShellErgonomics : public CliTest {
protected:
    // Runs a command line in bash; its standard output, and the exit status in `status`.
    std::string Bash(const std::string& script, int* status = nullptr) const {
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before bash opens it. A later call overwrites it.
        std::ofstream(Path("script.sh")) << script;
        // Errors are folded into the returned text, so a failed install explains itself in the log
        // and a completion script that complains no longer matches the expected words.
        FILE*       pipe = popen(("bash " + Path("script.sh") + " 2>&1").c_str(), "r");
        std::string out;
        char        buffer[4096];
        // A null pipe skips the loop and gives empty text; otherwise it ends when fread returns 0.
        for (std::size_t got; pipe && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, got);
        }
        // pclose waits for bash, so it has to follow the read to the end. The -1 of a failed popen
        // does not count as a normal exit on Linux, so the caller then gets a status of -1.
        const int code = pipe ? pclose(pipe) : -1;
        if (status != nullptr) {
            *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
        }
        return out;
    }

    // The words bash completion offers for `line` (the cursor at its end) with `script`.
    std::string Complete(const std::string& script, const std::string& line) const {
        // Sets by hand the variables that bash fills before it calls a completion function, then
        // calls _trevo and prints its COMPREPLY. For `trevo pr` the words are trevo and pr, and
        // COMP_CWORD is 1. read drops a trailing blank, so a line that ends in one gets an empty
        // last word: `trevo process --ext ` has four words with the cursor in word 3. `line`
        // stands in single quotes and must not contain one. No match gives a lone newline, because
        // printf still runs its format once.
        return Bash("source /usr/share/bash-completion/bash_completion\n"
                    "source '" +
                    script +
                    "'\n"
                    "cd '" +
                    folder_ +
                    "'\n"
                    "COMP_LINE='" +
                    line +
                    "'; COMP_POINT=${#COMP_LINE}\n"
                    "read -ra COMP_WORDS <<< \"$COMP_LINE\"\n"
                    "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
                    "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                    "_trevo; printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n");
    }
};

TEST_F(ShellErgonomics, VersionNamesTheToolAndTheMachineLibraryBuild) {
    const TrevoRun run = RunTrevo({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("trevo " TREVO_VERSION "\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("machine library: " TREVO_MACHINE_PATH "\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("build id [0-9a-f]{40}\n?$"))) << run.out;

    // Nothing was written at this path: asking for the version has to succeed even when the
    // library cannot be loaded.
    const TrevoRun other = RunTrevo({"--machine", Path("none.so"), "--version"});
    EXPECT_EQ(other.exitCode, 0);
    EXPECT_NE(other.out.find("machine library: none loaded"), std::string::npos) << other.out;
}

TEST_F(ShellErgonomics, QuietPrintsOnlyErrors) {
    // At 48000 Hz the run has to resample, so there is a note for -q to hold back.
    WriteAudio(Path("in.wav"), TestSignal(kWav16, 2, 48000, 0.5));
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-q", "process", Path("in.wav"), Path("out.wav")},
             {"process", Path("in.wav"), Path("out2.wav"), "--quiet", "--set", "Ratio=4:1"}}) {
        const TrevoRun run = RunTrevo(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, ""); // not even the note on resampling
    }
    EXPECT_TRUE(ReadAudio(Path("out.wav")));
    const TrevoRun failed = RunTrevo({"-q", "process", Path("missing.wav"), Path("out3.wav")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err.rfind("trevo: error: ", 0), 0u) << failed.err;
}

TEST_F(ShellErgonomics, VerboseNamesTheLibraryTheFormatsAndTheResampler) {
    WriteAudio(Path("in.wav"), TestSignal(kWav16, 2, 48000, 0.5));
    const TrevoRun run = RunTrevo({"-v", "process", Path("in.wav"), Path("out.flac")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Half a second at 48000 Hz makes the 24000 frames expected here.
    for (const std::string& detail :
         {std::string("machine library: ") + TREVO_MACHINE_PATH,
          std::string("input: WAV (Microsoft), pcm16, stereo, 48000 Hz, 24000 frames"),
          std::string("output: FLAC"), std::string("resampler: libsoxr-"),
          std::string("48000 Hz to 44100 Hz and back")}) {
        EXPECT_NE(run.err.find(detail), std::string::npos) << detail << "\n" << run.err;
    }
    const TrevoRun plain = RunTrevo({"process", Path("in.wav"), Path("out2.flac")});
    EXPECT_EQ(plain.err.find("resampler: "), std::string::npos) << plain.err;
}

TEST_F(ShellErgonomics, NoClobberLeavesAnExistingOutputAlone) {
    WriteAudio(Path("in.wav"), TestSignal(kWav16, 1, 44100, 0.2));
    // Text instead of audio: if a run touched the file, the byte comparison below would show it.
    std::ofstream(Path("taken.wav")) << "mine";
    for (const char* flag : {"-n", "--no-clobber"}) {
        const TrevoRun run = RunTrevo({"process", Path("in.wav"), Path("taken.wav"), flag});
        EXPECT_EQ(run.exitCode, 1) << flag;
        EXPECT_NE(run.err.find("exists; not replaced"), std::string::npos) << run.err;
        EXPECT_EQ(ReadBytes(Path("taken.wav")), "mine");
    }
    EXPECT_EQ(RunTrevo({"process", Path("in.wav"), Path("free.wav"), "-n"}).exitCode, 0);
    EXPECT_TRUE(ReadAudio(Path("free.wav")));
}

TEST_F(ShellErgonomics, BashCompletesCommandsOptionsParametersAndPresets) {
    std::ofstream(Path("take.wav")) << "";
    struct Case {
        std::string line;
        std::string words; // sorted, one a line
    };
    for (const Case& c : std::vector<Case>{
             {"trevo pr", "presets\nprocess\n"},
             {"trevo process --pre", "--preroll\n--preset\n"},
             {"trevo process --no-c", "--no-clobber\n"},
             {"trevo process --set Ra", "Ratio=\n"},
             {"trevo process --set Bypass=O", "Bypass=Off\nBypass=On\n"},
             {"trevo process -s F-Type=12dB-b", "F-Type=12dB-bp\n"},
             {"trevo curve --preset de", "de-ess\n"},
             {"trevo process --format pcm1", "pcm16\n"},
             {"trevo process -t f", "flac\n"},
             {"trevo process --input-type ra", "raw\n"},
             {"trevo curve --signal s", "sine\nsteady\n"},
             {"trevo process ta", "take.wav\n"},
             {"trevo --ver", "--verbose\n--version\n"},
         }) {
        // Whole lists are compared, so a surplus word fails as well as a missing one: `--no-c`
        // must give --no-clobber and nothing else.
        EXPECT_EQ(Complete(TREVO_COMPLETION_PATH, c.line), c.words) << c.line;
    }
}

// The types the completion offers come from the writer's own table: each one writes a file,
// and a stream type streams.
TEST_F(ShellErgonomics, CompletedTypesAreTheOnesTrevoWrites) {
    WriteAudio(Path("in.wav"), TestSignal(kWav16, 1, 44100, 0.2));
    std::istringstream types(Complete(TREVO_COMPLETION_PATH, "trevo process --ext "));
    int                offered = 0;
    for (std::string type; std::getline(types, type); ++offered) {
        const TrevoRun run =
            RunTrevo({"process", Path("in.wav"), Path("out." + type), "--set", "Knee=6dB"});
        EXPECT_EQ(run.exitCode, 0) << type << ": " << run.err;
    }
    // Pins the length of the list, because a type that drops out of the completion would not fail
    // in the loop above. Adding a type means changing this number.
    EXPECT_EQ(offered, 10);
    std::istringstream streams(Complete(TREVO_COMPLETION_PATH, "trevo process -t "));
    for (std::string type; std::getline(streams, type);) {
        if (type == "raw") {
            continue; // headerless: nothing to read back
        }
        const TrevoRun run = RunTrevo({"process", Path("in.wav"), "-t", type, "-"});
        EXPECT_EQ(run.exitCode, 0) << type << ": " << run.err;
        EXPECT_FALSE(run.out.empty()) << type;
    }
}

TEST_F(ShellErgonomics, CompletedParameterWordsAreAcceptedAsTheyStand) {
    WriteAudio(Path("in.wav"), TestSignal(kWav16, 1, 44100, 0.2));
    // The value is one shell word with a hyphen, 12dB-notch, while the printed parameters show it
    // with a blank, 12dB notch.
    const TrevoRun run = RunTrevo({"process", Path("in.wav"), Path("out.wav"), "--set",
                                   "F-Type=12dB-notch", "--set", "Bypass=Off"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("12dB notch"), std::string::npos) << run.out;
}

TEST_F(ShellErgonomics, InstallPutsTheCompletionAndTheManPageInPlace) {
    const std::string prefix = Path("prefix");
    int               status = -1;
    const std::string log =
        Bash("'" CMAKE_COMMAND "' --install '" PROJECT_BINARY_DIR "' --prefix '" + prefix + "'\n",
             &status);
    // The checks below read the installed files, so without them the test stops here and shows the
    // log.
    ASSERT_EQ(status, 0) << log;
    const std::string completion = prefix + "/share/bash-completion/completions/trevo";
    const std::string manPage    = prefix + "/share/man/man1/trevo.1";
    EXPECT_EQ(ReadBytes(completion), ReadBytes(TREVO_COMPLETION_PATH));
    EXPECT_EQ(Complete(completion, "trevo process --preset lim"), "limiter\n");

    const std::string page = ReadBytes(manPage);
    for (const char* command : {"process", "info", "curve", "demo", "presets", "completion"}) {
        EXPECT_NE(page.find(".SS \"trevo " + std::string(command) + "\""), std::string::npos)
            << command;
    }
    // A fixed width keeps line breaks independent of the terminal, so the phrases searched for
    // below are not split differently from one terminal to the next.
    const std::string shown = Bash("MANWIDTH=100 man -l '" + manPage + "'\n", &status);
    EXPECT_EQ(status, 0) << shown;
    for (const char* text : {"trevo - side-chain compressor", "--preset NAME|FILE", "--no-clobber",
                             "Run 'trevo COMMAND --help'"}) {
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    }
    Bash("rm -rf '" + prefix + "'\n");
}

} // namespace
} // namespace trevo::testing
