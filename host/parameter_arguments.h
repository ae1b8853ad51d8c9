// NAME=VALUE arguments for the machine's parameters, given as raw values, as the machine's
// labels, or as physical quantities (parameter_units.h); the same messages for every tool.
#ifndef TREVO_HOST_PARAMETER_ARGUMENTS_H
#define TREVO_HOST_PARAMETER_ARGUMENTS_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/machine_parameters.h"
#include "host/parameter_units.h"
#include "plugin/machine_interface.h"

namespace trevo::host {

struct ParameterSetting {
    int          index = -1;
    std::int32_t raw   = 0;
};

class ParameterArguments {
public:
    ParameterArguments(const MachineDescription& description, ValueText text);

    // Every argument, e.g. "Ratio=4:1", "treshold=-20dB", "F Cut=1.2 kHz", "Knee=6dB",
    // "F Q=0.7", "F Type=12dB bp", "Attack=400":
    //  - the name is a short or long name, in any case, spaces, '-' and '_' ignored, or
    //    the other name of the control table ("threshold" for the machine's "Treshold");
    //  - a plain integer is a raw value and must lie in the parameter's range; where the raw
    //    value is not the parameter's unit, a note says what it means and how to write the unit;
    //  - a label ("12dB bp", "Envelope") is the raw value that shows it;
    //  - a number with a unit is the raw value whose physical quantity is nearest: dB(FS) for
    //    "Treshold", ":1", the knee's full width in dB, ms or s (95 % of a step), Hz, kHz or
    //    "k" for "F Cut", dB for "Gain"; for "F Q" a plain decimal is a Q (low- and high-pass)
    //    and "oct" a bandwidth (band-pass, notch), at the "F Type" and "F Cut" given among the
    //    arguments (in any order), else at `base`.
    // `base`: raw values in host order for what the arguments do not give (the descriptors'
    // defaults when empty). None, with a message naming the valid names, ranges or labels, on
    // the first failure.
    std::optional<std::vector<ParameterSetting>>
    ParseAll(const std::vector<std::string>& arguments, std::string* error,
             std::vector<std::string>*        notes = nullptr,
             const std::vector<std::int32_t>& base  = {}) const;

    // One argument alone (an "F Q" in units is taken at the defaults of the others).
    std::optional<ParameterSetting> Parse(const std::string& argument, std::string* error,
                                          std::string* note = nullptr) const;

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
    struct Entry {
        const ParameterDescriptor* descriptor;
        std::optional<Parameter>   known;             // which parameter, when the host knows it
        std::vector<Shown>         labels;            // texts without a number ("12dB hp", "Off")
        std::vector<Shown>         values;            // texts with a number, in raw order
        double                     halfDigit = 0.0;   // half the last printed digit
        bool                       formed    = false; // labels, values and halfDigit filled
    };
    // The entry of `index` with its texts, formed at the first call.
    const Entry& Formed(int index) const;

    std::optional<ParameterSetting> ParseValue(int index, const std::string& value,
                                               const RawValues& context, std::string* error,
                                               std::string* note) const;
    std::optional<ParameterSetting> ParseFilterQ(const Entry& entry, int index, double number,
                                                 const std::string& unit, const RawValues& context,
                                                 const std::string& given,
                                                 std::string*       error) const;
    std::string RawMeaning(const Entry& entry, std::int32_t raw, const RawValues& context,
                           const std::string& value) const;
    RawValues   Defaults() const;

    ValueText                  text_;
    mutable std::vector<Entry> entries_; // texts formed on demand, under formMutex_
    mutable std::mutex         formMutex_;
    ParameterMap               map_;
};

} // namespace trevo::host

#endif
