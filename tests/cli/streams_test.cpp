// `trevo process` in pipelines: standard input and output, FIFOs and process substitution,
// with sox and ffmpeg on both ends.
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

// Puts trevo into real shell pipelines and checks that a stream gives the same samples as a file.
// SetUp writes in.wav; Run executes a bash script in the test's folder and collects its status,
// standard output and standard error. The equality tests first process a file straight to a
// reference, then repeat the work through pipes, FIFOs or process substitution and compare the
// samples. Others check what may appear on standard output, how a run ends when its pipe closes or
// its OUT appears midway, and which requests are refused.
constexpr int     kWav16   = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr double  kSeconds = 8.0; // longer than the opening bytes a stream reader keeps
// The blanks at both ends let the string be spliced between other words of a command.
const std::string kSetting =
    " --set Treshold=-30dB --set Ratio=4:1 --set Attack=2ms --set Bypass=Off ";

struct Shell {
    int         status = -1;
    std::string out;
    std::string err;
};

class Streams : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        WriteAudio(Path("in.wav"), TestSignal(kWav16, 2, 44100, kSeconds));
    }

    // Runs `script` in bash in the test's folder, with $T the built trevo.
    Shell Run(const std::string& script) const {
        // script.sh, stdout and stderr end up in the same folder as the audio, so a test that
        // compares Listing() has to expect them.
        std::ofstream(Path("script.sh")) << "cd '" << folder_ << "'\nT='" << TREVO_CLI_PATH << "'\n"
                                         << script << "\n";
        const std::string command = "bash '" + Path("script.sh") + "' > '" + Path("stdout") +
                                    "' 2> '" + Path("stderr") + "'";
        const int code = std::system(command.c_str());
        Shell     shell;
        // A command killed by a signal inside the script does not give -1: bash turns that into
        // 128 plus the signal's number. -1 means that bash itself did not exit normally.
        shell.status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
        shell.out    = ReadBytes(Path("stdout"));
        shell.err    = ReadBytes(Path("stderr"));
        return shell;
    }

    // The samples of `path`, read with libsndfile.
    std::vector<float> Samples(const std::string& name) const {
        const std::optional<Audio> audio = ReadAudio(Path(name));
        return audio ? audio->samples : std::vector<float>{};
    }
};

TEST_F(Streams, ReadsWhatSoxAndFfmpegWriteToAPipeAsTheFileItself) {
    // Float output keeps rounding to 16 bits from hiding a small difference between the two runs.
    ASSERT_EQ(Run("$T process in.wav reference.wav --format float" + kSetting).status, 0);
    const std::vector<float> reference = Samples("reference.wav");
    ASSERT_FALSE(reference.empty());
    for (const std::string& producer : std::vector<std::string>{
             "sox in.wav -t wav -",
             "sox in.wav -t au -",
             "sox in.wav -t flac -",
             "sox in.wav -t aiff -",
             "ffmpeg -loglevel error -i in.wav -f wav -",
             "ffmpeg -loglevel error -i in.wav -f w64 -",
             "ffmpeg -loglevel error -i in.wav -f caf -",
             "ffmpeg -loglevel error -i in.wav -f au -",
             "ffmpeg -loglevel error -i in.wav -f flac -",
             "sox in.wav -t raw - | cat",
         }) {
        // Raw samples carry no header, so rate and channels are given here and must match in.wav.
        const std::string raw = producer.find("raw") != std::string::npos
                                    ? " --input-type raw --input-rate 44100 --input-channels 2"
                                    : "";
        const Shell shell     = Run(producer + " | $T process - out.wav --format float" + kSetting +
                                    raw + "; exit ${PIPESTATUS[-1]}");
        ASSERT_EQ(shell.status, 0) << producer << "\n" << shell.err;
        EXPECT_EQ(Samples("out.wav"), reference) << producer;
    }
}

TEST_F(Streams, AStreamLastsUntilItEndsWhateverItsHeaderSays) {
    ASSERT_EQ(Run("$T process in.wav reference.wav --format float" + kSetting).status, 0);
    // Headers that announce one second of the eight: a WAV's data size, an AU's.
    for (const std::string& producer : std::vector<std::string>{
             "sox in.wav -t wav - | perl -pe 'BEGIN{$/=\\44} s/data..../data\\x10\\xb1\\x02\\x00/ "
             "if $.==1'",
             "sox in.wav -t au - | perl -pe 'BEGIN{$/=\\24} substr($_,8,4)=pack(\"N\",176400) if "
             "$.==1'",
             "$T process in.wav -t wav - --set Bypass=On 2>/dev/null",
         }) {
        // The perl filters read fixed-size records, 44 or 24 bytes, so record 1 is the header and
        // the rest passes unchanged. The bytes 10 b1 02 00, lowest first, are 0x2b110 = 176400;
        // the AU size is the same number packed highest byte first. That is 44100 frames of 2
        // channels of 2 bytes, one second. In the third producer Bypass=On passes the samples
        // through, so that they are compressed once, as in the reference.
        const Shell shell = Run(producer + " | $T process - out.wav --format float" + kSetting +
                                "; exit ${PIPESTATUS[-1]}");
        ASSERT_EQ(shell.status, 0) << producer << "\n" << shell.err;
        EXPECT_EQ(Samples("out.wav"), Samples("reference.wav")) << producer;
    }
}

TEST_F(Streams, AnOggStreamReadsAsTheOggFile) {
    // Ogg is lossy, so file and stream have to share one encoding. The ffmpeg producer copies the
    // encoded audio into a new Ogg stream without decoding it.
    ASSERT_EQ(Run("sox in.wav in.ogg && $T process in.ogg reference.wav" + kSetting).status, 0);
    for (const std::string& producer : std::vector<std::string>{
             "cat in.ogg", "ffmpeg -loglevel error -i in.ogg -c copy -f ogg -"}) {
        const Shell shell =
            Run(producer + " | $T process - out.wav" + kSetting + "; exit ${PIPESTATUS[-1]}");
        ASSERT_EQ(shell.status, 0) << producer << "\n" << shell.err;
        EXPECT_EQ(Samples("out.wav").size(), Samples("reference.wav").size()) << producer;
    }
    // out.wav now comes from the last producer, the repacked stream.
    EXPECT_EQ(Samples("out.wav"), Samples("reference.wav"));
}

TEST_F(Streams, WritesStreamsThatSoxAndFfmpegReadAsTheFile) {
    struct Case {
        const char* type;
        const char* consumer; // reads the stream on its standard input into out.wav
    };
    for (const Case& c : std::vector<Case>{
             {"wav", "sox -t wav - out.wav"},
             {"wav", "ffmpeg -loglevel error -f wav -i - -c:a pcm_s16le out.wav"},
             {"flac", "sox -t flac - out.wav"},
             {"flac", "ffmpeg -loglevel error -f flac -i - -c:a pcm_s16le out.wav"},
             {"au", "sox -t au - out.wav"},
             {"au", "ffmpeg -loglevel error -f au -i - -c:a pcm_s16le out.wav"},
             {"raw", "sox -t raw -r 44100 -c 2 -e signed -b 16 - out.wav"},
         }) {
        const std::string reference = std::string("reference.") + c.type;
        const std::string file =
            std::string(c.type) == "raw" ? "reference.wav" : reference; // raw files have no type
        ASSERT_EQ(Run("$T process in.wav " + file + kSetting).status, 0) << c.type;
        // rm keeps an earlier consumer's file from passing for this one's. The statuses are added
        // so that a failure on either side, say 1 + 0, fails the script.
        const Shell shell =
            Run("rm -f out.wav; $T process in.wav -t " + std::string(c.type) + " -" + kSetting +
                " | " + c.consumer + "; exit $(( ${PIPESTATUS[0]} + ${PIPESTATUS[1]} ))");
        ASSERT_EQ(shell.status, 0) << c.consumer << "\n" << shell.err;
        EXPECT_EQ(Samples("out.wav"), Samples(file)) << c.consumer;
        EXPECT_NE(shell.err.find("parameters:"), std::string::npos) << shell.err;
    }
    // A lossy stream: what ffmpeg decodes lasts as long as the input.
    const Shell ogg = Run("$T process in.wav -t ogg -" + kSetting +
                          " | ffmpeg -loglevel error -f ogg -i - -f s16le -ac 2 - | wc -c");
    // This is the status of wc, the last command; trouble before it shows as a wrong byte count
    // below.
    ASSERT_EQ(ogg.status, 0) << ogg.err;
    // Frames times channels times bytes: 176400 bytes a second, 1411200 for the 8 seconds. The
    // tolerance of 0.01 s is 441 frames.
    constexpr double kBytesPerSecond = 44100 * 2 * 2;
    EXPECT_NEAR(std::atof(ogg.out.c_str()) / kBytesPerSecond, kSeconds, 0.01) << ogg.out;
}

TEST_F(Streams, NothingButTheAudioGoesToStandardOutput) {
    for (const std::string& flags : std::vector<std::string>{"", "-v ", "-q "}) {
        const Shell shell = Run("$T " + flags + "process in.wav -t wav -" + kSetting);
        ASSERT_EQ(shell.status, 0) << shell.err;
        // A stray message on standard output could spoil the header or the length, so the captured
        // bytes are parsed as a file and must hold 8 x 44100 = 352800 frames.
        std::ofstream(Path("stream.wav"), std::ios::binary) << shell.out;
        const std::optional<Audio> audio = ReadAudio(Path("stream.wav"));
        ASSERT_TRUE(audio) << flags;
        EXPECT_EQ(audio->Frames(), static_cast<std::size_t>(kSeconds * 44100)) << flags;
        if (flags != "-q ") {
            EXPECT_NE(shell.err.find("parameters:"), std::string::npos) << shell.err;
            EXPECT_NE(shell.err.find("duration"), std::string::npos) << shell.err;
        } else {
            EXPECT_EQ(shell.err, "");
        }
    }
}

// A float WAV carries no PEAK chunk (it holds the time of writing): the same input streamed a
// second later gives the same bytes.
TEST_F(Streams, AFloatStreamIsTheSameBytesForTheSameInput) {
    const Shell first = Run("$T process in.wav -t wav - --format float" + kSetting);
    ASSERT_EQ(first.status, 0) << first.err;
    // More than a second apart, the two runs cannot share a time stamp counted in whole seconds.
    const Shell second = Run("sleep 1.1; $T process in.wav -t wav - --format float" + kSetting);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(first.out.find("PEAK"), std::string::npos);
    // Compared outside EXPECT_EQ, so a failure does not print megabytes of audio.
    EXPECT_TRUE(first.out == second.out) << "the two streams differ";
}

TEST_F(Streams, FifosProcessSubstitutionAndDevStdinAreStreams) {
    ASSERT_EQ(Run("$T process in.wav reference.wav --format float" + kSetting).status, 0);
    for (const std::string& script : std::vector<std::string>{
             "mkfifo in.fifo; sox in.wav -t flac - > in.fifo & $T process in.fifo out.wav "
             "--format float" +
                 kSetting + "; status=$?; wait; exit $status",
             "$T process <(ffmpeg -loglevel error -i in.wav -f wav -) out.wav --format float" +
                 kSetting,
             "sox in.wav -t au - | $T process /dev/stdin out.wav --format float" + kSetting +
                 "; exit ${PIPESTATUS[-1]}",
             "mkfifo out.fifo; cat out.fifo > out.wav & $T process in.wav out.fifo "
             "-t wav --format float" +
                 kSetting + "; status=$?; wait; exit $status",
         }) {
        // Opening a FIFO blocks until its other end is opened too, hence the background jobs. The
        // FIFO scripts save trevo's status before wait, which would overwrite $?, and wait lets
        // cat finish out.wav before it is read. mkfifo fails on an existing name, so leftovers go
        // first.
        const Shell shell = Run("rm -f out.wav in.fifo out.fifo; " + script);
        ASSERT_EQ(shell.status, 0) << script << "\n" << shell.err;
        EXPECT_EQ(Samples("out.wav"), Samples("reference.wav")) << script;
    }
}

// A FIFO holds the run in the middle: OUT appears after the check before the work.
TEST_F(Streams, NoClobberKeepsAnOutThatAppearsDuringTheRun) {
    // Descriptor 3 holds the FIFO open between head and tail; without it trevo would see the end
    // of its input after the first 200000 bytes. Once a name with trevo- in it is listed, the
    // temporary file exists and the first check for OUT is over, and out.wav is created then. tail
    // -c +200001 starts at the byte after head's last, so the input arrives whole, and closing
    // descriptor 3 ends it. wait returns trevo's status.
    const Shell shell = Run("mkfifo in.fifo\n"
                            "$T process in.fifo out.wav -n" +
                            kSetting +
                            "& run=$!\n"
                            "exec 3> in.fifo\n"
                            "head -c 200000 in.wav >&3\n"
                            "until ls -A | grep -q trevo-; do sleep 0.01; done\n"
                            "echo mine > out.wav\n"
                            "tail -c +200001 in.wav >&3\n"
                            "exec 3>&-\n"
                            "wait $run");
    EXPECT_EQ(shell.status, 1) << shell.err;
    EXPECT_NE(shell.err.find("appeared during the run; not replaced"), std::string::npos)
        << shell.err;
    EXPECT_EQ(ReadBytes(Path("out.wav")), "mine\n");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.fifo", "in.wav", "out.wav", "script.sh",
                                                   "stderr", "stdout"}));
}

TEST_F(Streams, AudioIsNotWrittenToATerminal) {
    // `script` gives the run a terminal as its standard output (and error).
    const Shell shell = Run("script -qec \"$T process in.wav -t wav -\" /dev/null");
    // -e makes `script` return the status of the command it ran. The terminal merges both streams,
    // so the message is looked for in out.
    EXPECT_EQ(shell.status, 1) << shell.out;
    EXPECT_NE(shell.out.find("standard output is a terminal"), std::string::npos) << shell.out;
    EXPECT_EQ(shell.out.find("RIFF"), std::string::npos);
}

TEST_F(Streams, AClosedPipeEndsTheRunAtOnceByItsSignal) {
    // An ignored SIGPIPE is inherited by child processes, so the second run starts with the signal
    // ignored and must still die of it.
    for (const std::string& start : std::vector<std::string>{"", "trap '' PIPE; "}) {
        // head leaves after 1000 bytes of a stream of about 1.4 MB, far more than a pipe holds by
        // default, so trevo comes to write into a closed pipe.
        const Shell shell = Run(start + "$T process in.wav -t wav -" + kSetting +
                                " | head -c 1000 > /dev/null; exit ${PIPESTATUS[0]}");
        // bash reports death by a signal as 128 plus its number, here 128 + 13 = 141 on Linux.
        EXPECT_EQ(shell.status, 128 + SIGPIPE) << start << shell.err;
        EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav", "script.sh", "stderr", "stdout"}));
    }
}

TEST_F(Streams, StreamsThatCannotWorkAreRefusedWithTheReason) {
    std::ofstream(Path("noise.bin")) << std::string(5000, 'x');
    struct Case {
        std::string script;
        // 2 in the cases that the command line alone decides, 1 where the stream has to be read
        // first.
        int         status;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"$T process in.wav -", 2, "give its type with -t EXT"},
             {"$T process in.wav -t aiff -", 2, ".aiff cannot be written as a stream"},
             {"$T process - out.wav < /dev/null", 1, "the stream is empty"},
             {"cat noise.bin | $T process - out.wav", 1, "cannot read standard input"},
             {"cat in.wav | $T process - out.wav --input-type raw", 2, "--input-rate"},
             {"cat in.wav | $T process - out.wav --input-type flac", 1, "is not a .flac stream"},
             {"cat in.wav | $T process - out.wav --preroll 100", 2, "--preroll"},
             {"cat in.wav | $T process - out.wav --plot out.png", 2, "--plot"},
             {"$T process in.wav out.wav --input-rate 8000", 2, "describe a stream"},
             {"$T process - - -o .", 2, "standard input"},
         }) {
        const Shell shell = Run(c.script);
        EXPECT_EQ(shell.status, c.status) << c.script << "\n" << shell.err;
        EXPECT_NE(shell.err.find(c.message), std::string::npos) << c.script << "\n" << shell.err;
        EXPECT_FALSE(Exists(Path("out.wav"))) << c.script;
    }
}

} // namespace
} // namespace trevo::testing
