/*
 * Loads a private copy of the built module from a uniquely named temporary file.
 */
#include "tests/support/loaded_machine.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace trevo::testing {

std::unique_ptr<host::MachineLibrary> FreshMachineLibrary() {
    static int  copies = 0;
    std::string path   = ::testing::TempDir() + "trevo-fresh-" + std::to_string(getpid()) + "-" +
                       std::to_string(copies++) + ".so";
    {
        // This scope closes and flushes the copy before Open reads it.
        std::ifstream source(TREVO_MACHINE_PATH, std::ios::binary);
        std::ofstream target(path, std::ios::binary);
        target << source.rdbuf();
    }
    std::string error;
    auto        library = host::MachineLibrary::Open(path, &error);
    std::remove(path.c_str()); // the mapping stays; the file is no longer needed
    if (!library) {
        // A failed load marks the test as failed but still returns null to the caller.
        ADD_FAILURE() << error;
    }
    return library;
}

} // namespace trevo::testing
