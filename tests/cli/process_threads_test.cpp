// trevo process runs its stages on threads; with TREVO_THREADS=1 it runs them one after the
// other on one thread. Both give the same file and the same summary, on every rate path and
// on the side chain's.
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

class ProcessThreadsTest : public CliTest {};

// The summary without its one line that may differ: the time taken.
std::string WithoutTime(const std::string& out) {
    const std::size_t at = out.find("time taken");
    return out.substr(0, at);
}

TrevoRun RunWithThreads(bool threads, const std::vector<std::string>& arguments) {
    if (threads) {
        unsetenv("TREVO_THREADS");
    } else {
        setenv("TREVO_THREADS", "1", 1);
    }
    TrevoRun run = RunTrevo(arguments);
    unsetenv("TREVO_THREADS");
    return run;
}

TEST_F(ProcessThreadsTest, ThreadedStagesWriteWhatOneThreadWrites) {
    struct Case {
        const char*              name;
        int                      rateHz;
        int                      channels;
        std::vector<std::string> options;
        int                      keyChannels = 0; // a key file of its own, when not 0
    };
    const std::vector<Case> cases = {
        {"44.1 kHz, default settings", 44100, 2, {}},
        {"44.1 kHz mono", 44100, 1, {}},
        {"Bypass On", 44100, 2, {"--set", "Bypass=On"}},
        {"Bypass Envelope", 44100, 2, {"--set", "Bypass=Envelope"}},
        {"48 kHz: the gain comes back", 48000, 2, {"--set", "Treshold=-30dB"}},
        {"48 kHz: the side chain comes back", 48000, 2, {"--set", "Bypass=Envelope"}},
        {"48 kHz mono", 48000, 1, {"--set", "Treshold=-30dB"}},
        {"48 kHz, Bypass On", 48000, 2, {"--set", "Bypass=On"}},
        {"Bypass On, float output", 44100, 2, {"--set", "Bypass=On", "--format", "float"}},
        {"a preroll", 44100, 2, {"--preroll", "300"}},
        {"float output", 44100, 2, {"--format", "float"}},
        // The side chain: unlinked channels' machines each on a thread of their own.
        {"a stereo key, unlinked, 5 ms ahead, half mixed",
         44100,
         2,
         {"--link", "unlinked", "--lookahead", "5ms", "--mix", "50%"},
         2},
        {"mid-side of the program, 20 ms ahead",
         44100,
         2,
         {"--link", "mid-side", "--lookahead", "20ms"}},
        {"six channels linked: six machines, the smallest gain",
         44100,
         6,
         {"--link", "linked", "--lookahead", "2ms"}},
        {"a mono key on six unlinked channels", 44100, 6, {"--link", "unlinked"}, 1},
        {"the limiter's held peaks, unlinked",
         44100,
         2,
         {"--preset", "limiter", "--link", "unlinked"}},
        {"48 kHz, a key, unlinked", 48000, 2, {"--link", "unlinked", "--lookahead", "5ms"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ten seconds with two seconds of silence in the middle: the gain across a gap too.
        Audio audio = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.channels, c.rateHz, 10.0);
        const std::size_t from = audio.samples.size() * 4 / 10;
        const std::size_t to   = audio.samples.size() * 6 / 10;
        for (std::size_t i = from; i < to; ++i) {
            audio.samples[i] = 0.0f;
        }
        WriteAudio(Path("in.wav"), audio);
        std::vector<std::string> options = c.options;
        if (c.keyChannels > 0) {
            // Another signal than the program: the program's channels gain differently.
            Audio key = TestSignal(SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.keyChannels, c.rateHz, 9.0);
            std::reverse(key.samples.begin(), key.samples.end());
            WriteAudio(Path("key.wav"), key);
            options.insert(options.end(), {"--key", Path("key.wav")});
        }
        std::vector<std::string> one  = {"process",       Path("in.wav"), Path("one.wav"),
                                         "--no-progress", "--json",       Path("one.json")};
        std::vector<std::string> many = {"process",       Path("in.wav"), Path("many.wav"),
                                         "--no-progress", "--json",       Path("many.json")};
        one.insert(one.end(), options.begin(), options.end());
        many.insert(many.end(), options.begin(), options.end());
        const TrevoRun single   = RunWithThreads(false, one);
        const TrevoRun threaded = RunWithThreads(true, many);
        ASSERT_EQ(single.exitCode, 0) << single.err;
        ASSERT_EQ(threaded.exitCode, 0) << threaded.err;
        EXPECT_EQ(ReadBytes(Path("one.wav")), ReadBytes(Path("many.wav")));
        std::string       oneSummary = WithoutTime(single.out);
        const std::string name       = "one.wav";
        oneSummary.replace(oneSummary.find(name), name.size(), "many.wav");
        EXPECT_EQ(oneSummary, WithoutTime(threaded.out));
        EXPECT_NE(WithoutTime(threaded.out).find("output"), std::string::npos);
    }
}

} // namespace
} // namespace trevo::testing
