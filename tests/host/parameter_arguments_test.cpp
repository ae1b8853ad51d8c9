// NAME=VALUE arguments against the machine's own texts, read through the host driver.
#include "host/parameter_arguments.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "host/machine_session.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

// The raw "F Cut" whose design frequency, 50^((v + 1) / 128) × 380 − 361 Hz, lies nearest.
int NearestCutoff(double hz) {
    int    best     = 0;
    double distance = 1e300;
    for (int v = 0; v <= 127; ++v) {
        const double f = std::pow(50.0, (v + 1) / 128.0) * 380.0 - 361.0;
        if (std::fabs(f - hz) < distance) {
            distance = std::fabs(f - hz);
            best     = v;
        }
    }
    return best;
}

class ParameterArgumentsTest : public ::testing::Test {
protected:
    host::MachineSession           session{MachineLibrary()};
    const host::ParameterArguments arguments{
        session.Description(),
        [this](int index, std::int32_t value) { return session.Text(index, value); }};
};

struct Mapping {
    const char* argument;
    int         index;
    int         raw;
};

TEST_F(ParameterArgumentsTest, ValuesMapToTheRawValueWhoseTextIsNearest) {
    const Mapping mappings[] = {
        // Raw values pass as they are.
        {"Ratio=30", 4, 30},
        {"Attack=1", 6, 1},
        {"F Q=127", 2, 127},
        // Threshold: (raw - 128) × 0.5 dB.
        {"Treshold=-20dB", 3, 88},
        {"Treshold=-20.2dB", 3, 88},
        {"Treshold=-20.3dB", 3, 87},
        {"Treshold=0dB", 3, 128},
        {"Treshold=-64 dB", 3, 0},
        // Ratio: raw × 0.1 + 1.
        {"Ratio=4:1", 4, 30},
        {"Ratio=2.5:1", 4, 15},
        {"Ratio=25:1", 4, 240},
        // Knee and times: raw × 0.1 in dB or ms; seconds are taken as 1000 ms.
        {"Knee=6dB", 5, 60},
        {"Attack=10ms", 6, 100},
        {"Attack=10.04ms", 6, 100},
        {"Attack=10.06ms", 6, 101},
        {"Decay=0.5s", 7, 5000},
        {"Decay=1500ms", 7, 15000},
        // Gain: whole dB.
        {"Gain=6dB", 8, 6},
        // Cutoff: nearest design frequency; kHz are 1000 Hz.
        {"F Cut=1200Hz", 1, NearestCutoff(1200.0)},
        {"F Cut=1.2kHz", 1, NearestCutoff(1200.0)},
        {"F Cut=18639Hz", 1, 127},
        {"F Cut=30.79Hz", 1, 0},
        // Labels, whole or by their last word, in any case.
        {"F Type=12dB bp", 0, 2},
        {"F Type=12db LP", 0, 0},
        {"F Type=notch", 0, 3},
        {"F Type=Passthrough", 0, 4},
        {"Bypass=Envelope", 9, 0},
        {"Bypass=off", 9, 1},
        {"Bypass=ON", 9, 2},
    };
    for (const Mapping& mapping : mappings) {
        std::string                                 error;
        const std::optional<host::ParameterSetting> setting =
            arguments.Parse(mapping.argument, &error);
        ASSERT_TRUE(setting) << mapping.argument << ": " << error;
        EXPECT_EQ(setting->index, mapping.index) << mapping.argument;
        EXPECT_EQ(setting->raw, mapping.raw) << mapping.argument;
    }
}

TEST_F(ParameterArgumentsTest, NamesAreFoundInAnySpellingAUserMightType) {
    const std::pair<const char*, int> names[] = {
        {"F Cut", 1},         {"f cut", 1},    {"FCUT", 1},      {"f-cut", 1},     {"f_cut", 1},
        {"Filter Cutoff", 1}, {"Treshold", 3}, {"threshold", 3}, {"THRESHOLD", 3}, {" Ratio ", 4},
        {"bypass", 9},        {"Foo", -1},     {"", -1},         {"F", -1},
    };
    for (const auto& [name, index] : names) {
        EXPECT_EQ(arguments.FindParameter(name), index) << "'" << name << "'";
    }
}

struct Rejection {
    const char* argument;
    const char* message; // must appear in the error
};

TEST_F(ParameterArgumentsTest, BadValuesAreRejectedNamingWhatIsAccepted) {
    const Rejection rejections[] = {
        {"Ratio=241", "1.00:1 .. 25.00:1 (raw 0..240)"},
        {"Ratio=30:1", "out of range"},
        {"Ratio=2.5", "has no unit"},
        {"Treshold=1dB", "-64.0 dB .. 0.0 dB (raw 0..128)"},
        {"Treshold=-64.1dB", "out of range"},
        {"Treshold=-20", "write -20dB for a value in dB"},
        {"Attack=0", "0.1 ms .. 500.0 ms (raw 1..5000)"},
        {"Attack=0.04ms", "out of range"},
        {"Attack=10Hz", "has the wrong unit"},
        {"F Cut=20Hz", "30.79 Hz .. 18639.00 Hz (raw 0..127)"},
        {"F Cut=20kHz", "out of range"},
        {"F Q=0.5", "has no unit"},
        {"F Q=1dB", "raw 0..127"},
        {"F Type=12dB xx",
         "\"12dB lp\", \"12dB hp\", \"12dB bp\", \"12dB notch\", \"Passthrough\""},
        {"F Type=5", "out of range"},
        {"Bypass=3", "\"Envelope\", \"Off\", \"On\" (raw 0..2)"},
        {"Gain=nan", "not a value"},
        {"Gain=inf dB", "not a value"},
        {"Gain=", "not a value"},
        {"Decay=99999999999999999999", "out of range"},
        {"Loudness=3", "F Type, F Cut, F Q, Treshold (or Threshold), Ratio, Knee, Attack, "
                       "Decay, Gain, Bypass"},
        {"Ratio", "NAME=VALUE"},
    };
    for (const Rejection& rejection : rejections) {
        std::string error;
        EXPECT_FALSE(arguments.Parse(rejection.argument, &error)) << rejection.argument;
        EXPECT_NE(error.find(rejection.message), std::string::npos)
            << rejection.argument << " gave: " << error;
    }
}

TEST_F(ParameterArgumentsTest, EveryRawValueInRangeComesBackFromItsOwnText) {
    // Any value the machine shows, typed back in, selects the raw value that showed it.
    const MachineDescription& description = session.Description();
    for (int index = 0; index < description.parameterCount; ++index) {
        const ParameterDescriptor& descriptor = *description.parameterList[index];
        for (std::int32_t raw = descriptor.minimum; raw <= descriptor.maximum; ++raw) {
            const std::optional<std::string> text = session.Text(index, raw);
            if (!text) {
                continue;
            }
            std::string compact;
            for (char c : *text) {
                compact += c == ' ' && index != 0 ? "" : std::string(1, c);
            }
            std::string                                 error;
            const std::optional<host::ParameterSetting> setting =
                arguments.Parse(std::string(descriptor.shortName) + "=" + compact, &error);
            ASSERT_TRUE(setting) << descriptor.shortName << " " << *text << ": " << error;
            EXPECT_EQ(setting->raw, raw) << descriptor.shortName << " " << *text;
        }
    }
}

} // namespace
} // namespace trevo::testing
