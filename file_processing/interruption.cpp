#include "file_processing/interruption.h"

#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace trevo::file_processing {

namespace {

volatile std::sig_atomic_t gInterruptingSignal = 0;

extern "C" void OnInterruption(int signal) {
    gInterruptingSignal = signal;
}

} // namespace

void InstallInterruptionHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterruption;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read that waits (a pipe, a slow disk) returns, and the run stops.
    action.sa_flags = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2}) {
        sigaction(signal, &action, nullptr);
    }
    // A file-size limit makes the write that crosses it fail (EFBIG), a write error like a
    // full disk, instead of killing the run with its temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

int InterruptingSignal() {
    return gInterruptingSignal;
}

void EndByInterruptingSignal() {
    const int signal = gInterruptingSignal;
    if (signal == 0) {
        return;
    }
    std::fflush(nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    std::raise(signal);
}

} // namespace trevo::file_processing
