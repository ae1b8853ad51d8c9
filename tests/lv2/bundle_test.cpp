// The bundle through lilv's own tools, as a user meets it: lv2info reads the description,
// lv2apply processes a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/machine_session.h"
#include "tests/lv2/lv2_support.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

constexpr std::uint32_t kSeed = 7340033;

// The control ports' symbols, in the machine's parameter order.
const char* const kSymbols[] = {"f_type", "f_cut",  "f_q",   "treshold", "ratio",
                                "knee",   "attack", "decay", "gain",     "bypass"};

struct Lv2InfoPort {
    std::vector<std::string>   types;
    std::string                symbol;
    std::string                name;
    double                     minimum = -1, maximum = -1, defaultValue = -1;
    std::vector<std::string>   properties;
    std::map<int, std::string> scalePoints;
};

std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    const auto end   = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The "Port N:" sections of lv2info's report.
std::map<int, Lv2InfoPort> ParseLv2Info(const std::string& report) {
    std::map<int, Lv2InfoPort> ports;
    std::istringstream         lines(report);
    std::string                line;
    Lv2InfoPort*               port = nullptr;
    std::string                key;
    while (std::getline(lines, line)) {
        const std::string text = Trim(line);
        if (text.rfind("Port ", 0) == 0 && text.back() == ':') {
            port = &ports[std::stoi(text.substr(5))];
            key.clear();
            continue;
        }
        if (port == nullptr || text.empty()) {
            continue;
        }
        std::string value = text;
        if (const auto colon = text.find(':'); colon != std::string::npos &&
                                               text.find("http") != 0 &&
                                               text.find('=') == std::string::npos) {
            key   = text.substr(0, colon);
            value = Trim(text.substr(colon + 1));
        }
        if (key == "Type" && !value.empty()) {
            port->types.push_back(value.substr(value.rfind('#') + 1));
        } else if (key == "Properties" && !value.empty()) {
            port->properties.push_back(value.substr(value.rfind('#') + 1));
        } else if (key == "Scale Points" && value.find(" = \"") != std::string::npos) {
            const auto equals = value.find(" = \"");
            port->scalePoints[std::stoi(value.substr(0, equals))] =
                value.substr(equals + 4, value.size() - equals - 5);
        } else if (key == "Symbol") {
            port->symbol = value;
        } else if (key == "Name") {
            port->name = value;
        } else if (key == "Minimum") {
            port->minimum = std::stod(value);
        } else if (key == "Maximum") {
            port->maximum = std::stod(value);
        } else if (key == "Default") {
            port->defaultValue = std::stod(value);
        }
    }
    return ports;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class Lv2Tools : public ::testing::Test {
protected:
    void SetUp() override {
        if (*Lv2InfoProgram() == '\0' || *Lv2ApplyProgram() == '\0') {
            GTEST_SKIP() << "lilv-utils (lv2info, lv2apply) is not installed";
        }
    }

    // lv2apply on `input` at `rateHz` with `values` for the ten controls.
    StereoSignal Apply(const StereoSignal& input, int rateHz, const RawValues& values) {
        const std::string folder = TestFolder();
        const std::string in     = folder + "in.wav";
        const std::string out    = folder + "out-" + std::to_string(runs_++) + ".wav";
        WriteWav(in, input, rateHz);
        std::string command = std::string(Lv2ApplyProgram()) + " -i '" + in + "' -o '" + out + "'";
        for (std::size_t i = 0; i < values.size(); ++i) {
            command += std::string(" -c ") + kSymbols[i] + " " + std::to_string(values[i]);
        }
        command += std::string(" ") + PluginUri();
        EXPECT_EQ(RunLv2Tool(command), 0) << command;
        int                rate   = 0;
        const StereoSignal output = ReadWav(out, &rate);
        EXPECT_EQ(rate, rateHz);
        return output;
    }

    int runs_ = 0;
};

TEST_F(Lv2Tools, Lv2InfoListsTheTenControlsWithTheMachinesNamesRangesAndDefaults) {
    std::string report;
    ASSERT_EQ(RunLv2Tool(std::string(Lv2InfoProgram()) + " " + PluginUri(), &report), 0);
    const std::map<int, Lv2InfoPort> ports = ParseLv2Info(report);
    ASSERT_EQ(ports.size(), 15u) << report;

    host::MachineSession      session(MachineLibrary());
    const MachineDescription& description = session.Description();
    ASSERT_EQ(description.parameterCount, 10);
    for (int i = 0; i < 10; ++i) {
        const ParameterDescriptor& parameter = *description.parameterList[i];
        const Lv2InfoPort&         port      = ports.at(i);
        SCOPED_TRACE(parameter.shortName);
        EXPECT_TRUE(Has(port.types, "ControlPort") && Has(port.types, "InputPort"));
        EXPECT_TRUE(Has(port.properties, "integer"));
        EXPECT_EQ(port.symbol, kSymbols[i]);
        EXPECT_EQ(port.name, parameter.shortName);
        EXPECT_EQ(port.minimum, parameter.minimum);
        EXPECT_EQ(port.maximum, parameter.maximum);
        EXPECT_EQ(port.defaultValue, parameter.defaultValue);
        // Enumerations carry the machine's own label for every value of the range.
        if (Has(port.properties, "enumeration")) {
            std::map<int, std::string> labels;
            for (int v = parameter.minimum; v <= parameter.maximum; ++v) {
                labels[v] = session.Text(i, v).value_or("(no text)");
            }
            EXPECT_EQ(port.scalePoints, labels);
        }
    }
    EXPECT_TRUE(Has(ports.at(0).properties, "enumeration"));
    EXPECT_TRUE(Has(ports.at(9).properties, "enumeration"));

    EXPECT_TRUE(Has(ports.at(10).types, "ControlPort") && Has(ports.at(10).types, "OutputPort"));
    EXPECT_EQ(ports.at(10).symbol, "gain_reduction");
    const char* const audio[] = {"in_l", "in_r", "out_l", "out_r"};
    for (int i = 11; i < 15; ++i) {
        EXPECT_TRUE(Has(ports.at(i).types, "AudioPort")) << i;
        EXPECT_TRUE(Has(ports.at(i).types, i < 13 ? "InputPort" : "OutputPort")) << i;
        EXPECT_EQ(ports.at(i).symbol, audio[i - 11]);
    }
}

TEST_F(Lv2Tools, Lv2ApplyGivesTheDriversOutputBitForBit) {
    const StereoSignal input    = TestSignal(20000, kSeed);
    const RawValues    values[] = {kDefaultRawValues,
                                   {0, 40, 100, 80, 60, 0, 5, 300, 6, 1},
                                   {2, 70, 20, 96, 120, 120, 20, 800, 0, 0}};
    for (const RawValues& setting : values) {
        EXPECT_TRUE(Apply(input, 44100, setting) == DriverOutput(input, setting));
    }
}

TEST_F(Lv2Tools, Lv2ApplyGivesWhatTrevoProcessGives) {
    if (*TREVO_CLI_PROGRAM == '\0') {
        GTEST_SKIP() << "the command-line host is not part of this build";
    }
    host::MachineSession      session(MachineLibrary());
    const MachineDescription& description = session.Description();
    const StereoSignal        input       = TestSignal(20000, kSeed);
    const RawValues           values[]    = {kDefaultRawValues,
                                             {0, 40, 100, 80, 60, 0, 5, 300, 6, 1},
                                             {3, 90, 60, 100, 30, 60, 400, 2000, 0, 0}};
    for (const RawValues& setting : values) {
        const std::string folder = TestFolder();
        const std::string in     = folder + "cli-in.wav";
        const std::string out    = folder + "cli-out.wav";
        WriteWav(in, input, 44100);
        std::string command = std::string(TREVO_CLI_PROGRAM) + " --machine '" + TREVO_MACHINE_PATH +
                              "' process '" + in + "' '" + out + "' --no-progress --host-start";
        for (std::size_t i = 0; i < setting.size(); ++i) {
            command += std::string(" --set '") + description.parameterList[i]->shortName + "=" +
                       std::to_string(setting[i]) + "'";
        }
        ASSERT_EQ(RunLv2Tool(command + " >/dev/null"), 0) << command;
        EXPECT_TRUE(Apply(input, 44100, setting) == ReadWav(out));
    }
}

TEST_F(Lv2Tools, Lv2ApplyTakesNewControlValuesOnEachRun) {
    const StereoSignal input  = TestSignal(12000, kSeed);
    RawValues          soft   = {1, 10, 49, 110, 10, 60, 100, 1000, 0, 1};
    RawValues          hard   = soft;
    hard[3]                   = 60;  // Treshold -34.0 dB
    hard[4]                   = 200; // Ratio 21.00:1
    const StereoSignal first  = Apply(input, 44100, soft);
    const StereoSignal second = Apply(input, 44100, hard);
    EXPECT_TRUE(first == DriverOutput(input, soft));
    EXPECT_TRUE(second == DriverOutput(input, hard));
    EXPECT_FALSE(first == second);
}

TEST_F(Lv2Tools, Lv2ApplyRunsA48kHzFileWithTheMachinesOwnSamples) {
    // No resampling in the plug-in: times and frequencies scale by 48000 / 44100.
    const StereoSignal input   = TestSignal(6000, kSeed);
    const RawValues    setting = {0, 40, 100, 80, 60, 0, 5, 300, 6, 1};
    EXPECT_TRUE(Apply(input, 48000, setting) == DriverOutput(input, setting));
}

} // namespace
} // namespace trevo::testing
