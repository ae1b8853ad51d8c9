// The built machine library for GoogleTest cases: fresh private copies and a fixture.
#ifndef TREVO_TESTS_SUPPORT_LOADED_MACHINE_H
#define TREVO_TESTS_SUPPORT_LOADED_MACHINE_H

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/built_machine.h"

namespace trevo::testing {

// A private copy of the built module, loaded under its own name: a fresh library instance
// whose process-wide state (the shared table) starts absent, as in a new process.
std::unique_ptr<host::MachineLibrary> FreshMachineLibrary();

// A session on the loaded library, for fixtures.
class MachineTest : public ::testing::Test {
protected:
    host::MachineSession session{MachineLibrary()};
};

} // namespace trevo::testing

#endif
