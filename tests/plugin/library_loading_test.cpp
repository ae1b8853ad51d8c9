// Loading the module changes nothing in the host's process.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <xmmintrin.h>

#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

TEST(LibraryLoading, LeavesTheFloatingPointEnvironmentAlone) {
    std::fenv_t before;
    std::fegetenv(&before);
    const unsigned int mxcsrBefore = _mm_getcsr();
    // A fresh copy makes the module's load-time code run between the two readings; a copy loaded
    // earlier would have run it already.
    auto               library     = FreshMachineLibrary();
    ASSERT_TRUE(library);
    ASSERT_NE(library->Info(), nullptr);
    std::fenv_t after;
    std::fegetenv(&after);
    // The exception flags in this register are sticky, so even one inexact SSE result during
    // loading shows, unless its flag was already set.
    EXPECT_EQ(_mm_getcsr(), mxcsrBefore);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
}

TEST(LibraryLoading, GetInfoWorksWithoutAnyMachine) {
    auto library = FreshMachineLibrary();
    ASSERT_TRUE(library);
    EXPECT_EQ(library->Info(), library->Info());
    EXPECT_STREQ(library->Info()->fullName, "nv trevo");
}

} // namespace
} // namespace trevo::testing
