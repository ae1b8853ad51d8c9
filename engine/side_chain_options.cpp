#include "engine/side_chain_options.h"

#include <cctype>
#include <cstdlib>

namespace trevo::engine {

const char* LinkName(Link link) {
    switch (link) {
    case Link::Linked:
        return "linked";
    case Link::Unlinked:
        return "unlinked";
    case Link::MidSide:
        return "mid-side";
    }
    return "linked";
}

std::optional<Link> LinkNamed(const std::string& name) {
    for (const Link link : {Link::Linked, Link::Unlinked, Link::MidSide}) {
        if (name == LinkName(link)) {
            return link;
        }
    }
    return std::nullopt;
}

namespace {

// The number at the start of `text` and what follows it; none when there is no number.
std::optional<double> Number(const std::string& text, std::string* unit) {
    const char*  begin = text.c_str();
    char*        end   = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(value)) {
        return std::nullopt;
    }
    unit->clear();
    for (const char* c = end; *c != '\0'; ++c) {
        if (*c != ' ') {
            unit->push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
        }
    }
    return value;
}

std::string Lower(const std::string& text) {
    std::string lower;
    for (const char c : text) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return lower;
}

} // namespace

std::optional<double> LookaheadMsNamed(const std::string& text) {
    std::string                 unit;
    const std::optional<double> number = Number(text, &unit);
    if (!number || !(unit.empty() || unit == "ms" || unit == "s")) {
        return std::nullopt;
    }
    const double ms = unit == "s" ? *number * 1000.0 : *number;
    if (!(ms >= 0.0 && ms <= kLongestLookaheadMs)) {
        return std::nullopt;
    }
    return ms;
}

std::optional<double> MixNamed(const std::string& text) {
    std::string                 unit;
    const std::optional<double> number = Number(text, &unit);
    if (!number || !(unit.empty() || unit == "%")) {
        return std::nullopt;
    }
    if (!(*number >= 0.0 && *number <= 100.0)) {
        return std::nullopt;
    }
    return *number / 100.0;
}

bool SetSideChainOption(const std::string& name, const std::string& value,
                        SideChainOptions* options, std::string* error) {
    const std::string lower = Lower(name);
    if (lower == "link") {
        const std::optional<Link> link = LinkNamed(Lower(value));
        if (!link) {
            *error = "Link is linked, unlinked or mid-side, not '" + value + "'";
            return true;
        }
        options->link = *link;
        return true;
    }
    if (lower == "lookahead") {
        const std::optional<double> ms = LookaheadMsNamed(value);
        if (!ms) {
            *error = "Lookahead is 0 to 20 ms (e.g. 5ms), not '" + value + "'";
            return true;
        }
        options->lookaheadMs = *ms;
        return true;
    }
    if (lower == "mix") {
        const std::optional<double> mix = MixNamed(value);
        if (!mix) {
            *error = "Mix is 0 to 100 % (e.g. 50%), not '" + value + "'";
            return true;
        }
        options->mix = *mix;
        return true;
    }
    return false;
}

} // namespace trevo::engine
