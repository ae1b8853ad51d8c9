/*
 * Turns raw parameter values made at the machine's own rate into raw values for another rate, by
 * way of the physical values they stand for. For builds one conversion per rate from the texts of
 * a short-lived session; AtRate then needs only these conversions and the defaults. Merge keeps
 * the list of settings that can be handed to AtRate.
 */
#include "engine/host_rate_settings.h"

#include <algorithm>

#include "host/machine_format.h"
#include "host/machine_session.h"

namespace trevo::engine {

HostRateSettings::HostRateSettings(host::ControlConversion atMachineRate,
                                   host::ControlConversion atRate, host::MachineValues defaults)
    : atMachineRate_(atMachineRate), atRate_(atRate), defaults_(defaults) {}

std::optional<HostRateSettings> HostRateSettings::For(const host::MachineLibrary& library,
                                                      int rateHz, std::string* error) {
    // The labels of the enumerations come from the machine's own texts.
    host::MachineSession probe(library, host::SessionOptions{});
    if (!probe.Valid()) {
        *error = "the machine library made no machine";
        return std::nullopt;
    }
    const host::ValueText                  texts = host::TextsOf(probe);
    std::optional<host::ControlConversion> atMachineRate =
        host::ControlConversion::For(*library.Info(), texts, host::kMachineRateHz, error);
    std::optional<host::ControlConversion> atRate =
        host::ControlConversion::For(*library.Info(), texts, rateHz, error);
    if (!atMachineRate || !atRate) {
        return std::nullopt;
    }
    // The defaults are raw values of the machine-rate conversion, because AtRate reads them back
    // through that same conversion.
    return HostRateSettings(*atMachineRate, *atRate, atMachineRate->DefaultRaw());
}

std::vector<host::ParameterSetting>
HostRateSettings::AtRate(const std::vector<host::ParameterSetting>& settings) const {
    // Starting from the defaults gives the conversion a complete set even when `settings` names
    // few parameters or none.
    host::MachineValues                 values = defaults_;
    std::vector<host::ParameterSetting> others;
    for (const host::ParameterSetting& setting : settings) {
        // The test keeps the index inside the array. A known parameter given twice ends with its
        // later value; the others keep their order and repeats.
        if (setting.index >= 0 && setting.index < host::kKnownParameterCount) {
            values[static_cast<std::size_t>(setting.index)] = setting.raw;
        } else {
            others.push_back(setting);
        }
    }
    const host::MachineValues converted = atRate_.ToRaw(atMachineRate_.ToPhysical(values));
    std::vector<host::ParameterSetting> result;
    for (int i = 0; i < host::kKnownParameterCount; ++i) {
        result.push_back({i, converted[static_cast<std::size_t>(i)]});
    }
    result.insert(result.end(), others.begin(), others.end());
    return result;
}

void Merge(std::vector<host::ParameterSetting>&       given,
           const std::vector<host::ParameterSetting>& changes) {
    // Each search sees what earlier changes added, so the last change to an index wins: {3: 10}
    // with {3: 20}, {5: 1}, {5: 2} becomes {3: 20}, {5: 2}.
    for (const host::ParameterSetting& change : changes) {
        const auto same =
            std::find_if(given.begin(), given.end(), [&](const host::ParameterSetting& setting) {
                return setting.index == change.index;
            });
        if (same != given.end()) {
            same->raw = change.raw;
        } else {
            given.push_back(change);
        }
    }
}

} // namespace trevo::engine
