#include "host/machine_parameters.h"

#include <cstring>

#include "host/machine_session.h"

namespace trevo::host {

const char* ShortName(Parameter parameter) {
    switch (parameter) {
    case Parameter::FilterType:
        return "F Type";
    case Parameter::FilterCutoff:
        return "F Cut";
    case Parameter::FilterQ:
        return "F Q";
    case Parameter::Threshold:
        return "Treshold";
    case Parameter::Ratio:
        return "Ratio";
    case Parameter::Knee:
        return "Knee";
    case Parameter::Attack:
        return "Attack";
    case Parameter::Decay:
        return "Decay";
    case Parameter::Gain:
        return "Gain";
    case Parameter::Bypass:
        return "Bypass";
    }
    return "";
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
        if (index >= 0 && indices_[i] == index) {
            return static_cast<Parameter>(i);
        }
    }
    return std::nullopt;
}

} // namespace trevo::host
