// `trevo process IN... -o DIR`: many files at once, each as a single run would write it.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

// A libsndfile format is a container OR-ed with a sample encoding. The extension of each input has
// to agree with its container, because the outputs keep the input's name.
constexpr int kWav16    = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kFlac24   = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;

// Process() appends these to each run it starts, so a batch and the single run it is compared with
// differ only in what the test itself passes.
const std::vector<std::string> kSetting = {"--set", "Treshold=-30dB", "--set", "Ratio=4:1",
                                           "--set", "Attack=2ms",     "--set", "Bypass=Off"};

// Fixture that runs the tool through Process() and then looks at what is on disk. Most tests build
// inputs under the test's own paths, run one batch, and compare its outputs byte for byte with
// single runs of the same inputs, or compare a folder's exact listing with the names expected
// there.
class BatchProcess : public CliTest {
protected:
    // Makes one level only, so a parent folder has to be made first, and a name that already
    // exists fails. ASSERT leaves just this helper: the test records the failure but carries on.
    void MakeFolder(const std::string& name) { ASSERT_EQ(mkdir(Path(name).c_str(), 0755), 0); }

    // Lists hidden names too (-A), without "." and "..", so a temporary file left behind shows up
    // in the comparisons. Names keep the order in which ls prints them, and the tests compare
    // whole vectors, so order matters.
    std::vector<std::string> FolderListing(const std::string& name) const {
        std::vector<std::string> names;
        const std::string        listing = Bash("ls -A '" + Path(name) + "'");
        // Relies on ls ending each name with a newline. For "a\nb\n" the first pass finds end 1,
        // keeps "a" and moves to 2; the second finds end 3, keeps "b" and moves to 4, the size,
        // which stops the loop. An empty listing gives no names.
        for (std::size_t at = 0; at < listing.size();) {
            const std::size_t end = listing.find('\n', at);
            names.push_back(listing.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }

    // Collects standard output only, and the exit status is not passed on. An empty string
    // therefore means that nothing was printed, or that the pipe could not be opened.
    std::string Bash(const std::string& command) const {
        FILE*       pipe = popen(command.c_str(), "r");
        std::string out;
        char        buffer[4096];
        for (std::size_t got; pipe && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, got);
        }
        if (pipe) {
            pclose(pipe);
        }
        return out;
    }

    // Takes the arguments by value because it edits them: the subcommand goes in front and the
    // shared settings at the end. Callers pass only inputs, outputs and the options under test.
    TrevoRun Process(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), "process");
        arguments.insert(arguments.end(), kSetting.begin(), kSetting.end());
        return RunTrevo(arguments);
    }
};

TEST_F(BatchProcess, TwentyFilesFourAtATimeEqualTwentySingleRunsBitForBit) {
    MakeFolder("in");
    MakeFolder("batch");
    MakeFolder("single");
    struct Kind {
        int         format, channels, rate;
        const char* extension;
    };
    const std::vector<Kind>  kinds = {{kWav16, 2, 44100, "wav"},
                                      {kWavFloat, 1, 44100, "wav"},
                                      {kWav16, 2, 48000, "wav"},
                                      {kFlac24, 1, 96000, "flac"}};
    std::vector<std::string> inputs;
    for (int i = 0; i < 20; ++i) {
        // Cycles through the four kinds, five files of each: take3, take7, take11, take15 and
        // take19 are the FLAC ones. Neighbouring jobs thus differ in rate, channels and encoding,
        // so state leaking from one file to the next would change bytes.
        const Kind&       kind = kinds[static_cast<std::size_t>(i) % kinds.size()];
        const std::string name = "take" + std::to_string(i) + "." + kind.extension;
        // The last argument grows from 0.3 to 1.25 over the twenty files, so no two inputs are
        // made alike.
        WriteAudio(Path("in/" + name),
                   TestSignal(kind.format, kind.channels, kind.rate, 0.3 + 0.05 * i));
        inputs.push_back(Path("in/" + name));
    }
    std::vector<std::string> arguments = inputs;
    // The preroll must match the one given to the single runs below, or the bytes could differ for
    // a reason unrelated to batching.
    arguments.insert(arguments.end(), {"-o", Path("batch"), "-j", "4", "--preroll", "50"});
    const TrevoRun batch = Process(arguments);
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    for (const std::string& input : inputs) {
        const std::string name = input.substr(input.rfind('/') + 1);
        const TrevoRun    single =
            Process({input, Path("single/" + name), "--preroll", "50", "--no-progress"});
        ASSERT_EQ(single.exitCode, 0) << single.err;
        const std::string written = ReadBytes(Path("batch/" + name));
        // Two empty strings would compare equal, so the comparison below proves something only
        // once this holds.
        EXPECT_FALSE(written.empty()) << name;
        EXPECT_EQ(written, ReadBytes(Path("single/" + name))) << name;
        EXPECT_NE(batch.out.find(input), std::string::npos) << name << " is not in the table";
    }
    // An exact count also rules out extra files, hidden temporary ones included.
    EXPECT_EQ(FolderListing("batch").size(), 20u);
    EXPECT_NE(batch.out.find("peak in"), std::string::npos) << batch.out;
}

// Files long enough for a single run to put its stages on threads: in a batch that keeps its
// workers busy each runs on its worker's thread, in one of fewer files than jobs on threads of
// its own; either way as a single run writes it.
TEST_F(BatchProcess, LongFilesOnTheWorkersThreadsEqualSingleRunsBitForBit) {
    MakeFolder("in");
    MakeFolder("single");
    struct Kind {
        int format, channels, rate;
    };
    // Three kinds for four files: long3 wraps round to the kind of long0.
    const std::vector<Kind> kinds = {{kWav16, 2, 44100}, {kWavFloat, 1, 44100}, {kWav16, 2, 48000}};
    std::vector<std::string> inputs;
    for (int i = 0; i < 4; ++i) {
        const Kind&       kind = kinds[static_cast<std::size_t>(i) % kinds.size()];
        const std::string name = "long" + std::to_string(i) + ".wav";
        WriteAudio(Path("in/" + name), TestSignal(kind.format, kind.channels, kind.rate, 6.0));
        inputs.push_back(Path("in/" + name));
    }
    // The reference outputs are made once, before either batch, and both batches are compared with
    // them.
    for (const std::string& input : inputs) {
        const std::string name   = input.substr(input.rfind('/') + 1);
        const TrevoRun    single = Process({input, Path("single/" + name), "--no-progress"});
        ASSERT_EQ(single.exitCode, 0) << single.err;
    }
    struct Batch {
        const char* folder;
        const char* jobs;
        std::size_t files;
    };
    // "busy" gives two jobs four files, so work is still waiting when a worker finishes. "spare"
    // gives eight jobs the first three files only, leaving long3 out.
    for (const Batch& batch : {Batch{"busy", "2", 4}, Batch{"spare", "8", 3}}) {
        SCOPED_TRACE(batch.folder);
        MakeFolder(batch.folder);
        std::vector<std::string> arguments(inputs.begin(),
                                           inputs.begin() + static_cast<long>(batch.files));
        arguments.insert(arguments.end(), {"-o", Path(batch.folder), "-j", batch.jobs});
        const TrevoRun run = Process(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (std::size_t i = 0; i < batch.files; ++i) {
            const std::string name    = inputs[i].substr(inputs[i].rfind('/') + 1);
            const std::string written = ReadBytes(Path(std::string(batch.folder) + "/" + name));
            // A floor on the size, so that a batch and a single run that both stopped early cannot
            // pass by being equally short.
            EXPECT_GT(written.size(), 100000u) << name;
            EXPECT_EQ(written, ReadBytes(Path("single/" + name))) << name;
        }
    }
}

TEST_F(BatchProcess, AFailingFileFailsAloneAndEveryOtherIsWrittenWhole) {
    MakeFolder("out");
    WriteAudio(Path("first.wav"), TestSignal(kWav16, 2, 44100, 0.5));
    WriteAudio(Path("last.wav"), TestSignal(kWav16, 1, 44100, 0.5));
    // Starts with the RIFF magic but holds plain text after it, so the first four bytes alone do
    // not give it away.
    std::ofstream(Path("broken.wav")) << "RIFF this is no audio at all";
    const TrevoRun run = Process(
        {Path("first.wav"), Path("broken.wav"), Path("last.wav"), "-o", Path("out"), "-j", "2"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("broken.wav"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("failed: "), std::string::npos) << run.out;
    // Neither broken.wav nor a hidden temporary file may appear here. The single runs below write
    // beside the inputs, not into this folder.
    EXPECT_EQ(FolderListing("out"), (std::vector<std::string>{"first.wav", "last.wav"}));
    for (const char* name : {"first.wav", "last.wav"}) {
        ASSERT_EQ(Process({Path(name), Path(std::string("single-") + name)}).exitCode, 0);
        EXPECT_EQ(ReadBytes(Path(std::string("out/") + name)),
                  ReadBytes(Path(std::string("single-") + name)))
            << name;
    }
}

TEST_F(BatchProcess, NoClobberKeepsTheOutputsThatExistAndWritesTheRest) {
    MakeFolder("out");
    WriteAudio(Path("a.wav"), TestSignal(kWav16, 1, 44100, 0.3));
    WriteAudio(Path("b.wav"), TestSignal(kWav16, 1, 44100, 0.3));
    // Text rather than audio, so any rewrite of this output would change it.
    std::ofstream(Path("out/a.wav")) << "mine";
    const TrevoRun run = Process({Path("a.wav"), Path("b.wav"), "-o", Path("out"), "-n"});
    // An output kept because of -n still makes the batch end with status 1, although b.wav is
    // written.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(ReadBytes(Path("out/a.wav")), "mine");
    EXPECT_TRUE(ReadAudio(Path("out/b.wav")));
    // The table in the order of the line.
    EXPECT_LT(run.out.find("not replaced"), run.out.find("wrote")) << run.out;
}

// Temporary files that runs which ended before finishing left for the batch's OUTs are removed
// before its files run, as a single run removes its own: beside each OUT, or beside its link's
// target in another folder; never one that a live run holds, an empty one that a run may be
// about to lock, or one of an OUT that is not the batch's.
TEST_F(BatchProcess, RemovesTheTemporaryFilesOfKilledRunsForItsOutputsAndNoOthers) {
    MakeFolder("out");
    MakeFolder("elsewhere");
    WriteAudio(Path("a.wav"), TestSignal(kWav16, 1, 44100, 0.3));
    WriteAudio(Path("b.wav"), TestSignal(kWav16, 1, 44100, 0.3));
    WriteAudio(Path("c.wav"), TestSignal(kWav16, 1, 44100, 0.3));
    // The target is relative to the link's own folder, so it means elsewhere/b.wav, which does not
    // exist until the batch writes it.
    ASSERT_EQ(symlink("../elsewhere/b.wav", Path("out/b.wav").c_str()), 0);
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the tool starts.
    const auto leave = [this](const std::string& name, const std::string& text) {
        std::ofstream(Path(name)) << text;
    };
    // The part after "trevo-" is six characters long in each of these names, as in the tool's own
    // temporary names. Keep that length when adding a case.
    leave("out/.a.wav.trevo-Killed", "samples of a killed run");
    leave("out/.a.wav.trevo-Begun0", "");
    leave("out/.c.wav.trevo-Living", "samples of a live run");
    leave("out/.other.wav.trevo-Killed", "another OUT's");
    leave("elsewhere/.b.wav.trevo-Killed", "samples of a killed run");
    const int live = open(Path("out/.c.wav.trevo-Living").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    // The lock stands in for a live run. It belongs to this open descriptor, so the descriptor
    // must stay open until the batch has ended.
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    const TrevoRun run =
        Process({Path("a.wav"), Path("b.wav"), Path("c.wav"), "-o", Path("out"), "-j", "2"});
    close(live);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The second path is spelled through the link, its folder followed by its relative target,
    // because the message is matched as exact text.
    for (const char* removed :
         {"out/.a.wav.trevo-Killed", "out/../elsewhere/.b.wav.trevo-Killed"}) {
        EXPECT_NE(run.err.find(std::string("removed '") + Path(removed) +
                               "', the temporary file of a run that ended before finishing"),
                  std::string::npos)
            << removed << "\n"
            << run.err;
    }
    EXPECT_EQ(FolderListing("out"),
              (std::vector<std::string>{".a.wav.trevo-Begun0", ".c.wav.trevo-Living",
                                        ".other.wav.trevo-Killed", "a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(FolderListing("elsewhere"), (std::vector<std::string>{"b.wav"}));
    for (const char* written : {"out/a.wav", "elsewhere/b.wav", "out/c.wav"}) {
        EXPECT_TRUE(ReadAudio(Path(written))) << written;
    }
}

TEST_F(BatchProcess, SuffixAndExtensionNameTheOutputs) {
    MakeFolder("out");
    WriteAudio(Path("a.wav"), TestSignal(kWav16, 2, 44100, 0.3));
    // Two dots in the name: only the last extension is replaced, giving "b.take" + "-comp" +
    // ".flac".
    WriteAudio(Path("b.take.wav"), TestSignal(kWav16, 1, 44100, 0.3));
    const TrevoRun run = Process({Path("a.wav"), Path("b.take.wav"), "--output-dir",
                                  Path("out") + "/", "--suffix", "-comp", "--ext", "flac"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FolderListing("out"), (std::vector<std::string>{"a-comp.flac", "b.take-comp.flac"}));
    const std::optional<Audio> flac = ReadAudio(Path("out/a-comp.flac"));
    ASSERT_TRUE(flac);
    // The mask drops the sample encoding and keeps the container, showing that --ext changed the
    // file's real type and not just its name.
    EXPECT_EQ(flac->format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
}

TEST_F(BatchProcess, OutputsThatWouldCollideOrOverwriteAnInputAreRefusedBeforeAnyWork) {
    MakeFolder("one");
    MakeFolder("two");
    MakeFolder("out");
    WriteAudio(Path("one/x.wav"), TestSignal(kWav16, 1, 44100, 0.3));
    WriteAudio(Path("two/x.wav"), TestSignal(kWav16, 1, 44100, 0.3));
    WriteAudio(Path("two/y.wav"), TestSignal(kWav16, 1, 44100, 0.3));
    struct Case {
        std::vector<std::string> arguments;
        std::string              message;
    };
    // In the first case two/y.wav is harmless and comes first, so it would already be in the
    // folder if work began before all names were checked; the two x.wav inputs then both map to
    // out/x.wav. The second maps an input onto itself. The third gives three paths and no folder.
    for (const Case& c : std::vector<Case>{
             {{Path("two/y.wav"), Path("one/x.wav"), Path("two/x.wav"), "-o", Path("out")},
              "would both write"},
             {{Path("two/y.wav"), "-o", Path("two")}, "which is the input"},
             {{Path("one/x.wav"), Path("two/x.wav"), Path("out/z.wav")}, "--output-dir"},
         }) {
        const TrevoRun run = Process(c.arguments);
        // Status 2 marks a refused command line, unlike the 1 of a batch in which a file failed.
        EXPECT_EQ(run.exitCode, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(FolderListing("out").empty()) << c.message;
    }
    // A missing output folder is made, as `python3 -m trevo.batch` makes it.
    EXPECT_EQ(Process({Path("one/x.wav"), "-o", Path("missing")}).exitCode, 0);
    EXPECT_TRUE(Exists(Path("missing/x.wav")));
}

} // namespace
} // namespace trevo::testing
