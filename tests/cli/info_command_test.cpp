// `trevo info`: the description and the ten parameters as the machine gives them.
#include <string>

#include <gtest/gtest.h>

#include "host/machine_session.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

TEST(InfoCommand, PrintsEveryParameterWithItsRangeDefaultAndTexts) {
    const TrevoRun run = RunTrevo({"info"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("nv trevo"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("10 parameters"), std::string::npos) << run.out;

    host::MachineSession      session(MachineLibrary());
    const MachineDescription& description = session.Description();
    for (int i = 0; i < description.parameterCount; ++i) {
        const ParameterDescriptor& parameter = *description.parameterList[i];
        // The row of parameter i: its index, names, range and default.
        const std::size_t row = run.out.find("  " + std::to_string(i) + "  " + parameter.shortName);
        ASSERT_NE(row, std::string::npos) << parameter.shortName << " in\n" << run.out;
        const std::string line = run.out.substr(row, run.out.find('\n', row) - row);
        EXPECT_NE(line.find(parameter.longName), std::string::npos) << line;
        EXPECT_NE(
            line.find(std::to_string(parameter.minimum) + ".." + std::to_string(parameter.maximum)),
            std::string::npos)
            << line;
        EXPECT_NE(line.find(" " + std::to_string(parameter.defaultValue) + " "), std::string::npos)
            << line;
    }
    // Texts of the minimum, default and maximum, as the machine formats them.
    for (const char* texts :
         {"12dB lp | 12dB hp | Passthrough", "30.79 Hz | 30.79 Hz | 18639.00 Hz",
          "(none) | (none) | (none)", "-64.0 dB | 0.0 dB | 0.0 dB", "1.00:1 | 2.50:1 | 25.00:1",
          "0.1 ms | 200.0 ms | 1500.0 ms", "Envelope | Off | On"}) {
        EXPECT_NE(run.out.find(texts), std::string::npos) << texts << " in\n" << run.out;
    }
}

// The defaults as they run, with what the sound does where the text does not say it, and
// what each unit means, said once.
TEST(InfoCommand, ShowsWhatTheDefaultsDoAndExplainsEachUnitOnce) {
    const TrevoRun run = RunTrevo({"info"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string compact = SingleSpaced(run.out);
    for (const char* line :
         {"Knee 60 6.0 dB soft knee 104.2 dB wide (52.1 dB each side of the threshold)",
          "Attack 400 40.0 ms 95 % of a rise in 40.0 ms (time constant 13.3 ms)",
          "Decay 2000 200.0 ms 95 % of a fall in 200.0 ms (time constant 66.7 ms)",
          "F Q 49 Q 0.38 at 31 Hz", "Ratio 15 2.50:1 Knee"}) {
        EXPECT_NE(compact.find(line), std::string::npos) << line << " in\n" << run.out;
    }
    for (const char* explanation :
         {"half-width in nepers", "time to 95 % of a step", "design frequency f0",
          "bandwidth in octaves", "dB against full scale"}) {
        const std::size_t first = run.out.find(explanation);
        EXPECT_NE(first, std::string::npos) << explanation << " in\n" << run.out;
        EXPECT_EQ(run.out.find(explanation, first + 1), std::string::npos)
            << explanation << " more than once in\n"
            << run.out;
    }
}

} // namespace
} // namespace trevo::testing
