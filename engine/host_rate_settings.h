// Settings made for the machine's 44100 Hz, in the steps of another rate: each control keeps
// its physical value (a time in ms, a cutoff in Hz, a Q), snapped at that rate as the LV2
// plug-in snaps its controls there. What the host-rate mode runs.
#ifndef TREVO_ENGINE_HOST_RATE_SETTINGS_H
#define TREVO_ENGINE_HOST_RATE_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/control_conversion.h"
#include "host/machine_library.h"
#include "host/parameter_arguments.h"

namespace trevo::engine {

class HostRateSettings {
public:
    // Null, with the reason in `error`, when the machine lacks what the controls need.
    static std::optional<HostRateSettings> For(const host::MachineLibrary& library, int rateHz,
                                               std::string* error);

    // `settings` over the machine's defaults (raw values at 44100 Hz), as every known
    // parameter's raw value at the rate, and the others as given.
    std::vector<host::ParameterSetting>
    AtRate(const std::vector<host::ParameterSetting>& settings) const;

private:
    HostRateSettings(host::ControlConversion atMachineRate, host::ControlConversion atRate,
                     host::MachineValues defaults);

    host::ControlConversion atMachineRate_;
    host::ControlConversion atRate_;
    host::MachineValues     defaults_;
};

// `changes` over the settings `given` so far, each parameter once: a host that changes some
// settings while running converts all of them again (a Q's step at the rate depends on the
// filter's type and cutoff).
void Merge(std::vector<host::ParameterSetting>&       given,
           const std::vector<host::ParameterSetting>& changes);

} // namespace trevo::engine

#endif
