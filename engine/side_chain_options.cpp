/*
 * Turns the text of a host-side option into a field of SideChainOptions, with names, units and
 * ranges taken from the control table. SetSideChainOption finds the row by name and passes the
 * text to that control's parser; the two numeric ones share InSpan, which reads the number,
 * settles its unit and then checks its range. A refused value leaves the options untouched, and
 * Refusal words the reason from the row.
 */
#include "engine/side_chain_options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/ascii_text.h"
#include "host/control_table.h"

namespace trevo::engine {

namespace {

const host::ControlRow& LinkRow() {
    return host::RowOf(host::Control::Link);
}

// The number at the start of `text` and what follows it, in lower case and without spaces;
// none when there is no number.
std::optional<double> Number(const std::string& text, std::string* unit) {
    const char*  begin = text.c_str();
    char*        end   = nullptr;
    const double value = std::strtod(begin, &end);
    // strtod also accepts "inf" and "nan" and gives infinity for "1e999", so the finite check
    // refuses these; end == begin means nothing was read, as with empty text.
    if (end == begin || !std::isfinite(value)) {
        return std::nullopt;
    }
    unit->clear();
    for (const char* c = end; *c != '\0'; ++c) {
        // Whatever follows the number counts as its unit, so "5 MS" gives 5 and "ms", but "5ms x"
        // gives "msx".
        if (*c != ' ') {
            unit->push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
        }
    }
    return value;
}

// A number of the row's unit (or, for a time, seconds) within the row's span.
std::optional<double> InSpan(const host::ControlRow& row, const std::string& text) {
    std::string                 unit;
    const std::optional<double> number = Number(text, &unit);
    if (!number) {
        return std::nullopt;
    }
    double value = *number;
    // Seconds become ms before the span is checked: "0.005s" is compared as 5. A bare number takes
    // the row's unit, which must be lower case in the table to match a typed one.
    if (row.law == host::Law::Duration && unit == "s") {
        value *= 1000.0;
    } else if (!(unit.empty() || unit == row.unit)) {
        return std::nullopt;
    }
    if (!(value >= row.lowest && value <= row.highest)) {
        return std::nullopt;
    }
    return value;
}

// "Lookahead is 0 to 20 ms (e.g. 5ms), not 'x'": what the row takes, from the row.
std::string Refusal(const host::ControlRow& row, const std::string& example,
                    const std::string& value) {
    std::string takes;
    if (row.law == host::Law::Choice) {
        for (int i = 0; i < row.choiceCount; ++i) {
            takes += (i == 0 ? "" : i + 1 == row.choiceCount ? " or " : ", ");
            takes += row.choices[static_cast<std::size_t>(i)].machineLabel;
        }
    } else {
        char span[64];
        std::snprintf(span, sizeof span, "%g to %g %s (e.g. %s)", row.lowest, row.highest, row.unit,
                      example.c_str());
        takes = span;
    }
    return std::string(row.machineName) + " is " + takes + ", not '" + value + "'";
}

} // namespace

const char* LinkName(Link link) {
    return LinkRow().choices[static_cast<std::size_t>(link)].machineLabel;
}

std::optional<Link> LinkNamed(const std::string& name) {
    const host::ControlRow& row = LinkRow();
    for (int i = 0; i < row.choiceCount; ++i) {
        // Only the typed name is lowered, so a label with capitals in the table would never match.
        // The index found becomes the enum's value.
        if (host::Lowercase(name) == row.choices[static_cast<std::size_t>(i)].machineLabel) {
            return static_cast<Link>(i);
        }
    }
    return std::nullopt;
}

std::optional<double> LookaheadMsNamed(const std::string& text) {
    return InSpan(host::RowOf(host::Control::Lookahead), text);
}

std::optional<double> MixNamed(const std::string& text) {
    const std::optional<double> percent = InSpan(host::RowOf(host::Control::Mix), text);
    if (!percent) {
        return std::nullopt;
    }
    return *percent / host::kFullMixPercent;
}

bool SetSideChainOption(const std::string& name, const std::string& value,
                        SideChainOptions* options, std::string* error) {
    const host::ControlRow* row = host::HostRowNamed(name);
    if (row == nullptr) {
        return false;
    }
    switch (row->control) {
    case host::Control::Link:
        if (const std::optional<Link> link = LinkNamed(value)) {
            options->link = *link;
        } else {
            *error = Refusal(*row, "", value);
        }
        break;
    case host::Control::Lookahead:
        // Tests whether a value is present, not whether it is nonzero, so "0" is accepted and sets
        // 0.0.
        if (const std::optional<double> ms = LookaheadMsNamed(value)) {
            options->lookaheadMs = *ms;
        } else {
            *error = Refusal(*row, "5ms", value);
        }
        break;
    case host::Control::Mix:
        if (const std::optional<double> mix = MixNamed(value)) {
            options->mix = *mix;
        } else {
            *error = Refusal(*row, "50%", value);
        }
        break;
    default:
        return false;
    }
    // A refused value returns true as well: the caller must look at `error`, which success leaves
    // as it was, so it has to be empty beforehand.
    return true;
}

} // namespace trevo::engine
