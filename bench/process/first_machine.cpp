// The first machine of a fresh process, through the driver: the shared table is built (and its
// pages first touched) inside this one construction. Prints its time in milliseconds; run it
// as a new process each time (scripts/bench_process.py does).
#include <chrono>
#include <cstdio>

#include "host/machine_library.h"
#include "host/machine_session.h"

// An argument names another build of the machine library.
int main(int argc, char** argv) {
    const char* path    = argc > 1 ? argv[1] : TREVO_MACHINE_PATH;
    const auto  library = trevo::host::MachineLibrary::Open(path, nullptr);
    if (!library) {
        std::fprintf(stderr, "cannot open the machine library\n");
        return 1;
    }
    const auto                        started = std::chrono::steady_clock::now();
    const trevo::host::MachineSession session(*library);
    const auto                        ended = std::chrono::steady_clock::now();
    if (!session.Valid()) {
        std::fprintf(stderr, "the machine library made no machine\n");
        return 1;
    }
    std::printf("%.3f\n", std::chrono::duration<double, std::milli>(ended - started).count());
    return 0;
}
