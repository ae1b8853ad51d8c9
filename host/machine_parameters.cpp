/*
 * Connects the parameters the host knows with their places in a machine's own list. ParameterMap
 * resolves the short names once, through FindParameter, and StagedValues uses such a map to gather
 * a session's raw values. TextsOf wraps a session as a source of texts, which RawForLabel can
 * search to turn a label back into a raw value.
 */
#include "host/machine_parameters.h"

#include <cstring>

#include "host/control_table.h"
#include "host/machine_session.h"

namespace trevo::host {

const char* ShortName(Parameter parameter) {
    return RowOf(parameter).machineName;
}

RawValues StagedValues(const MachineSession& session) {
    const ParameterMap map(session.Description());
    RawValues          values;
    for (int i = 0; i < kKnownParameterCount; ++i) {
        const int index = map.IndexOf(static_cast<Parameter>(i));
        // A parameter the machine lacks reads as 0 here; only the map can tell that from a staged
        // 0.
        values.raw[i]   = index >= 0 ? session.Get(index) : 0;
    }
    return values;
}

ValueText TextsOf(MachineSession& session) {
    return [&session](int index, std::int32_t value) { return session.Text(index, value); };
}

int FindParameter(const MachineDescription& description, const char* shortName) {
    for (int i = 0; i < description.parameterCount; ++i) {
        if (std::strcmp(description.parameterList[i]->shortName, shortName) == 0) {
            return i;
        }
    }
    return -1;
}

std::optional<std::int32_t> RawForLabel(const MachineDescription& description,
                                        const ValueText& text, int index,
                                        const std::string& label) {
    if (index < 0 || index >= description.parameterCount) {
        return std::nullopt;
    }
    const ParameterDescriptor& descriptor = *description.parameterList[index];
    // Both ends count, and the lowest raw value wins when several share a text.
    for (std::int32_t raw = descriptor.minimum; raw <= descriptor.maximum; ++raw) {
        if (text(index, raw) == label) {
            return raw;
        }
    }
    return std::nullopt;
}

ParameterMap::ParameterMap(const MachineDescription& description) {
    for (int i = 0; i < kKnownParameterCount; ++i) {
        indices_[i] = FindParameter(description, ShortName(static_cast<Parameter>(i)));
    }
}

std::optional<Parameter> ParameterMap::At(int index) const {
    for (int i = 0; i < kKnownParameterCount; ++i) {
        // Absent parameters are stored as -1; without the first test, asking for -1 would answer
        // with one of them.
        if (index >= 0 && indices_[i] == index) {
            return static_cast<Parameter>(i);
        }
    }
    return std::nullopt;
}

} // namespace trevo::host
