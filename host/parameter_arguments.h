// NAME=VALUE arguments for the machine's parameters, given as raw values or in the units of
// the machine's own value texts.
#ifndef TREVO_HOST_PARAMETER_ARGUMENTS_H
#define TREVO_HOST_PARAMETER_ARGUMENTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/machine_parameters.h"
#include "plugin/machine_interface.h"

namespace trevo::host {

struct ParameterSetting {
    int          index = -1;
    std::int32_t raw   = 0;
};

class ParameterArguments {
public:
    ParameterArguments(const MachineDescription& description, ValueText text);

    // "Ratio=4:1", "treshold=-20dB", "F Cut=1200Hz", "F Type=12dB bp", "Attack=400":
    //  - the name is a short or long name, in any case, spaces, '-' and '_' ignored, or
    //    "threshold" for the machine's "Treshold";
    //  - a plain integer is a raw value and must lie in the parameter's range;
    //  - a label ("12dB bp", "Envelope") is the raw value that shows it;
    //  - a number with the unit of the parameter's texts (dB, Hz or kHz, ms or s, ":1") is
    //    the raw value whose text shows the nearest number.
    // A message naming the valid names, ranges or labels on failure.
    std::optional<ParameterSetting> Parse(const std::string& argument, std::string* error) const;

    // The index of a parameter name as Parse accepts it, or -1.
    int FindParameter(const std::string& name) const;

    // "F Type, F Cut, ..." for messages.
    std::string Names() const;
    // What a parameter accepts, e.g. "-64.0 dB .. 0.0 dB (raw 0..128)".
    std::string Accepts(int index) const;

private:
    struct Shown {
        std::int32_t raw;
        std::string  text;  // the machine's text, e.g. "-20.0 dB"
        double       value; // its number
        std::string  unit;  // what follows the number: "dB", "Hz", ":1", "ms"
    };
    struct Parameter {
        const ParameterDescriptor* descriptor;
        std::vector<Shown>         labels;          // texts without a number ("12dB hp", "Off")
        std::vector<Shown>         values;          // texts with a number, in raw order
        double                     halfDigit = 0.0; // half the last printed digit
    };

    std::optional<ParameterSetting> ParseValue(int index, const std::string& value,
                                               std::string* error) const;

    std::vector<Parameter> parameters_;
};

} // namespace trevo::host

#endif
