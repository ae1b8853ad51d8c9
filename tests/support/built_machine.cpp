/*
 * Opens the machine library on the first call and keeps it in a function-local static, so that
 * later callers share one instance and initialisation is thread-safe.
 */
#include "tests/support/built_machine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace trevo::testing {

const host::MachineLibrary& MachineLibrary() {
    static const std::unique_ptr<host::MachineLibrary> library = [] {
        std::string error;
        auto        loaded = host::MachineLibrary::Open(TREVO_MACHINE_PATH, &error);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return loaded;
    }();
    return *library;
}

} // namespace trevo::testing
