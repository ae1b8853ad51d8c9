#include "audio/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace trevo::audio {

namespace {

int  originalOutput   = -1; // a copy of the starting standard output, once moved away
bool outputRedirected = false;

// Keeps the starting standard output and points descriptor 1 at `target`.
bool MoveStandardOutputTo(int target) {
    std::fflush(stdout);
    if (originalOutput < 0) {
        originalOutput = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (originalOutput < 0) {
            return false;
        }
    }
    if (dup2(target, STDOUT_FILENO) < 0) {
        return false;
    }
    // Lines as they come, as on a terminal: a run that a closed pipe ends keeps what it said.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    return true;
}

} // namespace

void SilenceStandardOutput() {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        outputRedirected = MoveStandardOutputTo(null);
        close(null);
    }
}

int AudioOutputDescriptor() {
    if (!outputRedirected) {
        outputRedirected = MoveStandardOutputTo(STDERR_FILENO);
        if (!outputRedirected) {
            return -1;
        }
    }
    return originalOutput;
}

} // namespace trevo::audio
