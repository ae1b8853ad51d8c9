// The built machine library, loaded once per test process through the host driver.
#ifndef TREVO_TESTS_SUPPORT_LOADED_MACHINE_H
#define TREVO_TESTS_SUPPORT_LOADED_MACHINE_H

#include <gtest/gtest.h>

#include "host/machine_library.h"
#include "host/machine_session.h"
#include "plugin/compressor_machine.h"

namespace trevo::testing {

// The module CMake built, loaded with dlopen as a host loads it.
const host::MachineLibrary& MachineLibrary();

// A private copy of the built module, loaded under its own name: a fresh library instance
// whose process-wide state (the shared table) starts absent, as in a new process.
std::unique_ptr<host::MachineLibrary> FreshMachineLibrary();

// The machine's fields, read as a host that knows the object layout reads them.
inline const plugin::CompressorMachine& Fields(const host::MachineSession& session) {
    return *static_cast<const plugin::CompressorMachine*>(session.AsAdapterMachine());
}
inline plugin::CompressorMachine& Fields(MachineBase* machine) {
    return *static_cast<plugin::CompressorMachine*>(static_cast<AdapterMachine*>(machine));
}

// A session on the loaded library, for fixtures.
class MachineTest : public ::testing::Test {
protected:
    host::MachineSession session{MachineLibrary()};
};

} // namespace trevo::testing

#endif
