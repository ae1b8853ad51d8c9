#include "host/parameter_arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "host/ascii_case.h"

namespace trevo::host {

namespace {

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Lowercase without spaces, '-' and '_': "F Cut", "f-cut" and "FCUT" are the same name.
std::string NameKey(const std::string& name) {
    std::string key;
    for (char c : name) {
        if (c != ' ' && c != '-' && c != '_' && c != '\t') {
            key += c;
        }
    }
    return Lowercase(key);
}

// A leading decimal number (locale-independent) and what follows it.
bool SplitNumber(const std::string& text, double* number, std::string* rest) {
    const char* begin = text.data();
    const char* end   = text.data() + text.size();
    if (begin != end && *begin == '+') {
        ++begin;
    }
    const auto result = std::from_chars(begin, end, *number, std::chars_format::fixed);
    if (result.ec != std::errc() || !std::isfinite(*number)) {
        return false;
    }
    *rest = std::string(result.ptr, end);
    return true;
}

bool IsInteger(const std::string& text) {
    std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    return text.size() > start &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Half of the last digit a text prints: "30.79 Hz" gives 0.005, "6 dB" 0.5.
double HalfLastDigit(const std::string& text) {
    const std::size_t point = text.find('.');
    if (point == std::string::npos) {
        return 0.5;
    }
    std::size_t digits = 0;
    while (point + 1 + digits < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[point + 1 + digits]))) {
        ++digits;
    }
    return 0.5 * std::pow(10.0, -static_cast<double>(digits));
}

std::string Range(const ParameterDescriptor& descriptor) {
    return "raw " + std::to_string(descriptor.minimum) + ".." + std::to_string(descriptor.maximum);
}

} // namespace

ParameterArguments::ParameterArguments(const MachineDescription& description, ValueText text) {
    for (int index = 0; index < description.parameterCount; ++index) {
        const ParameterDescriptor* descriptor = description.parameterList[index];
        Parameter                  parameter{descriptor, {}, {}, 0.0};
        std::vector<Shown>         shown;
        bool                       uniform = true;
        for (std::int32_t raw = descriptor->minimum; raw <= descriptor->maximum; ++raw) {
            const std::optional<std::string> value = text(index, raw);
            if (!value) {
                continue;
            }
            Shown       entry{raw, *value, 0.0, {}};
            std::string rest;
            if (SplitNumber(*value, &entry.value, &rest) &&
                rest.find(' ', 1) == std::string::npos) {
                entry.unit = Trim(rest);
            } else {
                uniform = false;
            }
            if (!shown.empty() && shown.front().unit != entry.unit) {
                uniform = false;
            }
            shown.push_back(std::move(entry));
        }
        // A parameter whose texts all carry one unit takes numbers; any other texts are labels.
        if (uniform && !shown.empty()) {
            parameter.halfDigit = HalfLastDigit(shown.front().text);
            parameter.values    = std::move(shown);
        } else {
            parameter.labels = std::move(shown);
        }
        parameters_.push_back(std::move(parameter));
    }
}

int ParameterArguments::FindParameter(const std::string& name) const {
    const std::string key = NameKey(name);
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        const ParameterDescriptor& descriptor = *parameters_[i].descriptor;
        if (key == NameKey(descriptor.shortName) || key == NameKey(descriptor.longName)) {
            return static_cast<int>(i);
        }
    }
    // The machine spells its threshold "Treshold"; the usual spelling finds it too.
    if (key == "threshold") {
        return FindParameter("Treshold");
    }
    return -1;
}

std::string ParameterArguments::Names() const {
    std::string names;
    for (const Parameter& parameter : parameters_) {
        names += names.empty() ? "" : ", ";
        names += parameter.descriptor->shortName;
        if (NameKey(parameter.descriptor->shortName) == "treshold") {
            names += " (or Threshold)";
        }
    }
    return names;
}

std::string ParameterArguments::Accepts(int index) const {
    const Parameter&           parameter  = parameters_.at(static_cast<std::size_t>(index));
    const ParameterDescriptor& descriptor = *parameter.descriptor;
    if (!parameter.values.empty()) {
        return parameter.values.front().text + " .. " + parameter.values.back().text + " (" +
               Range(descriptor) + ")";
    }
    if (!parameter.labels.empty()) {
        std::string labels;
        for (const Shown& label : parameter.labels) {
            labels += (labels.empty() ? "" : ", ") + ("\"" + label.text + "\"");
        }
        return "one of " + labels + " (" + Range(descriptor) + ")";
    }
    return Range(descriptor) + " (this parameter has no unit)";
}

std::optional<ParameterSetting> ParameterArguments::Parse(const std::string& argument,
                                                          std::string*       error) const {
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        *error = "'" + argument + "' is not NAME=VALUE (for example Ratio=4:1); the parameters " +
                 "are: " + Names();
        return std::nullopt;
    }
    const std::string name  = Trim(argument.substr(0, equals));
    const std::string value = Trim(argument.substr(equals + 1));
    const int         index = FindParameter(name);
    if (index < 0) {
        *error = "unknown parameter '" + name + "'; the parameters are: " + Names();
        return std::nullopt;
    }
    return ParseValue(index, value, error);
}

std::optional<ParameterSetting> ParameterArguments::ParseValue(int index, const std::string& value,
                                                               std::string* error) const {
    const Parameter&           parameter  = parameters_[static_cast<std::size_t>(index)];
    const ParameterDescriptor& descriptor = *parameter.descriptor;
    const std::string          name       = descriptor.shortName;
    const std::string          given      = "'" + name + "=" + value + "'";
    const std::string          what       = name + " takes " + Accepts(index);

    if (IsInteger(value)) {
        long long  raw    = 0;
        const auto result = std::from_chars(value.data() + (value[0] == '+' ? 1 : 0),
                                            value.data() + value.size(), raw);
        if (result.ec != std::errc() || raw < descriptor.minimum || raw > descriptor.maximum) {
            *error = given + " is out of range; " + what;
            if (!parameter.values.empty() && !parameter.values.front().unit.empty()) {
                *error += "; a plain number is a raw value, write " + value +
                          parameter.values.front().unit + " for a value in " +
                          parameter.values.front().unit;
            }
            return std::nullopt;
        }
        return ParameterSetting{index, static_cast<std::int32_t>(raw)};
    }

    // Labels, whole ("12dB bp") or by their last word ("bp").
    const std::string key = NameKey(value);
    for (const Shown& label : parameter.labels) {
        if (key == NameKey(label.text)) {
            return ParameterSetting{index, label.raw};
        }
    }
    const Shown* byLastWord = nullptr;
    int          matches    = 0;
    for (const Shown& label : parameter.labels) {
        const std::size_t space = label.text.rfind(' ');
        if (space != std::string::npos && key == NameKey(label.text.substr(space + 1))) {
            byLastWord = &label;
            ++matches;
        }
    }
    if (matches == 1) {
        return ParameterSetting{index, byLastWord->raw};
    }

    double      number = 0.0;
    std::string rest;
    if (parameter.values.empty() || !SplitNumber(value, &number, &rest)) {
        *error = given + " is not a value of " + name + "; " + what;
        return std::nullopt;
    }
    std::string unit         = Lowercase(Trim(rest));
    std::string expected     = parameter.values.front().unit;
    double      scale        = 1.0;
    const bool  kilo         = unit == "k" + Lowercase(expected);
    const bool  secondsForMs = Lowercase(expected) == "ms" && unit == "s";
    if (kilo || secondsForMs) {
        scale = 1000.0;
        unit  = Lowercase(expected);
    }
    if (unit != Lowercase(expected)) {
        *error = given + (unit.empty() ? " has no unit; " : " has the wrong unit; ") + what;
        return std::nullopt;
    }
    number *= scale;

    const Shown* nearest  = nullptr;
    double       distance = std::numeric_limits<double>::infinity();
    double       lowest   = std::numeric_limits<double>::infinity();
    double       highest  = -std::numeric_limits<double>::infinity();
    for (const Shown& shown : parameter.values) {
        lowest  = std::min(lowest, shown.value);
        highest = std::max(highest, shown.value);
        if (std::fabs(shown.value - number) < distance) {
            distance = std::fabs(shown.value - number);
            nearest  = &shown;
        }
    }
    if (number < lowest - parameter.halfDigit || number > highest + parameter.halfDigit) {
        *error = given + " is out of range; " + what;
        return std::nullopt;
    }
    return ParameterSetting{index, nearest->raw};
}

} // namespace trevo::host
