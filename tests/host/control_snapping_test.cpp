// Every host puts a physical value on the same raw step: what `trevo` and Python read from
// NAME=VALUE (the arguments parser) against what the LV2 plug-in runs (the conversion at
// 44100 Hz), on a fine grid of each control's span and on every tie between two steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/control_conversion.h"
#include "host/control_table.h"
#include "host/machine_session.h"
#include "host/parameter_arguments.h"
#include "host/parameter_units.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

constexpr double kMachineRateHz = 44100.0;
// Points of the grid between two neighbouring steps, on top of the two ties.
constexpr int kPointsPerStep = 4;

struct Case {
    host::Control control;
    const char*   unit; // as typed after the number
    std::int32_t  type; // "F Type" for a Q
};

// Every physical value to try: for each pair of neighbouring raw steps, the tie of their
// values, the tie of their texts' numbers (what a user types: -20.25 between -20.5 and -20.0)
// and points in between.
std::vector<double> Grid(const std::vector<double>& values, const std::vector<double>& texts) {
    std::vector<double> grid;
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        grid.push_back((values[i] + values[i + 1]) / 2.0);
        if (!texts.empty()) {
            grid.push_back((texts[i] + texts[i + 1]) / 2.0);
        }
        for (int k = 0; k <= kPointsPerStep; ++k) {
            grid.push_back(values[i] + (values[i + 1] - values[i]) * k / kPointsPerStep);
        }
    }
    return grid;
}

// The shortest decimal that reads back as `value`, as a user or a script writes it.
std::string Decimal(double value) {
    char text[64];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) {
            break;
        }
    }
    return text;
}

class ControlSnapping : public MachineTest {
protected:
    const MachineDescription& description = session.Description();
    host::ValueText           texts       = host::TextsOf(session);
    host::ParameterArguments  arguments{description, texts};
    host::ControlConversion   plugin =
        *host::ControlConversion::For(description, texts, kMachineRateHz, nullptr);
};

TEST_F(ControlSnapping, EveryMachineParameterHasOneRowFoundByItsName) {
    for (int i = 0; i < host::kKnownParameterCount; ++i) {
        const auto parameter = static_cast<host::Parameter>(i);
        int        rows      = 0;
        for (const host::ControlRow& row : host::ControlRows()) {
            rows += row.parameter == parameter ? 1 : 0;
        }
        EXPECT_EQ(rows, 1) << host::ShortName(parameter);
        EXPECT_GE(host::FindParameter(description, host::RowOf(parameter).machineName), 0)
            << host::ShortName(parameter);
    }
    for (const host::ControlRow& row : host::ControlRows()) {
        EXPECT_EQ(&host::RowOf(row.control), &row) << row.portSymbol; // rows in port order
        EXPECT_EQ(row.law == host::Law::Choice, row.snapping == host::Snapping::ChoiceIndex)
            << row.portSymbol;
        EXPECT_EQ(row.law == host::Law::Choice, row.choiceCount > 0) << row.portSymbol;
    }
}

TEST_F(ControlSnapping, TheCommandLineAndPythonTakeTheStepThePlugInTakesForEveryValue) {
    const Case cases[] = {
        {host::Control::Threshold, "dB", 1}, {host::Control::Ratio, ":1", 1},
        {host::Control::Knee, "dB", 1},      {host::Control::Attack, "ms", 1},
        {host::Control::Decay, "ms", 1},     {host::Control::Makeup, "dB", 1},
        {host::Control::Cutoff, "Hz", 1},    {host::Control::Q, "", 0},
        {host::Control::Q, "", 1},
    };
    const host::ControlValues defaults = plugin.ToPhysical(plugin.DefaultRaw());
    int                       tried    = 0;
    int                       differ   = 0;
    for (const Case& c : cases) {
        const host::ControlRow& row   = host::RowOf(c.control);
        const int               index = plugin.Index(c.control);
        // The values of the steps at the filter type and cutoff the case sets.
        host::MachineValues raw = plugin.DefaultRaw();
        raw[static_cast<std::size_t>(plugin.Index(host::Control::FilterType))] = c.type;
        std::vector<double> values;
        std::vector<double> shown;
        for (std::int32_t r = plugin.Minimum(c.control); r <= plugin.Maximum(c.control); ++r) {
            raw[static_cast<std::size_t>(index)] = r;
            values.push_back(plugin.ToPhysical(raw)[host::PortOf(c.control)]);
            const std::optional<std::string> text = session.Text(index, r);
            if (text && row.law != host::Law::KneeWidth) {
                shown.push_back(std::strtod(text->c_str(), nullptr));
            }
        }
        for (const double value : Grid(values, shown)) {
            const std::string number = Decimal(value);
            std::string       error;
            const auto        parsed =
                arguments.ParseAll({"F Type=" + std::to_string(c.type),
                                    std::string(row.machineName) + "=" + number + c.unit},
                                   &error);
            if (!parsed) {
                continue; // beyond the texts' span, which the command line refuses
            }
            host::ControlValues controls                      = defaults;
            controls[host::PortOf(host::Control::FilterType)] = static_cast<float>(c.type);
            controls[host::PortOf(c.control)] =
                static_cast<float>(std::strtod(number.c_str(), nullptr));
            const std::int32_t fromPlugIn = plugin.ToRaw(controls)[static_cast<std::size_t>(index)];
            const std::int32_t fromArguments = parsed->back().raw;
            ++tried;
            if (fromArguments != fromPlugIn && ++differ <= 10) {
                ADD_FAILURE() << row.machineName << "=" << number << c.unit << " (F Type " << c.type
                              << "): raw " << fromArguments << " from NAME=VALUE, " << fromPlugIn
                              << " in the plug-in";
            }
        }
    }
    EXPECT_EQ(differ, 0) << "of " << tried << " values";
    EXPECT_GT(tried, 10000);
}

} // namespace
} // namespace trevo::testing
