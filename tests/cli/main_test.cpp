// The command line as a whole: help with examples for every command, and exit statuses.
#include <string>

#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace trevo::testing {
namespace {

// Checks the top level of the command line: the listed help requests exit 0 and show examples that
// call trevo, while a missing command, an unknown one or a surplus argument exits 2 with something
// on standard error.
TEST(TrevoCommandLine, EveryCommandHasHelpWithExamples) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"process", "--help"},
                                               {"info", "--help"},
                                               {"curve", "--help"},
                                               {"demo", "--help"}}) {
        const TrevoRun run = RunTrevo(arguments);
        EXPECT_EQ(run.exitCode, 0) << arguments[0];
        EXPECT_NE(run.out.find("Examples:"), std::string::npos) << arguments[0] << "\n" << run.out;
        EXPECT_NE(run.out.find("trevo "), std::string::npos) << arguments[0];
    }
}

TEST(TrevoCommandLine, NoCommandOrAnUnknownOneIsBadUsage) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{}, {"squash"}, {"info", "extra"}}) {
        const TrevoRun run = RunTrevo(arguments);
        // The first row is an empty list, so arguments[0] may be read only after the empty()
        // check.
        EXPECT_EQ(run.exitCode, 2) << (arguments.empty() ? "(none)" : arguments[0]);
        // Checks just that something is said; the exact wording is pinned in messages_test.cpp.
        EXPECT_FALSE(run.err.empty());
    }
}

} // namespace
} // namespace trevo::testing
