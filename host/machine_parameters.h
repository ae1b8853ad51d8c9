// The machine's parameters as a host knows them: by their short names in the descriptors,
// never by position, and their labelled values by the machine's own texts.
#ifndef TREVO_HOST_MACHINE_PARAMETERS_H
#define TREVO_HOST_MACHINE_PARAMETERS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "plugin/machine_interface.h"

namespace trevo::host {

class MachineSession;

// The parameters host tools read or explain, each found by its short name.
enum class Parameter {
    FilterType,
    FilterCutoff,
    FilterQ,
    Threshold,
    Ratio,
    Knee,
    Attack,
    Decay,
    Gain,
    Bypass,
};
constexpr int kKnownParameterCount = 10;

// The short name in the machine's descriptors: "F Type", ..., "Treshold" (sic), ..., "Bypass".
const char* ShortName(Parameter parameter);

// Labels of the machine's texts that host tools select by.
constexpr const char* kBypassOffLabel      = "Off"; // the only setting that compresses
constexpr const char* kBypassEnvelopeLabel = "Envelope";
constexpr const char* kPassthroughLabel    = "Passthrough";
constexpr const char* kLowPassLabel        = "12dB lp";
constexpr const char* kHighPassLabel       = "12dB hp";
constexpr const char* kBandPassLabel       = "12dB bp";
constexpr const char* kNotchLabel          = "12dB notch";

// Raw values of the known parameters, e.g. a session's staged ones.
struct RawValues {
    std::int32_t  raw[kKnownParameterCount] = {};
    std::int32_t  operator[](Parameter parameter) const { return raw[static_cast<int>(parameter)]; }
    std::int32_t& operator[](Parameter parameter) { return raw[static_cast<int>(parameter)]; }
};

// The values a session has staged, found by name.
RawValues StagedValues(const MachineSession& session);

// The machine's text for a raw value (FormatValue through the host driver), or none.
using ValueText = std::function<std::optional<std::string>(int index, std::int32_t value)>;

// The texts of a live session (which must outlive the answer).
ValueText TextsOf(MachineSession& session);

// The index of the parameter with this exact short name, or -1.
int FindParameter(const MachineDescription& description, const char* shortName);

// The raw value of a parameter whose text is `label` ("Envelope" of "Bypass"), or none.
std::optional<std::int32_t> RawForLabel(const MachineDescription& description,
                                        const ValueText& text, int index, const std::string& label);

// Where each known parameter sits in a machine's host order (-1 when it has none), and back.
class ParameterMap {
public:
    explicit ParameterMap(const MachineDescription& description);

    int  IndexOf(Parameter parameter) const { return indices_[static_cast<int>(parameter)]; }
    bool Has(Parameter parameter) const { return IndexOf(parameter) >= 0; }
    // The known parameter at host index `index`, or none.
    std::optional<Parameter> At(int index) const;

private:
    int indices_[kKnownParameterCount];
};

} // namespace trevo::host

#endif
