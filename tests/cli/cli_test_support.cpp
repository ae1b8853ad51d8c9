/*
 * Runs the command-line executable as a child process and gives tests the sound files and scratch
 * folder it works on. Arguments go in through fork and execv, and a TrevoRun comes back with both
 * output streams and how the process ended. Audio passes through libsndfile in both directions, so
 * a test can write an input, run the program and read its result. CliTest makes a new folder in
 * SetUp, which has to come before Path or Listing is used, and TearDown empties it through
 * Listing.
 */
#include "tests/cli/cli_test_support.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace trevo::testing {

TrevoRun RunTrevo(const std::vector<std::string>&   arguments,
                  const std::function<bool(pid_t)>& whileRunning) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    std::vector<std::string> all = {TREVO_CLI_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These pointers refer to the strings in `all`, so `all` must stay unchanged until execv has
    // used them.
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        // The executable finds the module of its own build, as a user's would.
        unsetenv("TREVO_MACHINE");
        execv(argv[0], argv.data());
        // Reached only when execv fails, which the parent sees as exit code 127. _exit skips the
        // exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    // While the parent holds a write end, read never reports end of file and the loop below would
    // not finish.
    close(outPipe[1]);
    close(errPipe[1]);

    TrevoRun     run;
    pollfd       streams[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* texts[2]   = {&run.out, &run.err};
    int          open       = 2;
    bool         watching   = static_cast<bool>(whileRunning);
    while (open > 0) {
        // The 1 ms timeout lets whileRunning be called even when the child prints nothing.
        if (poll(streams, 2, 1) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A pipe whose writer has gone may report POLLHUP without POLLIN, and the read that
            // finds its end must still happen.
            if (streams[i].fd >= 0 && (streams[i].revents & (POLLIN | POLLHUP)) != 0) {
                char          buffer[4096];
                const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    texts[i]->append(buffer, static_cast<std::size_t>(got));
                } else {
                    close(streams[i].fd);
                    // poll ignores negative descriptors, so the other stream can go on alone.
                    streams[i].fd = -1;
                    --open;
                }
            }
        }
        if (watching) {
            watching = whileRunning(child);
        }
    }
    int status = 0;
    // Waiting comes after both streams are drained, since a child blocked on a full pipe would
    // never exit.
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

void WriteAudio(const std::string& path, const Audio& audio) {
    SF_INFO info{};
    info.format     = audio.format;
    info.channels   = audio.channels;
    info.samplerate = audio.sampleRate;
    SNDFILE* file   = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion returns from this helper only, so the calling test carries on after a
    // failed open.
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    EXPECT_EQ(sf_writef_float(file, audio.samples.data(), static_cast<sf_count_t>(audio.Frames())),
              static_cast<sf_count_t>(audio.Frames()));
    sf_close(file);
}

std::optional<Audio> ReadAudio(const std::string& path) {
    SF_INFO  info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return std::nullopt;
    }
    Audio audio{info.format, info.channels, info.samplerate, {}};
    audio.samples.resize(static_cast<std::size_t>(info.frames) *
                         static_cast<std::size_t>(info.channels));
    sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    return audio;
}

Audio TestSignal(int format, int channels, int sampleRate, double seconds) {
    Audio             audio{format, channels, sampleRate, {}};
    // The frame count is rounded down.
    const std::size_t frames = static_cast<std::size_t>(seconds * sampleRate);
    audio.samples.resize(frames * static_cast<std::size_t>(channels));
    const double pi = 3.14159265358979323846;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double time = static_cast<double>(frame) / sampleRate;
        // 150 ms loud, 150 ms quiet, in turn.
        const double level = std::fmod(time, 0.3) < 0.15 ? 0.7 : 0.05;
        for (int channel = 0; channel < channels; ++channel) {
            // The weights 0.6 and 0.4 keep the tone within 1.0, so loud parts stay within 0.7.
            // Channels differ: channel 0 has 180 Hz and channel 1 has 240 Hz, with the 1250 Hz
            // part shifted by one radian per channel.
            const double tone = 0.6 * std::sin(2 * pi * (180.0 + 60.0 * channel) * time) +
                                0.4 * std::sin(2 * pi * 1250.0 * time + channel);
            audio.samples[frame * static_cast<std::size_t>(channels) +
                          static_cast<std::size_t>(channel)] = static_cast<float>(level * tone);
        }
    }
    return audio;
}

void CliTest::SetUp() {
    std::string pattern = ::testing::TempDir() + "trevo-cli-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` holds the real name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
}

void CliTest::TearDown() {
    for (const std::string& name : Listing()) {
        const std::string path = Path(name);
        struct stat       status {};
        // lstat doesn't follow links, so a link to a folder is itself unlinked and the files
        // behind it are left alone.
        if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            // The demo's folder and the folders that tests use as bad inputs: one level deep.
            DIR* inner = opendir(path.c_str());
            while (inner != nullptr) {
                dirent* entry = readdir(inner);
                if (entry == nullptr) {
                    break;
                }
                const std::string child = entry->d_name;
                if (child != "." && child != "..") {
                    unlink((path + "/" + child).c_str());
                }
            }
            if (inner != nullptr) {
                closedir(inner);
            }
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    rmdir(folder_.c_str());
}

std::vector<std::string> CliTest::Listing() const {
    std::vector<std::string> names;
    DIR*                     folder = opendir(folder_.c_str());
    while (folder != nullptr) {
        dirent* entry = readdir(folder);
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    if (folder != nullptr) {
        closedir(folder);
    }
    // readdir promises no order, so sorting lets tests compare whole listings.
    std::sort(names.begin(), names.end());
    return names;
}

// Splits on white space and joins again: "a   b\n" becomes "a b ", and blank text becomes an empty
// string.
std::string SingleSpaced(const std::string& text) {
    std::string        spaced;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        spaced += word + " ";
    }
    return spaced;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const std::string& path) {
    std::ifstream     file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool Exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

// Searching backwards from position 0 can match only at the start. Just the eight signature bytes
// are checked, and a missing file gives false.
bool IsPng(const std::string& path) {
    return ReadBytes(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

} // namespace trevo::testing
