// Running the built `trevo` and making the audio files it works on, for the CLI tests.
#ifndef TREVO_TESTS_CLI_CLI_TEST_SUPPORT_H
#define TREVO_TESTS_CLI_CLI_TEST_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trevo::testing {

struct TrevoRun {
    int         exitCode = -1; // -1 when it did not exit normally
    int         signal   = 0;  // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Runs the built executable with `arguments` (no shell) and collects what it prints.
// `whileRunning` is called every millisecond with the child's id until it returns false.
TrevoRun RunTrevo(const std::vector<std::string>&   arguments,
                  const std::function<bool(pid_t)>& whileRunning = nullptr);

// Interleaved frames with full scale 1.0, and how they are stored.
struct Audio {
    int                format     = 0; // SF_FORMAT_*
    int                channels   = 0;
    int                sampleRate = 0;
    std::vector<float> samples;

    std::size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// Written with libsndfile directly (clipping on, so that full scale stays full scale).
void WriteAudio(const std::string& path, const Audio& audio);
// Read back as floats; nullopt when libsndfile cannot open it.
std::optional<Audio> ReadAudio(const std::string& path);

// A signal with some dynamics: bursts of two sines, loud and quiet in turn.
Audio TestSignal(int format, int channels, int sampleRate, double seconds);

// A folder of its own for each test, removed afterwards.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    // The names in the folder, sorted (hidden ones included).
    std::vector<std::string> Listing() const;

    std::string folder_;
};

std::string ReadBytes(const std::string& path);
// `text` with every run of white space as one space (and one after the last word): table rows
// compare without their alignment.
std::string SingleSpaced(const std::string& text);
bool        Exists(const std::string& path);
bool        IsPng(const std::string& path);

} // namespace trevo::testing

#endif
