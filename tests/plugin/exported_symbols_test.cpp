// The module's dynamic symbol table offers exactly the two entry points.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/dynamic_symbols.h"

namespace trevo::testing {
namespace {

TEST(ExportedSymbols, AreExactlyGetInfoAndCreateMachine) {
    const std::set<std::string> symbols = DefinedDynamicSymbols(TREVO_MACHINE_PATH);
    EXPECT_EQ(symbols, (std::set<std::string>{"CreateMachine", "GetInfo"}));
}

TEST(ExportedSymbols, TheModuleBearsTheMachinesFullName) {
    const std::string path = TREVO_MACHINE_PATH;
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "nv trevo.so");
}

} // namespace
} // namespace trevo::testing
