// The built `trevo` under faults, run as a user runs it: unreadable, truncated, corrupt and
// non-audio inputs, outputs that cannot be written or fill their disk, and signals in the middle
// of a long file. Each ends with a message and a failing exit, leaves no temporary file, never
// a half-written or changed OUT, and never touches the input. Long files run in flat memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int   kExitFailure  = 1; // the tool's status for a run that failed
constexpr int   kRateHz       = 44100;
constexpr uid_t kNobody       = 65534;
constexpr char  kEarlierOut[] = "an earlier result that must survive a failed run\n";

// ---------------------------------------------------------------------------------------------
// Running the tool

struct Outcome {
    bool        exited     = false;
    int         exitStatus = -1;
    int         signal     = 0; // the signal that ended the process, or 0
    bool        signalSent = false;
    std::string out;
    std::string err;
    long        peakRssKb = 0; // the tool's own high-water mark, sampled while it runs
};

struct RunOptions {
    // Bytes, as `ulimit -f` sets it; SIGXFSZ keeps its default action (ending the process), so
    // the tool itself must turn the signal into a write error.
    rlim_t                fileSizeLimit  = RLIM_INFINITY;
    bool                  asUnprivileged = false; // as root, run as nobody so permissions hold
    int                   signalToSend   = 0;     // sent once `sendWhen` answers true
    std::function<bool()> sendWhen;
    std::function<void()> actWhen; // done once `sendWhen` answers true, before any signal
};

bool Failed(const Outcome& outcome) {
    return outcome.signal != 0 || (outcome.exited && outcome.exitStatus != 0);
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << "exit " << outcome.exitStatus << ", signal " << outcome.signal << "\nstdout:\n"
               << outcome.out << "stderr:\n"
               << outcome.err;
}

// The resident high-water mark of `child` once it runs the tool, or 0 before its exec. The
// kernel's maxrss of a child also holds the memory of the forked test process before the
// exec, so the tool's own mark is read from /proc instead.
long ToolHighWaterKb(pid_t child) {
    const std::string proc = "/proc/" + std::to_string(child);
    std::error_code   error;
    if (fs::read_symlink(proc + "/exe", error) != fs::path(TREVO_CLI_PATH)) {
        return 0;
    }
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// `trevo --machine MODULE ARGUMENTS...`, with its output collected and its peak memory measured.
Outcome RunUnderFault(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
    std::vector<std::string> line = {TREVO_CLI_PATH, "--machine", TREVO_MACHINE_PATH};
    line.insert(line.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : line) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        // Whatever the test runner does with it, the tool starts with the default action.
        signal(SIGXFSZ, SIG_DFL);
        if (options.fileSizeLimit != RLIM_INFINITY) {
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.asUnprivileged && geteuid() == 0) {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                _exit(125);
            }
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    Outcome outcome;
    pollfd  streams[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    for (int open = 2; open > 0;) {
        outcome.peakRssKb = std::max(outcome.peakRssKb, ToolHighWaterKb(child));
        if (options.sendWhen && !outcome.signalSent && options.sendWhen()) {
            if (options.actWhen) {
                options.actWhen();
            }
            if (options.signalToSend != 0) {
                kill(child, options.signalToSend);
            }
            outcome.signalSent = true;
        }
        if (poll(streams, 2, 5) < 0 && errno != EINTR) {
            break;
        }
        for (pollfd& stream : streams) {
            if (stream.fd < 0 || (stream.revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            char          buffer[4096];
            const ssize_t got = read(stream.fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(stream.fd);
                stream.fd = -1;
                --open;
            } else {
                (stream.fd == outPipe[0] ? outcome.out : outcome.err).append(buffer, got);
            }
        }
    }
    // Its last sample before the output ended; the mark only rises, so nothing is missed but
    // the very last milliseconds.
    outcome.peakRssKb = std::max(outcome.peakRssKb, ToolHighWaterKb(child));
    int status        = 0;
    waitpid(child, &status, 0);
    outcome.exited     = WIFEXITED(status);
    outcome.exitStatus = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal     = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Fixture files

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// FNV-1a over the whole file, read in chunks: inputs of an hour are hashed without holding them.
std::uint64_t Fingerprint(const fs::path& path) {
    std::ifstream     in(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    std::uint64_t     hash = 14695981039346656037ull;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash = (hash ^ static_cast<unsigned char>(chunk[i])) * 1099511628211ull;
        }
    }
    return hash;
}

// A tone with some noise, `seconds` long, through libsndfile in `format`.
void WriteTone(const fs::path& path, double seconds, int channels, int format) {
    SF_INFO info{};
    info.samplerate = kRateHz;
    info.channels   = channels;
    info.format     = format;
    SNDFILE* file   = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto         frames = static_cast<sf_count_t>(seconds * kRateHz);
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    std::uint32_t      noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        noise      = noise * 1664525u + 1013904223u;
        samples[i] = 0.6f * std::sin(0.031f * static_cast<float>(i / channels)) +
                     0.1f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
    }
    ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
    sf_close(file);
}

std::string Le16(unsigned value) {
    return {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff)};
}
std::string Le32(std::uint32_t value) {
    return Le16(value & 0xffff) + Le16(value >> 16);
}

// A canonical 44-byte WAV header, with whatever fields a case wants to break.
std::string WavHeader(std::uint32_t dataBytes, unsigned channels = 2, unsigned bits = 16,
                      unsigned formatTag = 1) {
    const unsigned blockAlign = channels * bits / 8;
    return "RIFF" + Le32(36 + dataBytes) + "WAVEfmt " + Le32(16) + Le16(formatTag) +
           Le16(channels) + Le32(kRateHz) + Le32(kRateHz * blockAlign) + Le16(blockAlign) +
           Le16(bits) + "data" + Le32(dataBytes);
}

// A 16-bit stereo WAV of `seconds` of silence with a tone burst each minute, made sparse: the
// file is as long as its header says but holds almost no disk blocks.
void WriteLongWav(const fs::path& path, int seconds) {
    const std::uint64_t dataBytes = std::uint64_t{4} * kRateHz * static_cast<unsigned>(seconds);
    ASSERT_LT(dataBytes, 0xffffffffull - 36);
    const std::string header = WavHeader(static_cast<std::uint32_t>(dataBytes));
    const int         fd     = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    std::vector<std::int16_t> burst(2 * kRateHz / 10);
    for (std::size_t i = 0; i < burst.size(); ++i) {
        burst[i] = static_cast<std::int16_t>(20000.0 * std::sin(0.05 * static_cast<double>(i / 2)));
    }
    for (int minute = 0; minute * 60 < seconds; ++minute) {
        const off_t at    = static_cast<off_t>(header.size()) + off_t{minute} * 60 * kRateHz * 4;
        const auto  bytes = static_cast<ssize_t>(burst.size() * sizeof(std::int16_t));
        ASSERT_EQ(pwrite(fd, burst.data(), static_cast<std::size_t>(bytes), at), bytes);
    }
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(header.size() + dataBytes)), 0);
    close(fd);
}

sf_count_t FramesOf(const fs::path& path) {
    SF_INFO  info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return -1;
    }
    sf_close(file);
    return info.frames;
}

// ---------------------------------------------------------------------------------------------
// A private folder per test, world-readable so that an unprivileged run can read its inputs.

class CliFaults : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "trevo-faults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        chmod(folder_.c_str(), 0755);
    }

    void TearDown() override {
        if (!mounted_.empty()) {
            umount(mounted_.c_str());
        }
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(folder_, ignored)) {
            chmod(entry.path().c_str(), 0755);
        }
        fs::remove_all(folder_, ignored);
    }

    fs::path Path(const std::string& name) const { return folder_ / name; }

    // The names of temporary files that the tool would leave in `where`.
    static std::vector<std::string> Leftovers(const fs::path& where) {
        std::vector<std::string> names;
        std::error_code          ignored;
        for (const auto& entry : fs::directory_iterator(where, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".trevo-") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    // A small tmpfs at `where`, when this process may mount one.
    bool MountSmallDisk(const fs::path& where, const char* size) {
        fs::create_directory(where);
        const std::string options = std::string("size=") + size + ",mode=0777";
        if (mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            return false;
        }
        mounted_ = where;
        return true;
    }

    fs::path folder_;
    fs::path mounted_;
};

// The common expectations of every failed run: status 1 with an error line that names the
// problem, the earlier OUT as it was, no temporary file beside it, the input untouched.
void ExpectCleanFailure(const Outcome& outcome, const std::string& message, const fs::path& out,
                        const std::vector<std::string>& leftovers) {
    EXPECT_TRUE(outcome.exited) << outcome;
    EXPECT_EQ(outcome.exitStatus, kExitFailure) << outcome;
    EXPECT_NE(outcome.err.find("trevo: error: "), std::string::npos) << outcome;
    EXPECT_NE(outcome.err.find(message), std::string::npos)
        << "the message should say \"" << message << "\"\n"
        << outcome;
    EXPECT_EQ(ReadBytes(out), kEarlierOut) << "OUT changed";
    EXPECT_TRUE(leftovers.empty()) << "left behind: " << leftovers.front();
}

// ---------------------------------------------------------------------------------------------
// Inputs that cannot be processed (the process command's own tests cover missing, empty, text,
// frameless, six-channel, folder and half-cut inputs; these are the subtler breakages)

struct InputFault {
    const char*                             name;
    std::function<void(const fs::path& in)> make;
    const char*                             message; // part of the error line
    bool                                    unprivileged = false;
};

void PrintTo(const InputFault& fault, std::ostream* out) {
    *out << fault.name;
}

std::string ToneWav(double seconds, int channels = 2) {
    const fs::path scratch =
        fs::path(::testing::TempDir()) / ("trevo-tone-" + std::to_string(getpid()) + ".wav");
    WriteTone(scratch, seconds, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::string bytes = ReadBytes(scratch);
    fs::remove(scratch);
    return bytes;
}

std::string ToneFlac(double seconds) {
    const fs::path scratch =
        fs::path(::testing::TempDir()) / ("trevo-tone-" + std::to_string(getpid()) + ".flac");
    WriteTone(scratch, seconds, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::string bytes = ReadBytes(scratch);
    fs::remove(scratch);
    return bytes;
}

const InputFault kInputFaults[] = {
    {"DataCutInsideAFrame",
     [](const fs::path& in) {
         const std::string whole = ToneWav(1.0);
         WriteBytes(in, whole.substr(0, whole.size() - 3));
     },
     "truncated"},
    {"HeaderAnnouncesFourGigabytes",
     [](const fs::path& in) {
         const std::string whole = ToneWav(0.5);
         WriteBytes(in, WavHeader(0xfffffff0u) + whole.substr(44));
     },
     "truncated"},
    {"FlacWithGarbageInItsFrames",
     [](const fs::path& in) {
         std::string bytes = ToneFlac(2.0);
         for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 4096; ++i) {
             bytes[i] = static_cast<char>(i * 131 + 7);
         }
         WriteBytes(in, bytes);
     },
     "damaged"},
    {"GarbageAfterTheWaveMagic",
     [](const fs::path& in) {
         std::string bytes = "RIFF" + Le32(4000) + "WAVE";
         for (int i = 0; i < 4000; ++i) {
             bytes += static_cast<char>(i * 37 + 11);
         }
         WriteBytes(in, bytes);
     },
     "not an audio file"},
    {"NoChannels",
     [](const fs::path& in) { WriteBytes(in, WavHeader(4000, 0) + std::string(4000, '\1')); },
     "not an audio file"},
    {"UnknownSampleEncoding",
     [](const fs::path& in) {
         WriteBytes(in, WavHeader(4000, 2, 16, 0x1234) + std::string(4000, '\1'));
     },
     "not an audio file"},
    {"TheMachineLibraryItself", [](const fs::path& in) { fs::copy_file(TREVO_MACHINE_PATH, in); },
     "not an audio file"},
    {"NotReadableByTheUser",
     [](const fs::path& in) {
         WriteBytes(in, ToneWav(0.5));
         chmod(in.c_str(), 0000);
     },
     "Permission denied", true},
};

class CliInputFaults : public CliFaults, public ::testing::WithParamInterface<InputFault> {};

TEST_P(CliInputFaults, EndWithAMessageAndLeaveOutAndInputAsTheyWere) {
    const InputFault& fault = GetParam();
    const fs::path    in    = Path("in.wav");
    const fs::path    out   = Path("out.wav");
    fault.make(in);
    WriteBytes(out, kEarlierOut);
    chmod(out.c_str(), 0666); // so that the unprivileged run could replace it
    struct stat         before {};
    const bool          exists = lstat(in.c_str(), &before) == 0;
    const std::uint64_t print =
        exists && fs::is_regular_file(in) && fault.unprivileged == false ? Fingerprint(in) : 0;

    RunOptions options;
    options.asUnprivileged = fault.unprivileged;
    const Outcome outcome  = RunUnderFault({"process", in, out, "--no-progress"}, options);

    ExpectCleanFailure(outcome, fault.message, out, Leftovers(folder_));
    struct stat after {};
    if (exists) {
        ASSERT_EQ(lstat(in.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (print != 0) {
            EXPECT_EQ(Fingerprint(in), print) << "the input changed";
        }
    } else {
        EXPECT_FALSE(fs::exists(in));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CliInputFaults, ::testing::ValuesIn(kInputFaults),
                         [](const ::testing::TestParamInfo<InputFault>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Outputs that cannot be written

TEST_F(CliFaults, AReadOnlyOutputFolderEndsWithAMessageAndNoFileInIt) {
    const fs::path in = Path("in.wav");
    WriteTone(in, 1.0, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const fs::path shelf = Path("read-only");
    fs::create_directory(shelf);
    const fs::path out = shelf / "out.wav";
    WriteBytes(out, kEarlierOut);
    chmod(shelf.c_str(), 0555);
    const std::uint64_t print = Fingerprint(in);

    RunOptions options;
    options.asUnprivileged = true; // root would write there anyway
    const Outcome outcome  = RunUnderFault({"process", in, out, "--no-progress"}, options);

    ExpectCleanFailure(outcome, "Permission denied", out, Leftovers(shelf));
    EXPECT_EQ(std::distance(fs::directory_iterator(shelf), fs::directory_iterator()), 1);
    EXPECT_EQ(Fingerprint(in), print);
}

TEST_F(CliFaults, AnOutputNameTakenByAFolderEndsWithAMessageAndKeepsTheFolder) {
    const fs::path in = Path("in.wav");
    WriteTone(in, 0.5, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const fs::path out = Path("out.wav");
    fs::create_directory(out);
    WriteBytes(out / "inside", kEarlierOut);

    const Outcome outcome = RunUnderFault({"process", in, out, "--no-progress"});

    EXPECT_EQ(outcome.exitStatus, kExitFailure) << outcome;
    EXPECT_NE(outcome.err.find("trevo: error: "), std::string::npos) << outcome;
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_EQ(ReadBytes(out / "inside"), kEarlierOut);
    EXPECT_TRUE(Leftovers(folder_).empty()) << Leftovers(folder_).front();
}

// A disk that fills up, from before the header to the last bytes of the audio: the file-size
// limit makes every write past it fail as a full disk would (EFBIG).
class CliFullDisk : public CliFaults, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(CliFullDisk, EndsWithAMessageAndNoHalfWrittenOut) {
    const fs::path in = Path("in.wav");
    WriteTone(in, 2.0, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::int64_t whole = static_cast<std::int64_t>(fs::file_size(in));
    const std::int64_t limit = GetParam() >= 0 ? GetParam() : whole + GetParam();
    const fs::path     out   = Path("out.wav");
    WriteBytes(out, kEarlierOut);
    const std::uint64_t print = Fingerprint(in);

    RunOptions options;
    options.fileSizeLimit = static_cast<rlim_t>(limit);
    const Outcome outcome = RunUnderFault({"process", in, out, "--no-progress"}, options);

    SCOPED_TRACE(::testing::Message() << "limit " << limit << " of " << whole << " bytes");
    ExpectCleanFailure(outcome, "File too large", out, Leftovers(folder_));
    EXPECT_EQ(Fingerprint(in), print);
}

// Limits: nothing at all, inside the header, in the middle, and one byte short of the whole.
INSTANTIATE_TEST_SUITE_P(Limits, CliFullDisk, ::testing::Values(0, 20, 100000, -1),
                         [](const ::testing::TestParamInfo<std::int64_t>& info) {
                             return info.param < 0 ? std::string("OneByteShort")
                                                   : "Bytes" + std::to_string(info.param);
                         });

TEST_F(CliFaults, AFullSmallDiskEndsWithAMessageAndLeavesTheDiskEmpty) {
    const fs::path small = Path("small-disk");
    if (!MountSmallDisk(small, "256k")) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the file-size limit cases stand in for it";
    }
    const fs::path in = Path("in.wav");
    WriteTone(in, 3.0, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16); // about 520 kB of output
    const fs::path out = small / "out.wav";
    WriteBytes(out, kEarlierOut);

    const Outcome outcome = RunUnderFault({"process", in, out, "--no-progress"});

    ExpectCleanFailure(outcome, "No space left on device", out, Leftovers(small));
    EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1);
}

// Every output type under a file-size limit (as `ulimit -f` sets, with SIGXFSZ at its default)
// and on a full disk. Lossy writers buffer and some do not pass a failed write on, so each type
// is tried where its file would be cut: before anything, in its header, halfway and at its last
// byte. A limit of exactly the file's size is the control: that run must succeed.
constexpr const char* kOutputTypes[] = {"wav",  "flac", "ogg", "opus", "mp3",
                                        "aiff", "caf",  "w64", "rf64", "au"};

enum class DiskFault { NoRoom, InTheHeader, Halfway, LastByte, ExactlyEnough, FullDisk };

struct DiskCase {
    const char* type;
    DiskFault   fault;
};

void PrintTo(const DiskCase& c, std::ostream* out) {
    *out << c.type << " " << static_cast<int>(c.fault);
}

std::vector<DiskCase> EveryDiskCase() {
    std::vector<DiskCase> cases;
    for (const char* type : kOutputTypes) {
        for (DiskFault fault :
             {DiskFault::NoRoom, DiskFault::InTheHeader, DiskFault::Halfway, DiskFault::LastByte,
              DiskFault::ExactlyEnough, DiskFault::FullDisk}) {
            cases.push_back({type, fault});
        }
    }
    return cases;
}

std::string DiskCaseName(const ::testing::TestParamInfo<DiskCase>& info) {
    static const char* const kNames[] = {"NoRoom",   "InTheHeader",   "Halfway",
                                         "LastByte", "ExactlyEnough", "FullDisk"};
    return std::string(info.param.type) + "_" + kNames[static_cast<int>(info.param.fault)];
}

class CliDiskFaults : public CliFaults, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(CliDiskFaults, NeverReplaceOutWithAnIncompleteFile) {
    const DiskCase& c  = GetParam();
    const fs::path  in = Path("in.wav");
    WriteTone(in, 3.0, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::uint64_t print = Fingerprint(in);

    // The size of the complete file, from a run without limits.
    const fs::path whole = Path(std::string("whole.") + c.type);
    const Outcome  free  = RunUnderFault({"process", in, whole, "--no-progress"});
    ASSERT_EQ(free.exitStatus, 0) << free;
    const auto       size   = static_cast<std::int64_t>(fs::file_size(whole));
    const sf_count_t frames = FramesOf(whole);
    ASSERT_GT(frames, 0);
    fs::remove(whole);

    fs::path where = folder_;
    if (c.fault == DiskFault::FullDisk) {
        // Half the file's size, in whole pages (tmpfs counts its size in pages).
        const std::string bytes =
            std::to_string(std::max<std::int64_t>(4096, size / 2 / 4096 * 4096));
        if (!MountSmallDisk(Path("small-disk"), bytes.c_str())) {
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                         << "); the file-size limit cases stand in for it";
        }
        where = mounted_;
    }
    const fs::path out = where / (std::string("out.") + c.type);
    WriteBytes(out, kEarlierOut);

    RunOptions options;
    switch (c.fault) {
    case DiskFault::NoRoom:
        options.fileSizeLimit = 0;
        break;
    case DiskFault::InTheHeader:
        options.fileSizeLimit = 20;
        break;
    case DiskFault::Halfway:
        options.fileSizeLimit = static_cast<rlim_t>(size / 2);
        break;
    case DiskFault::LastByte:
        options.fileSizeLimit = static_cast<rlim_t>(size - 1);
        break;
    case DiskFault::ExactlyEnough:
        options.fileSizeLimit = static_cast<rlim_t>(size);
        break;
    case DiskFault::FullDisk:
        break;
    }
    const Outcome outcome = RunUnderFault({"process", in, out, "--no-progress"}, options);

    SCOPED_TRACE(::testing::Message() << "complete file " << size << " bytes");
    if (c.fault == DiskFault::ExactlyEnough) {
        EXPECT_EQ(outcome.exitStatus, 0) << outcome;
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(out)), size);
        EXPECT_EQ(FramesOf(out), frames);
        EXPECT_TRUE(Leftovers(where).empty()) << Leftovers(where).front();
    } else {
        const char* reason =
            c.fault == DiskFault::FullDisk ? "No space left on device" : "File too large";
        ExpectCleanFailure(outcome, reason, out, Leftovers(where));
        EXPECT_EQ(outcome.signal, 0) << "ended by a signal, not by the write error";
    }
    if (c.fault == DiskFault::FullDisk) {
        EXPECT_EQ(std::distance(fs::directory_iterator(where), fs::directory_iterator()), 1)
            << "the small disk should hold only the earlier OUT";
    }
    EXPECT_EQ(Fingerprint(in), print);
}

INSTANTIATE_TEST_SUITE_P(EveryType, CliDiskFaults, ::testing::ValuesIn(EveryDiskCase()),
                         DiskCaseName);

// The same from a shell, as a user meets it: `ulimit -f` (in 1024-byte blocks) with SIGXFSZ at
// its default, for the types whose writers buffer most.
TEST_F(CliFaults, AShellsFileSizeLimitIsAWriteErrorForEveryBufferingWriter) {
    const fs::path in = Path("in.wav");
    WriteTone(in, 3.0, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (const char* type : {"mp3", "ogg", "opus", "flac"}) {
        const fs::path out = Path(std::string("out.") + type);
        WriteBytes(out, kEarlierOut);
        const fs::path    err     = Path("err.txt");
        const std::string command = std::string("trap - XFSZ; ulimit -f 8; exec '") +
                                    TREVO_CLI_PATH + "' --machine '" + TREVO_MACHINE_PATH +
                                    "' process '" + in.string() + "' '" + out.string() +
                                    "' --no-progress >/dev/null 2>'" + err.string() + "'";
        const int status = std::system(("sh -c \"" + command + "\"").c_str());
        SCOPED_TRACE(type);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), kExitFailure);
        EXPECT_NE(ReadBytes(err).find("File too large"), std::string::npos) << ReadBytes(err);
        EXPECT_EQ(ReadBytes(out), kEarlierOut);
        EXPECT_TRUE(Leftovers(folder_).empty()) << Leftovers(folder_).front();
    }
}

// ---------------------------------------------------------------------------------------------
// Signals in the middle of a long file (SIGINT as the run starts is in process_command_test)

class CliInterruption : public CliFaults, public ::testing::WithParamInterface<int> {};

TEST_P(CliInterruption, InTheMiddleOfALongFileEndsAtOnceAndLeavesNothingBehind) {
    const int      signal = GetParam();
    const fs::path in     = Path("ten-minutes.wav");
    WriteLongWav(in, 600);
    const fs::path out = Path("out.wav");
    WriteBytes(out, kEarlierOut);
    const std::uint64_t print = Fingerprint(in);

    // Sent once the temporary output holds a few megabytes: well inside the run.
    RunOptions options;
    options.signalToSend = signal;
    options.sendWhen     = [this] {
        for (const std::string& name : Leftovers(folder_)) {
            std::error_code ignored;
            if (fs::file_size(folder_ / name, ignored) > (8u << 20)) {
                return true;
            }
        }
        return false;
    };
    const Outcome outcome = RunUnderFault({"process", in, out, "--no-progress"}, options);

    ASSERT_TRUE(outcome.signalSent) << "the run ended before it could be interrupted";
    EXPECT_TRUE(Failed(outcome)) << outcome;
    EXPECT_TRUE(outcome.signal == signal || outcome.exitStatus != 0) << outcome;
    EXPECT_NE(outcome.err.find("interrupted"), std::string::npos) << outcome;
    EXPECT_EQ(ReadBytes(out), kEarlierOut);
    EXPECT_TRUE(Leftovers(folder_).empty()) << Leftovers(folder_).front();
    EXPECT_EQ(Fingerprint(in), print);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterruption,
                         ::testing::Values(SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// SIGKILL cannot be caught: OUT stays as it was (the rename is atomic) and the temporary file
// left behind carries the name docs/command-line.md gives, ".NAME.trevo-XXXXXX", beside OUT.
TEST_F(CliFaults, AKilledRunLeavesOutAndARecognisableTemporaryFile) {
    const fs::path in = Path("ten-minutes.wav");
    WriteLongWav(in, 600);
    const fs::path out = Path("out.wav");
    WriteBytes(out, kEarlierOut);

    RunOptions options;
    options.signalToSend = SIGKILL;
    options.sendWhen     = [this] {
        for (const std::string& name : Leftovers(folder_)) {
            std::error_code ignored;
            if (fs::file_size(folder_ / name, ignored) > (8u << 20)) {
                return true;
            }
        }
        return false;
    };
    const Outcome outcome = RunUnderFault({"process", in, out, "--no-progress"}, options);

    ASSERT_TRUE(outcome.signalSent) << "the run ended before it could be killed";
    EXPECT_EQ(outcome.signal, SIGKILL) << outcome;
    EXPECT_EQ(ReadBytes(out), kEarlierOut);
    const std::vector<std::string> left = Leftovers(folder_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().rfind(".out.wav.trevo-", 0), 0u) << left.front();
    EXPECT_EQ(left.front().size(), std::string(".out.wav.trevo-XXXXXX").size()) << left.front();
}

// An input rewritten in place while it is read would give an output spliced from two files:
// the run notices (size or modification time moved) and fails, keeping the old OUT.
TEST_F(CliFaults, AnInputOverwrittenMidRunFailsAndKeepsOut) {
    const fs::path in = Path("ten-minutes.wav");
    WriteLongWav(in, 600);
    const fs::path out = Path("out.wav");
    WriteBytes(out, kEarlierOut);

    RunOptions options;
    options.sendWhen = [this] {
        for (const std::string& name : Leftovers(folder_)) {
            std::error_code ignored;
            if (fs::file_size(folder_ / name, ignored) > (8u << 20)) {
                return true;
            }
        }
        return false;
    };
    // Another program writes a few bytes over the middle of the audio, as an editor saving in
    // place would: same file, same size.
    options.actWhen = [&in] {
        const int fd = open(in.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string bytes(4096, '\x40');
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t{50} << 20),
                  static_cast<ssize_t>(bytes.size()));
        close(fd);
    };
    const Outcome outcome = RunUnderFault({"process", in, out, "--no-progress"}, options);

    ASSERT_TRUE(outcome.signalSent) << "the run ended before the input could be changed";
    ExpectCleanFailure(outcome, "was written to while it was being read", out, Leftovers(folder_));
}

// ---------------------------------------------------------------------------------------------
// Memory stays flat however long the file is: the tool streams block by block.

constexpr long kMemoryCeilingKb = 100 * 1024;
constexpr long kGrowthAllowedKb = 16 * 1024;

// The peak memory of a run over `seconds` of audio, after checking that every frame came out.
long PeakMemoryKb(const fs::path& folder, int seconds) {
    const fs::path in  = folder / ("in-" + std::to_string(seconds) + ".wav");
    const fs::path out = folder / ("out-" + std::to_string(seconds) + ".flac");
    WriteLongWav(in, seconds);
    const Outcome outcome = RunUnderFault({"process", in, out, "--no-progress"});
    EXPECT_TRUE(outcome.exited && outcome.exitStatus == 0) << outcome;
    EXPECT_EQ(FramesOf(out), sf_count_t{seconds} * kRateHz) << "frames were lost";
    fs::remove(in);
    fs::remove(out);
    return outcome.peakRssKb;
}

void ExpectFlatMemory(const fs::path& folder, int longSeconds) {
    const long shortRun = PeakMemoryKb(folder, 10);
    const long longRun  = PeakMemoryKb(folder, longSeconds);
    std::printf("peak memory: %ld kB over 10 s of audio, %ld kB over %d s\n", shortRun, longRun,
                longSeconds);
    EXPECT_GT(shortRun, 0) << "the tool's memory was never sampled";
    EXPECT_LT(longRun, kMemoryCeilingKb);
    EXPECT_LT(longRun, shortRun + kGrowthAllowedKb);
}

TEST_F(CliFaults, ATenMinuteFileRunsInTheMemoryOfATenSecondOne) {
    ExpectFlatMemory(folder_, 600);
}

// About ten seconds in an optimised build; scripts/long_run.sh runs it.
TEST_F(CliFaults, DISABLED_AnHourLongFileRunsInTheMemoryOfATenSecondOne) {
    ExpectFlatMemory(folder_, 3600);
}

} // namespace
