/*
 * Draws pictures by running a built-in Python script in a child process. PlotLevels and PlotCurve
 * turn their figures into CSV text; Draw puts it into a temporary file and passes the file's path
 * to RunPlotScript. That function prefers an interpreter already started by PreparePlotting, which
 * saves the wait for matplotlib, and otherwise starts a new one. The prepared child is shared
 * state of the whole process and serves one picture.
 */
#include "cli/plotting.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/plot_script.h"
#include "cli/transfer_curve.h"
#include "file_processing/file_processor.h"
#include "host/gain_meter.h"

// POSIX leaves it to the program to declare this; the child gets the same environment through it.
extern char** environ;

namespace trevo::cli {

namespace {

// Starts `program` with `arguments`; its standard output and, when `quiet`, its standard error
// go to /dev/null; with `input` >= 0 that descriptor is its standard input. The child's id, or
// -1 with a reason.
pid_t Start(const std::string& program, const std::vector<std::string>& arguments, bool quiet,
            int input, std::string* error) {
    // These pointers borrow from `program` and `arguments`, which outlive the posix_spawn call.
    // The const_casts are needed because its signature takes char* although it does not change the
    // strings.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (input >= 0) {
        // The duplicate on standard input stays open across exec even when `input` itself is
        // marked close-on-exec.
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    }
    pid_t     child = 0;
    const int failed =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno, hence
    // strerror(failed).
    if (failed != 0) {
        *error = "cannot run " + program + ": " + std::strerror(failed);
        return -1;
    }
    return child;
}

// Waits for `child` of `program`: its exit status, or -1 when it did not exit.
int Wait(const std::string& program, pid_t child, std::string* error) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A signal handled in this process can interrupt the wait while the child still runs, so
        // EINTR means wait again.
        if (errno != EINTR) {
            *error = "lost track of " + program + ": " + std::strerror(errno);
            return -1;
        }
    }
    if (!WIFEXITED(status)) {
        *error = program + " was ended by signal " + std::to_string(WTERMSIG(status));
        return -1;
    }
    return WEXITSTATUS(status);
}

// Runs `program` with `arguments` and waits for it (see Start and Wait).
int Run(const std::string& program, const std::vector<std::string>& arguments, bool quiet,
        std::string* error) {
    const pid_t child = Start(program, arguments, quiet, -1, error);
    return child < 0 ? -1 : Wait(program, child, error);
}

// The test for a regular file is needed because access grants X_OK for folders that may be
// searched.
bool Executable(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    std::string folders = path;
    std::size_t start   = 0;
    // The "<=" lets a last empty entry count. An empty entry means the current folder: "/usr/bin:"
    // tries /usr/bin first, then ".".
    while (start <= folders.size()) {
        std::size_t end             = folders.find(':', start);
        end                         = end == std::string::npos ? folders.size() : end;
        const std::string folder    = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (Executable(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Finds the package without importing it (an import takes a quarter of a second).
bool HasMatplotlib(const std::string& interpreter) {
    std::string ignored;
    // Python's sys.exit turns False into status 0 and True into 1, so 0 means the package was
    // found. An interpreter that cannot be started gives -1 and counts as lacking it.
    return Run(interpreter,
               {"-c", "import importlib.util, sys; "
                      "sys.exit(importlib.util.find_spec('matplotlib') is None)"},
               true, &ignored) == 0;
}

// The plotting script started ahead of its data (PreparePlotting): it imports matplotlib
// while the file is processed and waits for its arguments on a socket, which, unlike a pipe,
// can be written without SIGPIPE when the script has ended.
struct PreparedScript {
    std::string interpreter;
    pid_t       child  = -1;
    int         socket = -1;
};

// One instance for the process, shared by PreparePlotting, which fills it, and RunPrepared, which
// uses it up.
PreparedScript& Prepared() {
    static PreparedScript prepared;
    return prepared;
}

} // namespace

// TREVO_PYTHON replaces the usual candidates instead of going before them, so a wrong value ends
// in the error and not in another Python. It must be a path, as PATH is not searched for it.
std::optional<std::string> FindPlotInterpreter(std::string* error) {
    std::vector<std::string> candidates;
    if (const char* configured = std::getenv("TREVO_PYTHON"); configured && *configured) {
        candidates.push_back(configured);
    } else {
        candidates.push_back("/usr/bin/python3");
        if (std::optional<std::string> found = OnPath("python3")) {
            candidates.push_back(*found);
        }
    }
    for (const std::string& candidate : candidates) {
        if (Executable(candidate) && HasMatplotlib(candidate)) {
            return candidate;
        }
    }
    std::string tried;
    for (const std::string& candidate : candidates) {
        tried += (tried.empty() ? "" : ", ") + candidate;
    }
    *error = "pictures need Python 3 with matplotlib (on Debian: apt-get install "
             "python3-matplotlib); none found (tried " +
             (tried.empty() ? std::string("no python3") : tried) + ")";
    return std::nullopt;
}

void PreparePlotting(const std::string& interpreter) {
    PreparedScript& prepared = Prepared();
    int             ends[2]  = {-1, -1};
    // Does nothing when a script is already waiting. Failures here go unreported, because
    // RunPlotScript can still start the script itself.
    if (prepared.child >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return;
    }
    std::string ignored;
    const pid_t child =
        Start(interpreter, {"-c", kPlotScript, "--arguments-on-stdin"}, false, ends[1], &ignored);
    // The child has its own copy of this end. Were ours left open, sending to a script that has
    // ended would not fail.
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        return; // the picture is drawn the usual way
    }
    prepared = PreparedScript{interpreter, child, ends[0]};
}

namespace {

// Hands `arguments` to the prepared script and waits for it: its exit status, -1 when it
// did not exit, -2 when none was prepared for `interpreter`.
int RunPrepared(const std::string& interpreter, const std::vector<std::string>& arguments,
                std::string* error) {
    PreparedScript& prepared = Prepared();
    if (prepared.child < 0 || prepared.interpreter != interpreter) {
        return -2;
    }
    std::string words;
    // Each argument ends in a NUL, the one character that command-line arguments cannot hold, so
    // titles and paths may contain spaces or line breaks.
    for (const std::string& argument : arguments) {
        words += argument;
        words += '\0';
    }
    bool sent = true;
    // send may take only part of the data, so `done` moves on by what was accepted. An interrupted
    // call is repeated; any other failure ends the loop, and the script's exit status then decides
    // the outcome.
    for (std::size_t done = 0; sent && done < words.size();) {
        const ssize_t wrote =
            send(prepared.socket, words.data() + done, words.size() - done, MSG_NOSIGNAL);
        sent = wrote > 0 || (wrote < 0 && errno == EINTR);
        done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
    }
    // Closing gives the script its end of input. It must come before Wait, or a script reading to
    // the end would wait for us while we wait for it.
    close(prepared.socket);
    const int status = Wait(interpreter, prepared.child, error);
    // Cleared so that the same child is not waited for twice; a second picture gets -2 and takes
    // the ordinary way.
    prepared.child   = -1;
    prepared.socket  = -1;
    return status;
}

} // namespace

bool RunPlotScript(const std::string& interpreter, const std::vector<std::string>& arguments,
                   std::string* error) {
    int status = RunPrepared(interpreter, arguments, error);
    if (status == -2) {
        std::vector<std::string> all = {"-c", kPlotScript};
        all.insert(all.end(), arguments.begin(), arguments.end());
        status = Run(interpreter, all, false, error);
    }
    if (status != 0) {
        // With a negative status, Start or Wait has already set the reason; only a positive exit
        // status needs a message here.
        if (status > 0) {
            *error = "the plotting script failed (exit status " + std::to_string(status) + ")";
        }
        return false;
    }
    return true;
}

namespace {

bool WriteData(const TemporaryFile& file, const std::string& text, std::string* error) {
    std::FILE* stream = std::fopen(file.Path().c_str(), "w");
    if (stream == nullptr) {
        *error = "cannot write the picture's data: " + std::string(std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // fclose comes first so that the stream is closed even after a short write. It also flushes,
    // so a full disk may show only here. `error` stays empty in both cases, and Draw supplies the
    // message.
    return std::fclose(stream) == 0 && written;
}

// Gives NaN and the infinities one fixed spelling, since printf may write "-nan" or "infinity".
// Other values keep seven significant digits: 0.123456789 becomes 0.1234568.
std::string Number(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    return text;
}

bool Draw(const std::string& interpreter, const char* kind, const std::string& data,
          const std::string& picturePath, const std::string& title, double thresholdDbfs,
          std::string* error, const std::vector<std::string>& more = {}) {
    // Must live until RunPlotScript returns: its destructor deletes the file that the script
    // reads.
    TemporaryFile file(".csv");
    if (!file.Valid() || !WriteData(file, data, error)) {
        if (error->empty()) {
            *error = "cannot write the picture's data into a temporary file";
        }
        return false;
    }
    std::vector<std::string> arguments = {kind,       "--data",         file.Path(),
                                          "--output", picturePath,      "--title",
                                          title,      "--threshold-db", Number(thresholdDbfs)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunPlotScript(interpreter, arguments, error);
}

} // namespace

bool PlotLevels(const std::string& interpreter, const file_processing::ProcessResult& result,
                const std::string& picturePath, const std::string& title, std::string* error) {
    std::string data = "time_s,input_min,input_max,output_min,output_max,sidechain_dbfs,"
                       "gain_reduction_db\n";
    for (std::size_t i = 0; i < result.bins.size(); ++i) {
        const engine::PlotBin& bin       = result.bins[i];
        // The middle of the column: with 0.01 s a column, column 2 lies at 0.025 s.
        const double           time      = (static_cast<double>(i) + 0.5) * result.binSeconds;
        // NaN marks a column without a measured gain, either because the machine was not
        // compressing or because smallestGain is still infinite.
        const double           reduction = result.compressing && std::isfinite(bin.smallestGain)
                                               ? host::GainReductionDb(bin.smallestGain, result.makeupDb)
                                               : std::nan("");
        data += Number(time) + "," + Number(bin.inputMin) + "," + Number(bin.inputMax) + "," +
                Number(bin.outputMin) + "," + Number(bin.outputMax) + "," +
                Number(engine::LevelToDbfs(bin.sideChainPeak)) + "," + Number(reduction) + "\n";
    }
    return Draw(interpreter, "levels", data, picturePath, title, result.thresholdDbfs, error);
}

bool PlotCurve(const std::string& interpreter, const TransferCurve& curve,
               const std::string& picturePath, const std::string& title, std::string* error) {
    std::string data = "input_dbfs,output_dbfs,gain_reduction_db\n";
    for (const CurvePoint& point : curve.points) {
        data += Number(point.inputDbfs) + "," + Number(point.outputDbfs) + "," +
                Number(point.gainReductionDb) + "\n";
    }
    return Draw(interpreter, "curve", data, picturePath, title, curve.thresholdDbfs, error,
                {"--curve-name", curve.name});
}

TemporaryFile::TemporaryFile(const std::string& suffix) {
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/trevo-XXXXXX" + suffix;
    // mkstemps replaces the six X's in place and creates the file, so the name is taken at once;
    // it needs the suffix length to find them. Only the path is kept, as WriteData opens the file
    // anew. On failure path_ stays empty and the destructor deletes nothing.
    const int   descriptor = mkstemps(path.data(), static_cast<int>(suffix.size()));
    if (descriptor >= 0) {
        close(descriptor);
        path_ = path;
    }
}

TemporaryFile::~TemporaryFile() {
    if (!path_.empty()) {
        unlink(path_.c_str());
    }
}

} // namespace trevo::cli
