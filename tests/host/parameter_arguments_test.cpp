// NAME=VALUE arguments against the machine's own texts, read through the host driver.
#include "host/parameter_arguments.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/machine_session.h"
#include "host/parameter_units.h"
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
        // Raw values, asked for, pass as they are.
        {"Ratio=raw:30", 4, 30},
        {"Attack=raw:1", 6, 1},
        {"F Q=RAW: 127", 2, 127},
        // A plain number is in the parameter's unit; a choice's is its raw value.
        {"Ratio=4", 4, 30},
        {"Attack=10", 6, 100},
        {"Treshold=-20", 3, 88},
        {"Knee=6", 5, 3},
        {"Gain=6", 8, 6},
        {"F Cut=1200", 1, NearestCutoff(1200.0)},
        {"F Type=2", 0, 2},
        {"Bypass=2", 9, 2},
        // Threshold: (raw - 128) × 0.5 dB.
        {"Treshold=-20dB", 3, 88},
        {"Treshold=-20.2dB", 3, 88},
        {"Treshold=-20.3dB", 3, 87},
        {"Treshold=0dB", 3, 128},
        {"Treshold=-64 dB", 3, 0},
        {"Treshold=-20dBFS", 3, 88},
        // Ratio: raw × 0.1 + 1.
        {"Ratio=4:1", 4, 30},
        {"Ratio=2.5:1", 4, 15},
        {"Ratio=25:1", 4, 240},
        // Knee: the full width in dB, 2 × raw × 0.1 nepers; raw 3 is 5.2 dB wide, raw 4 6.9 dB.
        {"Knee=6dB", 5, 3},
        {"Knee=0dB", 5, 0},
        {"Knee=104.2dB", 5, 60},
        {"Knee=347.4dB", 5, 200},
        // Times: raw × 0.1 ms to 95 % of a step; seconds are taken as 1000 ms.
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
        {"F Cut=1.2 kHz", 1, NearestCutoff(1200.0)},
        {"F Cut=1k", 1, NearestCutoff(1000.0)},
        {"F Cut=1kHz", 1, NearestCutoff(1000.0)},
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
        {"Ratio=241", "1.00:1 .. 25.00:1 (or raw:0..240)"},
        {"Ratio=raw:241", "1.00:1 .. 25.00:1 (or raw:0..240)"},
        {"Ratio=30:1", "out of range"},
        {"Ratio=raw:2.5", "not a raw value"},
        {"Treshold=1dB", "-64.0 dB .. 0.0 dB (or raw:0..128)"},
        {"Treshold=-64.1dB", "out of range"},
        {"Treshold=raw:-20", "out of range"},
        {"Attack=0", "0.1 ms .. 500.0 ms (or raw:1..5000)"},
        {"Attack=1e9ms", "is out of range; Attack takes 0.1 ms .. 500.0 ms"},
        {"Attack=1e400", "is out of range; Attack takes 0.1 ms .. 500.0 ms"},
        {"Attack=0.04ms", "out of range"},
        {"Attack=10Hz", "has the wrong unit"},
        {"F Cut=20Hz", "30.79 Hz .. 18639.00 Hz (or raw:0..127)"},
        {"F Cut=20kHz", "out of range"},
        {"F Q=0.01", "out of range"},
        {"F Q=2oct", "is a bandwidth, but F Q of 12dB hp is a Q"},
        {"F Q=2dB", "has the wrong unit"},
        {"Knee=400dB", "a full width 0.0 dB .. 347.4 dB (or raw:0..200)"},
        {"F Q=1dB", "raw:0..127"},
        {"F Type=12dB xx",
         "\"12dB lp\", \"12dB hp\", \"12dB bp\", \"12dB notch\", \"Passthrough\""},
        {"F Type=5", "out of range"},
        {"Bypass=3", "\"Envelope\", \"Off\", \"On\" (or raw:0..2)"},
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
    // The knee's text is its half-width in nepers; a knee in dB is its full width instead.
    const int knee = arguments.FindParameter("Knee");
    for (int index = 0; index < description.parameterCount; ++index) {
        const ParameterDescriptor& descriptor = *description.parameterList[index];
        for (std::int32_t raw = descriptor.minimum; raw <= descriptor.maximum; ++raw) {
            if (index == knee) {
                std::string                                 error;
                const std::optional<host::ParameterSetting> setting = arguments.Parse(
                    "Knee=" + std::to_string(host::KneeWidthDb(raw)) + "dB", &error);
                ASSERT_TRUE(setting) << "Knee raw " << raw << ": " << error;
                EXPECT_EQ(setting->raw, raw) << "Knee raw " << raw;
                continue;
            }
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

// Arguments in units are matched against the texts of a parameter's ends only: that holds
// while every text of a parameter with a law carries the ends' unit and its number lies
// between theirs, rising or falling with the raw value as they do.
TEST_F(ParameterArgumentsTest, TheTextsOfAParameterWithALawLieBetweenTheTextsOfItsEnds) {
    const MachineDescription& description = session.Description();
    for (const char* name : {"F Cut", "Treshold", "Ratio", "Knee", "Attack", "Decay", "Gain"}) {
        SCOPED_TRACE(name);
        const int index = arguments.FindParameter(name);
        ASSERT_GE(index, 0);
        const ParameterDescriptor& descriptor = *description.parameterList[index];
        const auto                 number     = [&](std::int32_t raw, std::string* unit) {
            const std::optional<std::string> text = session.Text(index, raw);
            EXPECT_TRUE(text) << raw;
            std::size_t  end   = 0;
            const double value = text ? std::stod(*text, &end) : 0.0;
            *unit              = text ? text->substr(end) : "";
            return value;
        };
        std::string  endUnit;
        const double first  = number(descriptor.minimum, &endUnit);
        const double last   = number(descriptor.maximum, &endUnit);
        const bool   rising = last >= first;
        double       before = first;
        for (std::int32_t raw = descriptor.minimum; raw <= descriptor.maximum; ++raw) {
            std::string  unit;
            const double value = number(raw, &unit);
            EXPECT_EQ(unit, endUnit) << raw;
            EXPECT_TRUE(rising ? value >= before : value <= before) << raw << ": " << value;
            before = value;
        }
    }
}

// The raw value whose quantity lies nearest, by search over every raw value.
int Nearest(double       target, double (*quantity)(std::int32_t cutoff, std::int32_t q),
            std::int32_t cutoff) {
    int    best     = 0;
    double distance = 1e300;
    for (int q = 0; q <= 127; ++q) {
        if (std::fabs(quantity(cutoff, q) - target) < distance) {
            distance = std::fabs(quantity(cutoff, q) - target);
            best     = q;
        }
    }
    return best;
}

// "F Q" in units is a Q or a bandwidth at the type and cutoff given among the arguments, in
// whichever order they come, else at the defaults (or the values a host passes as its base).
TEST_F(ParameterArgumentsTest, AFilterQInUnitsIsTakenAtTheTypeAndCutoffGivenInAnyOrder) {
    const int cutoff1k = NearestCutoff(1000.0);
    const struct {
        std::vector<std::string> arguments;
        int                      expectedQ;
    } cases[] = {
        {{"F Q=0.7", "F Cut=1kHz"}, Nearest(0.7, host::FilterQ, cutoff1k)},
        {{"F Cut=1kHz", "F Q=0.7"}, Nearest(0.7, host::FilterQ, cutoff1k)},
        {{"F Q=0.7", "F Type=lp", "F Cut=18639Hz"}, Nearest(0.7, host::FilterQ, 127)},
        {{"F Q=2oct", "F Type=bp"}, Nearest(2.0, host::BandwidthOctaves, 0)},
        {{"F Type=notch", "F Q=0.5 octaves", "F Cut=1k"},
         Nearest(0.5, host::BandwidthOctaves, cutoff1k)},
        {{"F Q=raw:12", "F Type=bp"}, 12},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto  settings = arguments.ParseAll(c.arguments, &error);
        ASSERT_TRUE(settings) << c.arguments.front() << ": " << error;
        ASSERT_EQ(settings->size(), c.arguments.size());
        bool sawQ = false;
        for (const host::ParameterSetting& setting : *settings) {
            if (setting.index == 2) {
                EXPECT_EQ(setting.raw, c.expectedQ) << c.arguments.front();
                sawQ = true;
            }
        }
        EXPECT_TRUE(sawQ);
    }
    // A host's own current values stand in for those not given.
    std::vector<std::int32_t> base(10, 0);
    base[0] = 2; // band-pass
    base[1] = cutoff1k;
    std::string error;
    const auto  settings = arguments.ParseAll({"F Q=2oct"}, &error, nullptr, base);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->front().raw, Nearest(2.0, host::BandwidthOctaves, cutoff1k));
    EXPECT_FALSE(arguments.ParseAll({"F Type=Passthrough", "F Q=2oct"}, &error));
    EXPECT_NE(error.find("no filter"), std::string::npos) << error;
}

// A raw value asked for comes with a note of what it means; a plain number needs none.
TEST_F(ParameterArgumentsTest, ARawValueComesWithANoteOfWhatItMeans) {
    const struct {
        const char*              argument;
        std::vector<const char*> inNote; // empty: no note
    } cases[] = {
        {"Ratio=raw:4", {"'Ratio=raw:4' is 1.40:1"}},
        {"Attack=raw:10", {"1.0 ms to 95 %"}},
        {"Decay=raw:2000", {"200.0 ms"}},
        {"Knee=raw:6", {"a knee 10.4 dB wide"}},
        {"Treshold=raw:88", {"-20.0 dBFS"}},
        {"F Cut=raw:41", {"f0 1011 Hz"}},
        {"F Q=raw:49", {"Q "}},
        {"Gain=raw:6", {}},
        {"F Type=2", {}},
        {"Bypass=1", {}},
        {"Ratio=4:1", {}},
        {"Ratio=4", {}},
    };
    for (const auto& c : cases) {
        std::string error;
        std::string note;
        ASSERT_TRUE(arguments.Parse(c.argument, &error, &note)) << c.argument << ": " << error;
        EXPECT_EQ(note.empty(), c.inNote.empty()) << c.argument << " gave: " << note;
        for (const char* part : c.inNote) {
            EXPECT_NE(note.find(part), std::string::npos) << c.argument << " gave: " << note;
        }
    }
}

// A plain number is bit for bit the same value with its unit, for every numeric parameter and
// every step's own value; a band-pass or notch Q is the one the LV2 plug-in's "q" port takes.
TEST_F(ParameterArgumentsTest, APlainNumberIsTheSameValueWithItsUnit) {
    const struct {
        const char* name;
        const char* unit;
        int         index;
        double (*law)(std::int32_t raw);
    } laws[] = {
        {"Treshold", "dB", 3, host::ThresholdDbfs}, {"Ratio", ":1", 4, host::RatioToOne},
        {"Knee", "dB", 5, host::KneeWidthDb},       {"Attack", "ms", 6, host::Time95Ms},
        {"Decay", "ms", 7, host::Time95Ms},         {"Gain", "dB", 8, host::MakeupGainDb},
        {"F Cut", "Hz", 1, host::CutoffHz},
    };
    const MachineDescription& description = session.Description();
    for (const auto& law : laws) {
        const ParameterDescriptor& descriptor = *description.parameterList[law.index];
        for (std::int32_t raw = descriptor.minimum; raw <= descriptor.maximum;
             raw += std::max(1, (descriptor.maximum - descriptor.minimum) / 300)) {
            const std::string number = std::to_string(law.law(raw));
            std::string       error;
            const auto        plain = arguments.Parse(std::string(law.name) + "=" + number, &error);
            const auto        withUnit =
                arguments.Parse(std::string(law.name) + "=" + number + law.unit, &error);
            ASSERT_EQ(plain.has_value(), withUnit.has_value()) << law.name << "=" << number;
            if (plain) {
                EXPECT_EQ(plain->raw, withUnit->raw) << law.name << "=" << number;
            }
        }
    }
    // "F Q=2" is a Q of 2 for a band-pass too: the step the plug-in takes at its type and cutoff.
    std::string error;
    const auto  settings = arguments.ParseAll({"F Type=bp", "F Cut=1k", "F Q=2"}, &error);
    ASSERT_TRUE(settings) << error;
    const std::int32_t cutoff = settings->at(1).raw;
    const std::int32_t q      = settings->at(2).raw;
    for (std::int32_t other : {q - 1, q + 1}) {
        EXPECT_LT(
            std::fabs(std::log(host::QOfBandwidth(host::BandwidthOctaves(cutoff, q)) / 2.0)),
            std::fabs(std::log(host::QOfBandwidth(host::BandwidthOctaves(cutoff, other)) / 2.0)))
            << "raw " << q << " against " << other;
    }
}

} // namespace
} // namespace trevo::testing
