#include "params/value_texts.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <system_error>

#include "dsp/filter_design.h"
#include "params/parameter_index.h"
#include "params/parameter_laws.h"

namespace trevo::params {
namespace {

constexpr std::size_t kTextAreaSize = 16; // 15 characters and the terminating zero

// The one text area of the process, shared by every machine; rewritten by each formatted answer.
char gTextArea[kTextAreaSize] = {};

constexpr const char* kFilterTypeLabels[] = {"12dB lp", "12dB hp", "12dB bp", "12dB notch",
                                             "Passthrough"};
constexpr const char* kBypassLabels[]     = {"Envelope", "Off", "On"};

template <std::size_t Count>
const char* Label(const char* const (&labels)[Count], std::int32_t value) {
    if (value < 0 || static_cast<std::size_t>(value) >= Count) {
        return nullptr;
    }
    return labels[value];
}

// Number and unit go into the shared area only when the whole text fits; otherwise the area
// keeps its text and the answer is null.
const char* Publish(const char* number, const char* numberEnd, const char* unit) {
    const std::size_t numberLength = static_cast<std::size_t>(numberEnd - number);
    const std::size_t unitLength   = std::strlen(unit);
    if (numberLength + unitLength >= kTextAreaSize) {
        return nullptr;
    }
    std::memcpy(gTextArea, number, numberLength);
    std::memcpy(gTextArea + numberLength, unit, unitLength);
    gTextArea[numberLength + unitLength] = '\0';
    return gTextArea;
}

// Fixed notation, correctly rounded and independent of the process locale, printed into a
// local buffer first.
const char* FixedText(double number, int digitsAfterPoint, const char* unit) {
    if (!std::isfinite(number)) {
        return nullptr; // "inf Hz" would mislead; no text instead
    }
    char       local[kTextAreaSize];
    const auto result = std::to_chars(local, local + sizeof local, number, std::chars_format::fixed,
                                      digitsAfterPoint);
    if (result.ec != std::errc()) {
        return nullptr;
    }
    return Publish(local, result.ptr, unit);
}

const char* CutoffText(std::int32_t value) {
    // The design frequency of the largest int32 value is infinite anyway, and index + 1 would
    // overflow inside the law.
    if (value == std::numeric_limits<std::int32_t>::max()) {
        return nullptr;
    }
    return FixedText(dsp::CutoffFrequencyHz(value), 2, " Hz");
}

const char* GainText(std::int32_t value) {
    char       local[kTextAreaSize];
    const auto result = std::to_chars(local, local + sizeof local, value);
    if (result.ec != std::errc()) {
        return nullptr;
    }
    return Publish(local, result.ptr, " dB");
}

} // namespace

const char* FormatValue(std::int32_t parameterIndex, std::int32_t value) {
    if (parameterIndex < 0 || parameterIndex >= kParameterCount) {
        return nullptr;
    }
    switch (static_cast<ParameterIndex>(parameterIndex)) {
    case ParameterIndex::FilterType:
        return Label(kFilterTypeLabels, value);
    case ParameterIndex::FilterCutoff:
        return CutoffText(value);
    case ParameterIndex::FilterQ:
        return nullptr;
    case ParameterIndex::Threshold:
        return FixedText(ThresholdDecibels(value), 1, " dB");
    case ParameterIndex::Ratio:
        return FixedText(ShownRatioOf(value), 2, ":1");
    case ParameterIndex::Knee:
        // The half-width in nepers, labelled dB: the machine's text, kept as it is.
        return FixedText(KneeWidthNepers(value), 1, " dB");
    case ParameterIndex::Attack:
    case ParameterIndex::Decay:
        return FixedText(TimeMilliseconds(value), 1, " ms");
    case ParameterIndex::Gain:
        return GainText(value);
    case ParameterIndex::Bypass:
        return Label(kBypassLabels, value);
    }
    return nullptr;
}

} // namespace trevo::params
