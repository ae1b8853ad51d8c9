/*
 * Turns NAME=VALUE arguments into raw parameter settings and words the errors for those it
 * refuses. ParseAll splits the arguments, finds each parameter by name and hands the value to
 * ParseValue, which tries a raw number, then a label, then a number with a unit. A running set of
 * raw values travels along, because a filter Q can only be read against a filter type and cutoff.
 * The texts and units that values are compared with come from the machine; Formed asks for them
 * once per parameter, on first use, and keeps them.
 */
#include "host/parameter_arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "host/ascii_text.h"
#include "host/control_conversion.h"
#include "host/parameter_sentences.h"

namespace trevo::host {

namespace {

// Spaces and tabs around a name, a value or a unit are not part of it.
constexpr const char* kBlanks = " \t";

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
    // std::from_chars takes a leading '-' but no '+', so the plus is stepped over first.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    const auto result = std::from_chars(begin, end, *number, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large for a double (1e400): a number all the same, beyond every range.
        *number = begin != end && *begin == '-' ? -std::numeric_limits<double>::infinity()
                                                : std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc() || !std::isfinite(*number)) {
        return false; // "nan", "inf": not a value
    }
    *rest = std::string(result.ptr, end);
    return true;
}

bool IsInteger(const std::string& text) {
    std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    // A lone sign or an empty text has no digit after `start` and is no integer.
    return text.size() > start &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "raw:30": the machine's raw value itself, on request.
constexpr const char* kRawPrefix = "raw:";

bool HasRawPrefix(const std::string& value) {
    // The case of the prefix does not matter, and a value shorter than the prefix simply compares
    // unequal.
    return Lowercase(value.substr(0, std::strlen(kRawPrefix))) == kRawPrefix;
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
    return std::string(kRawPrefix) + std::to_string(descriptor.minimum) + ".." +
           std::to_string(descriptor.maximum);
}

std::string Fixed(double number, int digits) {
    // A result longer than 63 characters is cut to fit the buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, number);
    return text;
}

// Whether `target` lies within the quantities of [minimum, maximum] or beyond an end by at
// most half that end's step.
template <typename Quantity>
bool WithinHalfAStep(std::int32_t minimum, std::int32_t maximum, double target,
                     const Quantity& quantity) {
    // For quantities 1, 2, 4, 8 over the raw range the end steps are 1 and 4, so targets from 0.5
    // to 10 are accepted. An infinite target fails against finite ends, which is how an oversized
    // number gets refused.
    const double atMinimum = quantity(minimum);
    const double atMaximum = quantity(maximum);
    // A range of a single raw value has no neighbour to measure; its step is 0 and only the exact
    // quantity passes. The test also keeps `quantity` from being asked outside the range.
    const double minimumStep =
        maximum > minimum ? std::fabs(quantity(minimum + 1) - atMinimum) : 0.0;
    const double maximumStep =
        maximum > minimum ? std::fabs(atMaximum - quantity(maximum - 1)) : 0.0;
    const bool   rising = atMaximum >= atMinimum;
    // When the law falls, the lowest quantity belongs to the maximum raw value, so that end's step
    // is the one that widens the lower bound.
    const double lowest = std::min(atMinimum, atMaximum) - (rising ? minimumStep : maximumStep) / 2;
    const double highest =
        std::max(atMinimum, atMaximum) + (rising ? maximumStep : minimumStep) / 2;
    return target >= lowest && target <= highest;
}

bool IsOctaves(const std::string& unit) {
    return unit == "oct" || unit == "octave" || unit == "octaves";
}

} // namespace

ParameterArguments::ParameterArguments(const MachineDescription& description, ValueText text)
    : text_(std::move(text)), map_(description) {
    // The texts are formed when a parameter is first parsed: most runs set a few parameters,
    // and all texts of all parameters are some 21,000 calls into the machine.
    for (int index = 0; index < description.parameterCount; ++index) {
        // Entries stand in host order, so a position in entries_ is also the parameter's host
        // index. They point at the machine's descriptors, which must outlive this object. `known`
        // stays empty for a parameter the host has no name for.
        entries_.push_back(Entry{description.parameterList[index], map_.At(index), {}, {}, 0.0});
    }
}

// Fills an entry's texts on the first request and returns the stored entry afterwards. A bad index
// throws from at(). One mutex covers all entries and is held while text_ runs, so the text
// function must not call back into this object's parsing. Callers read the returned entry without
// the lock, which works because a formed entry is not changed again.
const ParameterArguments::Entry& ParameterArguments::Formed(int index) const {
    Entry&                      entry = entries_.at(static_cast<std::size_t>(index));
    std::lock_guard<std::mutex> lock(formMutex_);
    if (entry.formed) {
        return entry;
    }
    const ParameterDescriptor* descriptor = entry.descriptor;
    std::vector<Shown>         shown;
    bool                       uniform = true;
    // A parameter with a physical law is parsed by the law, and its texts rise or fall with
    // their raw values: only the texts of its ends are wanted (the range they show, its unit
    // and its digits), not the thousands between them. The Q's law needs no text at all.
    const std::optional<Law> law =
        entry.known ? std::optional<Law>(RowOf(*entry.known).law) : std::nullopt;
    // For the Q's law the list stays empty, and so do the entry's values and labels; Accepts and
    // ParseValue therefore treat that parameter separately.
    std::vector<std::int32_t> raws;
    if (!law || *law == Law::Choice) {
        for (std::int32_t raw = descriptor->minimum; raw <= descriptor->maximum; ++raw) {
            raws.push_back(raw);
        }
    } else if (*law != Law::FilterQ) {
        raws = {descriptor->minimum};
        if (descriptor->maximum > descriptor->minimum) {
            raws.push_back(descriptor->maximum);
        }
    }
    for (const std::int32_t raw : raws) {
        const std::optional<std::string> value = text_(index, raw);
        // Raw values without a text are left out, so positions in `shown` need not match raw
        // values; each item carries its own.
        if (!value) {
            continue;
        }
        Shown       item{raw, *value, 0.0, {}};
        std::string rest;
        // The search starts at 1 to allow one blank between number and unit: "30.79 Hz" leaves "
        // Hz" and gives the unit "Hz". "12dB lp" leaves "dB lp", whose inner blank marks it as a
        // label although it begins with a number.
        if (SplitNumber(*value, &item.value, &rest) && rest.find(' ', 1) == std::string::npos) {
            item.unit = Trim(rest, kBlanks);
        } else {
            uniform = false;
        }
        // Comparing with the first item is enough, since one differing unit already makes the
        // whole set labels.
        if (!shown.empty() && shown.front().unit != item.unit) {
            uniform = false;
        }
        shown.push_back(std::move(item));
    }
    // A parameter whose texts all carry one unit takes numbers; any other texts are labels.
    if (uniform && !shown.empty()) {
        // Just one of the two lists is filled, and later code tells numbers from labels by which
        // one is not empty. The precision is read off the first text and used at both ends of the
        // range.
        entry.halfDigit = HalfLastDigit(shown.front().text);
        entry.values    = std::move(shown);
    } else {
        entry.labels = std::move(shown);
    }
    // Set last: if the text function throws, the entry still counts as unformed and the next call
    // tries again.
    entry.formed = true;
    return entry;
}

// Compares normalised names, so case, blanks, '-' and '_' do not matter. The machine's own short
// and long names are searched first, in host order, and so win over an alias. The result is a host
// index, or -1.
int ParameterArguments::FindParameter(const std::string& name) const {
    const std::string key = NameKey(name);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ParameterDescriptor& descriptor = *entries_[i].descriptor;
        if (key == NameKey(descriptor.shortName) || key == NameKey(descriptor.longName)) {
            return static_cast<int>(i);
        }
    }
    // Another name a control's row gives ("Threshold" for the machine's "Treshold").
    for (const ControlRow& row : ControlRows()) {
        if (row.parameter && row.cliAlias != nullptr && key == NameKey(row.cliAlias)) {
            // Still -1 when the host knows the alias but this machine has no such parameter.
            return map_.IndexOf(*row.parameter);
        }
    }
    return -1;
}

std::string ParameterArguments::Names() const {
    std::string names;
    for (const Entry& entry : entries_) {
        names += names.empty() ? "" : ", ";
        names += entry.descriptor->shortName;
        // The alias is listed beside the short name because FindParameter takes either.
        if (entry.known && RowOf(*entry.known).cliAlias != nullptr) {
            names += std::string(" (or ") + RowOf(*entry.known).cliAlias + ")";
        }
    }
    return names;
}

// Describes the accepted values for error messages, with the raw range in each form. The knee and
// the Q come before the general cases: the knee is entered as a width its texts do not show, and
// the Q has no texts formed at all.
std::string ParameterArguments::Accepts(int index) const {
    const Entry&               entry      = Formed(index);
    const ParameterDescriptor& descriptor = *entry.descriptor;
    if (entry.known == Parameter::Knee) {
        return "a full width " + Fixed(KneeWidthDb(descriptor.minimum), 1) + " dB .. " +
               Fixed(KneeWidthDb(descriptor.maximum), 1) + " dB (or " + Range(descriptor) + ")";
    }
    if (entry.known == Parameter::FilterQ) {
        return "a Q for every filter type (F Q=0.7), a bandwidth in octaves for band-pass and "
               "notch (F Q=2oct), or " +
               Range(descriptor);
    }
    if (!entry.values.empty()) {
        // The items were formed in rising raw order, so front and back are the texts at the two
        // ends of the raw range, even where the numbers fall.
        return entry.values.front().text + " .. " + entry.values.back().text + " (or " +
               Range(descriptor) + ")";
    }
    if (!entry.labels.empty()) {
        std::string labels;
        for (const Shown& label : entry.labels) {
            labels += (labels.empty() ? "" : ", ") + ("\"" + label.text + "\"");
        }
        return "one of " + labels + " (or " + Range(descriptor) + ")";
    }
    // Reached when the machine gave no text for the parameter; then raw values are all there is to
    // offer.
    return Range(descriptor) + " (this parameter has no unit)";
}

RawValues ParameterArguments::Defaults() const {
    RawValues values;
    for (int i = 0; i < kKnownParameterCount; ++i) {
        const int index = map_.IndexOf(static_cast<Parameter>(i));
        // A parameter this machine lacks counts as 0.
        values.raw[i] =
            index >= 0 ? entries_[static_cast<std::size_t>(index)].descriptor->defaultValue : 0;
    }
    return values;
}

// Parses all the arguments or none: the first bad one sets `error` and ends the call, and notes
// are handed over only after every argument has passed. Settings come back in the order of the
// arguments, whatever order they were parsed in. A parameter given twice yields two settings.
// `error` must not be null; `notes` may be.
std::optional<std::vector<ParameterSetting>>
ParameterArguments::ParseAll(const std::vector<std::string>& arguments, std::string* error,
                             std::vector<std::string>*        notes,
                             const std::vector<std::int32_t>& base) const {
    // The context holds the raw values against which a Q is read. It starts from the machine's
    // defaults and is overlaid with `base`, which is in host order; where `base` is too short the
    // default stays.
    RawValues context = Defaults();
    for (int i = 0; i < kKnownParameterCount; ++i) {
        const int index = map_.IndexOf(static_cast<Parameter>(i));
        if (index >= 0 && static_cast<std::size_t>(index) < base.size()) {
            context.raw[i] = base[static_cast<std::size_t>(index)];
        }
    }
    struct Split {
        int         index;
        std::string value;
        bool        later; // an "F Q" in units: taken once the type and cutoff are known
    };
    std::vector<Split> split;
    for (const std::string& argument : arguments) {
        // Only the first '=' divides, so a further one would belong to the value.
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            *error = "'" + argument + "' is not NAME=VALUE (for example Ratio=4:1); the " +
                     "parameters are: " + Names();
            return std::nullopt;
        }
        const std::string name  = Trim(argument.substr(0, equals), kBlanks);
        const std::string value = Trim(argument.substr(equals + 1), kBlanks);
        const int         index = FindParameter(name);
        if (index < 0) {
            *error = "unknown parameter '" + name + "'; the parameters are: " + Names();
            return std::nullopt;
        }
        // A raw Q is a plain integer that needs no type or cutoff to be read, so it goes with the
        // first pass.
        const bool later = entries_[static_cast<std::size_t>(index)].known == Parameter::FilterQ &&
                           !HasRawPrefix(value);
        split.push_back({index, value, later});
    }
    // Sized up front and filled by argument position, so that the second pass can put a late Q
    // back in its place.
    std::vector<ParameterSetting> settings(split.size());
    std::vector<std::string>      found(split.size());
    // With "F Q=2oct" before "F Type=bp", the first pass sets the type and the second reads the
    // bandwidth against band-pass. In a single pass the Q would be judged by the old type.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < split.size(); ++i) {
            if (split[i].later != (pass == 1)) {
                continue;
            }
            std::string                           note;
            const std::optional<ParameterSetting> setting =
                ParseValue(split[i].index, split[i].value, context, error, &note);
            if (!setting) {
                return std::nullopt;
            }
            settings[i] = *setting;
            found[i]    = note;
            const std::optional<Parameter> known =
                entries_[static_cast<std::size_t>(setting->index)].known;
            if (known) {
                // Makes this setting visible to the values parsed after it; of two settings for
                // one parameter in the same pass, the later one stays.
                context[*known] = setting->raw;
            }
        }
    }
    if (notes != nullptr) {
        for (const std::string& note : found) {
            if (!note.empty()) {
                // Appended to what the caller's list already holds; arguments without a note leave
                // no empty entry.
                notes->push_back(note);
            }
        }
    }
    return settings;
}

// One argument through ParseAll with no base, so a Q given alone is read at the machine's default
// filter type and cutoff. On failure `note` is left as it was; on success it is emptied or set.
std::optional<ParameterSetting> ParameterArguments::Parse(const std::string& argument,
                                                          std::string*       error,
                                                          std::string*       note) const {
    std::vector<std::string> notes;
    const auto               settings = ParseAll({argument}, error, &notes);
    if (!settings) {
        return std::nullopt;
    }
    if (note != nullptr) {
        *note = notes.empty() ? std::string() : notes.front();
    }
    // One argument gives exactly one setting, so front() exists.
    return settings->front();
}

// Explains in physical terms what a raw value amounts to, as a note for the user. The result is
// empty for a parameter the host does not know and where there is nothing to add.
std::string ParameterArguments::RawMeaning(const Entry& entry, std::int32_t raw,
                                           const RawValues&   context,
                                           const std::string& value) const {
    if (!entry.known) {
        return {};
    }
    const std::string name = entry.descriptor->shortName;
    const std::string is   = "'" + name + "=" + kRawPrefix + value + "' is ";
    switch (*entry.known) {
    case Parameter::FilterCutoff:
        return is + "f0 " + Fixed(CutoffHz(raw), 0) + " Hz";
    case Parameter::FilterQ: {
        // The context still holds the earlier Q, since ParseAll updates it only after the value is
        // parsed; the copy carries the new one together with the current type and cutoff.
        RawValues here           = context;
        here[Parameter::FilterQ] = raw;
        if (ShapeOf(context[Parameter::FilterType]) == FilterShape::Passthrough) {
            return {};
        }
        return is + WhatTheSoundDoes(Parameter::FilterQ, here);
    }
    case Parameter::Threshold:
        return is + "a threshold of " + Fixed(ThresholdDbfs(raw), 1) + " dBFS";
    case Parameter::Ratio:
        return is + Fixed(RatioToOne(raw), 2) + ":1";
    case Parameter::Knee:
        return is + "a knee " + Fixed(KneeWidthDb(raw), 1) + " dB wide";
    case Parameter::Attack:
    case Parameter::Decay:
        return is + Fixed(Time95Ms(raw), 1) + " ms to 95 % of a step";
    default:
        return {}; // "Gain" counts dB; the labels say what they are
    }
}

// Reads a number as a Q, or as a bandwidth when the unit is octaves, and finds the raw step for
// it. The same raw step means different things at other types and cutoffs, so both are taken from
// `context`, which must already hold the values of the other arguments. `unit` is expected in
// lowercase; `given` is the quoted argument for the messages.
std::optional<ParameterSetting>
ParameterArguments::ParseFilterQ(const Entry& entry, int index, double number,
                                 const std::string& unit, const RawValues& context,
                                 const std::string& given, std::string* error) const {
    const ParameterDescriptor& descriptor = *entry.descriptor;
    const std::string what    = std::string(descriptor.shortName) + " takes " + Accepts(index);
    const bool        octaves = IsOctaves(unit);
    if (!unit.empty() && !octaves) {
        *error = given + " has the wrong unit; " + what;
        return std::nullopt;
    }
    const std::int32_t type      = context[Parameter::FilterType];
    const std::int32_t cutoff    = context[Parameter::FilterCutoff];
    const FilterShape  shape     = ShapeOf(type);
    // Messages name the type by its label; the bare number remains when the machine has no "F
    // Type" or no label for this value.
    std::string        typeText  = std::to_string(type);
    const int          typeIndex = map_.IndexOf(Parameter::FilterType);
    if (typeIndex >= 0) {
        for (const Shown& label : Formed(typeIndex).labels) {
            typeText = label.raw == type ? label.text : typeText;
        }
    }
    // A Q is one for every type, as the LV2 plug-in's "q" port takes it (for band-pass and
    // notch the centre over the -3 dB width; without a filter the low-pass meaning); a
    // bandwidth in octaves is one of band-pass and notch only.
    if (octaves && shape == FilterShape::Passthrough) {
        *error = given + ": with F Type " + typeText +
                 " there is no filter, so no bandwidth; give a Q (F Q=0.7) or a raw value (" +
                 Range(descriptor) + ")";
        return std::nullopt;
    }
    const std::string at = " at " + Fixed(CutoffHz(cutoff), 0) + " Hz";
    // An octave width is refused for shapes whose parameter is a Q; this leaves band-pass and
    // notch for the bandwidth branch below.
    if (octaves && TakesQ(shape)) {
        *error = given + " is a bandwidth, but F Q of " + typeText + " is a Q: write e.g. F Q=0.7";
        return std::nullopt;
    }
    // A Q is snapped as the LV2 plug-in's "q" port snaps it; a bandwidth by its octaves.
    const auto quantity = [&](std::int32_t raw) {
        // One function serves both the range check and the message, so the limits shown are in the
        // unit the user wrote.
        return octaves ? BandwidthOctaves(cutoff, raw) : FilterQOf(type, cutoff, raw);
    };
    if (!WithinHalfAStep(descriptor.minimum, descriptor.maximum, number, quantity)) {
        // The quantity may fall as the raw value rises, so the two ends are sorted before they are
        // printed.
        const double one   = quantity(descriptor.minimum);
        const double other = quantity(descriptor.maximum);
        *error = given + " is out of range; " + typeText + (octaves ? " bandwidth " : " Q ") +
                 Fixed(std::min(one, other), 2) + " .. " + Fixed(std::max(one, other), 2) +
                 (octaves ? " oct" : "") + at + " (or " + Range(descriptor) + ")";
        return std::nullopt;
    }
    // Numbers up to half a step beyond an end have passed the check above; for a bandwidth
    // NearestStep gives them the end step itself.
    if (octaves) {
        // A bandwidth, which the LV2 plug-in does not take: the nearest by its octaves.
        return ParameterSetting{
            index, NearestStep(descriptor.minimum, descriptor.maximum, number, quantity)};
    }
    // The other laws are snapped with an empty LawContext, but a Q's steps depend on the type and
    // cutoff, so they are filled in here.
    LawContext position;
    position.typeRaw   = type;
    position.cutoffRaw = cutoff;
    return ParameterSetting{index, SnapToStep(RowOf(Parameter::FilterQ), number, descriptor.minimum,
                                              descriptor.maximum, position)};
}

// Tries the readings in a fixed order: raw value, whole label, last word of a label, then number
// with unit. The first that fits decides. `error` must not be null, and `note` must not be null
// either, because a "raw:" value writes to it.
std::optional<ParameterSetting> ParameterArguments::ParseValue(int index, const std::string& value,
                                                               const RawValues& context,
                                                               std::string*     error,
                                                               std::string*     note) const {
    const Entry&               entry      = Formed(index);
    const ParameterDescriptor& descriptor = *entry.descriptor;
    const std::string          name       = descriptor.shortName;
    const std::string          given      = "'" + name + "=" + value + "'";
    const std::string          what       = name + " takes " + Accepts(index);

    // "raw:N", and a plain integer where the parameter has no unit (a choice's index, a
    // parameter the host has no law for): the raw value itself.
    const bool        rawAsked = HasRawPrefix(value);
    // Blanks after the prefix are dropped, so "raw: 30" reads like "raw:30".
    const std::string rawText =
        rawAsked ? Trim(value.substr(std::strlen(kRawPrefix)), kBlanks) : value;
    const bool unitless = !entry.known || RowOf(*entry.known).law == Law::Choice;
    // For a parameter without a law "40" is raw value 40, while "40.5" or a number with its unit
    // goes on to the texts below. An integer taken here is final: out of range it is an error and
    // is not tried as a label.
    if (rawAsked || (unitless && IsInteger(value))) {
        long long  raw    = 0;
        const bool whole  = IsInteger(rawText);
        // std::from_chars does not take a '+', so it is skipped. Parsing into a long long lets the
        // range be checked before narrowing: 4294967297 is refused here, where cutting it to 32
        // bits first would have made it 1.
        const auto result = std::from_chars(rawText.data() + (whole && rawText[0] == '+' ? 1 : 0),
                                            rawText.data() + rawText.size(), raw);
        if (!whole) {
            *error = given + " is not a raw value (raw: takes an integer); " + what;
            return std::nullopt;
        }
        if (result.ec != std::errc() || raw < descriptor.minimum || raw > descriptor.maximum) {
            *error = given + " is out of range; " + what;
            return std::nullopt;
        }
        if (rawAsked) {
            *note = RawMeaning(entry, static_cast<std::int32_t>(raw), context, std::to_string(raw));
        }
        // The range check has passed, so the value lies within the descriptor's own 32-bit limits.
        return ParameterSetting{index, static_cast<std::int32_t>(raw)};
    }

    // Labels, whole ("12dB bp") or by their last word ("bp").
    const std::string key = NameKey(value);
    // Labels are compared like names: "12DB-BP" and "12dB bp" both become "12dbbp".
    for (const Shown& label : entry.labels) {
        if (key == NameKey(label.text)) {
            return ParameterSetting{index, label.raw};
        }
    }
    const Shown* byLastWord = nullptr;
    // A last word counts only if it is unique. "lp" finds "12dB lp", but with a second label
    // ending in "lp" it would be ambiguous, and the value would fall through to the error below.
    int          matches    = 0;
    for (const Shown& label : entry.labels) {
        const std::size_t space = label.text.rfind(' ');
        // A label without a blank has no separate last word; the whole comparison above has
        // already covered it.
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
    const bool  isFilterQ = entry.known == Parameter::FilterQ;
    // Without number texts a parameter takes labels only, and none matched. The Q is let through
    // because its texts are never formed, though it does take numbers.
    if ((entry.values.empty() && !isFilterQ) || !SplitNumber(value, &number, &rest)) {
        *error = given + " is not a value of " + name + "; " + what;
        return std::nullopt;
    }
    std::string unit = Lowercase(Trim(rest, kBlanks));
    if (isFilterQ) {
        return ParseFilterQ(entry, index, number, unit, context, given, error);
    }
    // The list cannot be empty here: the test above turned such parameters away, and the Q has
    // returned. Both units are in lowercase, so "HZ" and "Hz" agree.
    const std::string expected = Lowercase(entry.values.front().unit);
    double            scale    = 1.0;
    if (expected == "hz" && unit == "k") {
        unit = "khz"; // "1k", "1.2 k"
    }
    if (entry.known == Parameter::Threshold && unit == "dbfs") {
        unit = expected; // the threshold is a level against full scale
    }
    // "1.2 khz" against texts in Hz becomes 1200, and "0.5 s" against texts in ms becomes 500. The
    // unit is then replaced by the expected one so that the comparison below passes.
    const bool kilo         = unit == "k" + expected;
    const bool secondsForMs = expected == "ms" && unit == "s";
    if (kilo || secondsForMs) {
        scale = 1000.0;
        unit  = expected;
    }
    if (unit.empty()) {
        unit = expected; // a plain number is in the parameter's unit
    }
    // This follows all the rewriting of the unit, so anything still different is one the parameter
    // does not take.
    if (unit != expected) {
        *error = given + " has the wrong unit; " + what;
        return std::nullopt;
    }
    number *= scale;

    // The texts are rounded to their last digit, so the range they show is widened by half of it:
    // a lower end of "30.79 Hz" accepts 30.785. Minimum and maximum are searched because the
    // numbers may fall with raw, and the list may hold just the two ends.
    const auto inTexts = [&entry](double target) {
        double lowest  = std::numeric_limits<double>::infinity();
        double highest = -std::numeric_limits<double>::infinity();
        for (const Shown& shown : entry.values) {
            lowest  = std::min(lowest, shown.value);
            highest = std::max(highest, shown.value);
        }
        return target >= lowest - entry.halfDigit && target <= highest + entry.halfDigit;
    };
    if (!entry.known) {
        // A parameter the host has no law for: the text nearest the number.
        if (!inTexts(number)) {
            *error = given + " is out of range; " + what;
            return std::nullopt;
        }
        // For a parameter without a law Formed has asked for the text of each raw value, so this
        // search sees them all. The strict comparison leaves a tie with the lower raw value:
        // between 10 and 20, the target 15 keeps whichever comes first.
        const Shown* nearest = &entry.values.front();
        for (const Shown& shown : entry.values) {
            if (std::fabs(shown.value - number) < std::fabs(nearest->value - number)) {
                nearest = &shown;
            }
        }
        return ParameterSetting{index, nearest->raw};
    }
    // The nearest step of the physical law, as every host takes it; within the range its
    // texts show (the knee's texts are not its width: within half a step of its ends).
    const ControlRow& row      = RowOf(*entry.known);
    // An empty context will do here, since the Q, whose law needs the type and cutoff, was handled
    // by ParseFilterQ above.
    const auto        quantity = [&row](std::int32_t raw) {
        return PhysicalValue(row.law, raw, LawContext{});
    };
    const bool inRange =
        row.law == Law::KneeWidth
            ? WithinHalfAStep(descriptor.minimum, descriptor.maximum, number, quantity)
            : inTexts(number);
    // Checked before snapping, because snapping alone would turn a number far outside into an end
    // value without a word to the user.
    if (!inRange) {
        *error = given + " is out of range; " + what;
        return std::nullopt;
    }
    const std::int32_t raw =
        SnapToStep(row, number, descriptor.minimum, descriptor.maximum, LawContext{});
    return ParameterSetting{index, raw};
}

} // namespace trevo::host
