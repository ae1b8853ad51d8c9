// How `trevo process` replaces an OUT that is already there: its permission bits stay, a
// symbolic link is written through to its target, a read-only file needs --force, and names up
// to the system's longest work whatever the temporary file's name adds.
#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

constexpr int  kWav16     = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr char kEarlier[] = "an earlier result\n";
constexpr long kNameMax   = 255; // bytes in one file name on Linux file systems

class ReplacingOut : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        WriteAudio(Path("in.wav"), TestSignal(kWav16, 2, 44100, 0.5));
    }

    TrevoRun Process(const std::string& out, const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = {"process", Path("in.wav"), out, "--no-progress"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return RunTrevo(arguments);
    }

    static mode_t ModeOf(const std::string& path) {
        struct stat status {};
        return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    static bool IsLink(const std::string& path) {
        struct stat status {};
        return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    }

    static void WriteText(const std::string& path, const std::string& text) {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    // A result that libsndfile reads with the input's length, not the earlier text.
    static void ExpectResult(const std::string& path) {
        const std::optional<Audio> audio = ReadAudio(path);
        ASSERT_TRUE(audio.has_value()) << path << " is not the new result";
        EXPECT_EQ(audio->Frames(), 22050u);
    }

    // No temporary file in `folder`.
    static void ExpectNoLeftovers(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            EXPECT_EQ(name.find(".trevo-"), std::string::npos) << "left behind: " << name;
        }
    }
};

TEST_F(ReplacingOut, KeepsThePermissionBitsOfTheFileItReplaces) {
    for (mode_t mode : {0600, 0640, 0664, 0755}) {
        const std::string out = Path("out-" + std::to_string(mode) + ".wav");
        WriteText(out, kEarlier);
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        const TrevoRun run = Process(out);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ExpectResult(out);
        EXPECT_EQ(ModeOf(out), mode) << std::oct << "mode " << mode;
    }
}

// A run that ended before finishing (killed, its machine lost) leaves its temporary file; the
// next run of the same OUT removes it and says so, but never one that a live run holds (a run
// keeps a lock on its own), nor an empty one that a run may be about to lock.
TEST_F(ReplacingOut, TheNextRunRemovesAKilledRunsTemporaryFileAndNoLiveOnes) {
    WriteText(Path(".out.wav.trevo-Killed"), "samples of a killed run");
    WriteText(Path(".out.wav.trevo-Living"), "samples of a live run");
    WriteText(Path(".out.wav.trevo-Begun0"), "");
    WriteText(Path(".other.wav.trevo-Killed"), "another OUT's");
    const int live = open(Path(".out.wav.trevo-Living").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    const TrevoRun run = Process(Path("out.wav"));
    close(live);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("trevo: note: removed '" + Path(".out.wav.trevo-Killed") +
                           "', the temporary file of a run that ended before finishing"),
              std::string::npos)
        << run.err;
    ExpectResult(Path("out.wav"));
    EXPECT_EQ(Listing(),
              (std::vector<std::string>{".other.wav.trevo-Killed", ".out.wav.trevo-Begun0",
                                        ".out.wav.trevo-Living", "in.wav", "out.wav"}));
}

TEST_F(ReplacingOut, ANewFileGetsTheUsualPermissions) {
    const mode_t   mask = umask(027);
    const TrevoRun run  = Process(Path("new.wav"));
    umask(mask);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ModeOf(Path("new.wav")), 0640u);
}

// Links: to a file in another folder (absolute and relative), a chain of two, and one whose
// target does not exist yet. The link stays a link; the target gets the result; no folder is
// left with a temporary file.
struct LinkCase {
    const char* name;
    bool        relative;
    bool        chained;
    bool        targetExists;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplacingLinkedOut : public ReplacingOut, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ReplacingLinkedOut, WritesThroughTheLinkToItsTarget) {
    const LinkCase&   c    = GetParam();
    const std::string away = Path("elsewhere");
    ASSERT_EQ(mkdir(away.c_str(), 0755), 0);
    const std::string target = away + "/real.wav";
    if (c.targetExists) {
        WriteText(target, kEarlier);
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    }
    const std::string link = Path("out.wav");
    ASSERT_EQ(symlink(c.relative ? "elsewhere/real.wav" : target.c_str(), link.c_str()), 0);
    std::string out = link;
    if (c.chained) {
        out = Path("again.wav");
        ASSERT_EQ(symlink("out.wav", out.c_str()), 0);
    }

    const TrevoRun run = Process(out);

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(IsLink(link));
    EXPECT_TRUE(!c.chained || IsLink(out));
    ExpectResult(target);
    EXPECT_EQ(ModeOf(target), c.targetExists ? 0640u : ModeOf(Path("in.wav")) & 0666u);
    ExpectNoLeftovers(Listing());
    DIR* folder = opendir(away.c_str());
    ASSERT_NE(folder, nullptr);
    std::vector<std::string> inside;
    while (dirent* entry = readdir(folder)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
            inside.push_back(entry->d_name);
        }
    }
    closedir(folder);
    EXPECT_EQ(inside, std::vector<std::string>{"real.wav"});
    unlink(target.c_str());
}

const LinkCase kLinkCases[] = {
    {"Absolute", false, false, true},
    {"Relative", true, false, true},
    {"ChainOfTwo", true, true, true},
    {"ToAFileNotThereYet", false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Links, ReplacingLinkedOut, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ReplacingOut, AReadOnlyOutIsRefusedBeforeAnyWorkAndReplacedWithForce) {
    const std::string out = Path("out.wav");
    WriteText(out, kEarlier);
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);

    const TrevoRun refused = Process(out);
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("read-only"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out.find("Treshold"), std::string::npos)
        << "refused after the parameters were printed, so after the work began:\n"
        << refused.out;
    EXPECT_EQ(ReadBytes(out), kEarlier);
    EXPECT_EQ(ModeOf(out), 0444u);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav", "out.wav"}));

    const TrevoRun forced = Process(out, {"--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    ExpectResult(out);
    EXPECT_EQ(ModeOf(out), 0444u) << "--force replaces the file, not its permissions";
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// The temporary name adds 14 bytes to OUT's; OUT names up to the longest a folder takes work
// all the same, and one byte more is the system's own refusal.
class LongOutNames : public ReplacingOut, public ::testing::WithParamInterface<long> {};

TEST_P(LongOutNames, WorkUpToTheLongestNameTheFolderTakes) {
    const long        length = GetParam();
    const std::string name   = std::string(static_cast<std::size_t>(length) - 4, 'n') + ".wav";
    const TrevoRun    run    = Process(Path(name));
    if (length <= kNameMax) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ExpectResult(Path(name));
        EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav", name}));
    } else {
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("File name too long"), std::string::npos) << run.err;
        EXPECT_EQ(Listing(), (std::vector<std::string>{"in.wav"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, LongOutNames, ::testing::Values(200, 241, 242, 250, 255, 256));

// A long name made of multi-byte characters is shortened between characters, never inside one.
TEST_F(ReplacingOut, ALongNameOfMultiByteCharactersWorks) {
    std::string name;
    while (name.size() + 2 + 4 <= kNameMax) {
        name += "\xc3\xa9"; // é, two bytes
    }
    name += ".wav";
    const TrevoRun run = Process(Path(name));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ExpectResult(Path(name));
}

} // namespace
} // namespace trevo::testing
