/*
 * Translates between the port values a host sets and the integers the machine takes, at one fixed
 * sample rate. For() checks the machine's description once and looks up the raw value behind each
 * enumeration label, so the later conversions need no error path. ToRaw() inverts each unit law by
 * a binary search over the parameter's range, while ToPhysical() applies the same laws directly.
 * Both go through Index(), which finds a control's place in the machine's order. The description
 * is held by pointer and has to outlive the conversion.
 */
#include "lv2/control_conversion.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/machine_format.h"
#include "host/parameter_units.h"
#include "lv2/band_q_table.h"

namespace trevo::lv2 {
namespace {

// The machine's labels for the choices, in the controls' order.
constexpr const char* kFilterLabels[kFilterChoiceCount] = {
    host::kLowPassLabel, host::kHighPassLabel, host::kBandPassLabel, host::kNotchLabel,
    host::kPassthroughLabel};
constexpr const char* kBypassOnLabel          = "On";
// The order has to match the Mode enumeration, because Compresses() indexes the raw values found
// from this list with Mode::Compress.
constexpr const char* kModeLabels[kModeCount] = {host::kBypassOffLabel, host::kBypassEnvelopeLabel,
                                                 kBypassOnLabel};

// Q is compared by ratio: no Q is smaller than this.
constexpr double kSmallestQ = 1e-6;

// The raw value in [lowest, highest] whose physical value law(raw) lies nearest `target`, for
// a law that rises or falls with raw; with `byRatio`, nearest in the ratio of the two. A tie
// goes to the value past the target.
template <typename Law>
std::int32_t NearestRaw(std::int32_t lowest, std::int32_t highest, double target, Law law,
                        bool byRatio = false) {
    // The logarithm of the ratio needs a target above zero, so a zero or negative one is raised to
    // the smallest Q.
    if (byRatio) {
        target = std::max(target, kSmallestQ);
    }
    // The two ends alone decide the direction, so a law that turns round inside the range would
    // mislead the search. A constant law counts as rising.
    const bool rising = law(highest) >= law(lowest);
    // The first raw value at or past the target.
    std::int32_t first = lowest;
    std::int32_t last  = highest;
    // With values 0, 2, 4, 6, 8 for raw 0 to 4 and a target of 5, the middle 2 gives 4 and moves
    // first to 3; the middle 3 gives 6 and moves last to 3, so the search ends at 3. When no value
    // reaches the target it ends at the highest raw value.
    while (first < last) {
        const std::int32_t middle = first + (last - first) / 2;
        const double       value  = law(middle);
        if (rising ? value < target : value > target) {
            first = middle + 1;
        } else {
            last = middle;
        }
    }
    // There is no lower neighbour to compare with, and the law must not be asked for a raw value
    // below the range.
    if (first == lowest) {
        return first;
    }
    const auto distance = [&](double value) {
        return byRatio ? std::fabs(std::log(value / target)) : std::fabs(value - target);
    };
    // In the example above raw 2 and raw 3 both lie 1 away from 5; the strict comparison then
    // keeps 3, the one past the target.
    return distance(law(first - 1)) < distance(law(first)) ? first - 1 : first;
}

// An enumeration's index: rounded and clamped to [0, count - 1].
int ChoiceIndex(float value, int count) {
    // With five choices, 3.6 becomes 4, 7 becomes 4 and -1 becomes 0, so the result can index an
    // array of `count` entries.
    const float clamped = std::clamp(value, 0.0f, static_cast<float>(count - 1));
    return static_cast<int>(std::lround(clamped));
}

// The reverse of looking up a choice's raw value: a linear search, where a raw value that is not
// in the list reads as choice 0.
int ChoiceOf(std::int32_t raw, const std::int32_t* choices, int count) {
    for (int i = 0; i < count; ++i) {
        if (choices[i] == raw) {
            return i;
        }
    }
    return 0;
}

} // namespace

host::Parameter ParameterOf(Control control) {
    switch (control) {
    case Control::FilterType:
        return host::Parameter::FilterType;
    case Control::Cutoff:
        return host::Parameter::FilterCutoff;
    case Control::Q:
        return host::Parameter::FilterQ;
    case Control::Threshold:
        return host::Parameter::Threshold;
    case Control::Ratio:
        return host::Parameter::Ratio;
    case Control::Knee:
        return host::Parameter::Knee;
    case Control::Attack:
        return host::Parameter::Attack;
    case Control::Decay:
        return host::Parameter::Decay;
    case Control::Makeup:
        return host::Parameter::Gain;
    case Control::Mode:
        return host::Parameter::Bypass;
    }
    // Reached only by a value outside the enumeration, since each listed control returns above.
    return host::Parameter::Bypass;
}

// Only the address of the description is kept, so copies of the conversion share it and depend on
// its lifetime too. The raw values of the choices are still zero here; For() fills them in.
ControlConversion::ControlConversion(const MachineDescription& description, double sampleRateHz)
    : description_(&description), map_(description), sampleRateHz_(sampleRateHz) {}

std::optional<ControlConversion> ControlConversion::For(const MachineDescription& description,
                                                        const host::ValueText&    texts,
                                                        double sampleRateHz, std::string* error) {
    const auto fail = [error](const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return std::nullopt;
    };
    // Written as a negated comparison so that a NaN fails as well. The rate is a divisor in
    // TimeMsAtRate(), so zero may not get through.
    if (!(sampleRateHz > 0.0) || !std::isfinite(sampleRateHz)) {
        return fail("the host gave no usable sample rate");
    }
    // RawValues has exactly this many entries and DefaultRaw() walks the list by the same count,
    // so a longer or shorter list is refused.
    if (description.parameterCount != host::kKnownParameterCount) {
        return fail("the machine does not describe the ten parameters the plug-in's ports need");
    }
    ControlConversion conversion(description, sampleRateHz);
    // This has to come before the range check below, because Minimum() and Maximum() use the map's
    // index to reach into the parameter list without checking it.
    for (int i = 0; i < host::kKnownParameterCount; ++i) {
        const auto parameter = static_cast<host::Parameter>(i);
        if (!conversion.map_.Has(parameter)) {
            return fail(std::string("the machine has no parameter \"") +
                        host::ShortName(parameter) + "\"");
        }
    }
    // Tests the lowest and highest corners of the cutoff and Q ranges, so that FilterQ() can take
    // band-pass and notch values from the table.
    if (!InBandQTable(conversion.Minimum(Control::Cutoff), conversion.Minimum(Control::Q)) ||
        !InBandQTable(conversion.Maximum(Control::Cutoff), conversion.Maximum(Control::Q))) {
        return fail("the machine's \"F Cut\" or \"F Q\" range is not the filter table's");
    }
    const int typeIndex   = conversion.map_.IndexOf(host::Parameter::FilterType);
    const int bypassIndex = conversion.map_.IndexOf(host::Parameter::Bypass);
    // Going by label lets the machine number its choices in an order of its own; the port's index
    // stays the position in kFilterLabels.
    for (int i = 0; i < kFilterChoiceCount; ++i) {
        const auto raw = host::RawForLabel(description, texts, typeIndex, kFilterLabels[i]);
        if (!raw) {
            return fail(std::string("the machine's \"F Type\" has no \"") + kFilterLabels[i] +
                        "\"");
        }
        conversion.filterRaw_[static_cast<std::size_t>(i)] = *raw;
    }
    for (int i = 0; i < kModeCount; ++i) {
        const auto raw = host::RawForLabel(description, texts, bypassIndex, kModeLabels[i]);
        if (!raw) {
            return fail(std::string("the machine's \"Bypass\" has no \"") + kModeLabels[i] + "\"");
        }
        conversion.modeRaw_[static_cast<std::size_t>(i)] = *raw;
    }
    return conversion;
}

int ControlConversion::Index(Control control) const {
    return map_.IndexOf(ParameterOf(control));
}

std::int32_t ControlConversion::Minimum(Control control) const {
    return description_->parameterList[Index(control)]->minimum;
}

std::int32_t ControlConversion::Maximum(Control control) const {
    return description_->parameterList[Index(control)]->maximum;
}

bool ControlConversion::Compresses(const RawValues& raw) const {
    return raw[static_cast<std::size_t>(Index(Control::Mode))] ==
           modeRaw_[static_cast<std::size_t>(Mode::Compress)];
}

RawValues ControlConversion::DefaultRaw() const {
    RawValues raw{};
    for (int i = 0; i < host::kKnownParameterCount; ++i) {
        raw[static_cast<std::size_t>(i)] = description_->parameterList[i]->defaultValue;
    }
    return raw;
}

double ControlConversion::FilterQ(std::int32_t typeRaw, std::int32_t cutoffRaw, std::int32_t qRaw) {
    // The cases differ in what Q means: band-pass and notch use a centre over width figure, the
    // other shapes the resonance law. The same \"F Q\" raw value can therefore give another Q when
    // the type changes.
    const host::FilterShape shape = host::ShapeOf(typeRaw);
    if (shape == host::FilterShape::BandPass || shape == host::FilterShape::Notch) {
        // For() makes sure that every value the machine takes is in the table.
        return InBandQTable(cutoffRaw, qRaw)
                   ? BandQ(cutoffRaw, qRaw)
                   : host::QOfBandwidth(host::BandwidthOctaves(cutoffRaw, qRaw));
    }
    // Without a filter "F Q" does nothing; it keeps the meaning of the default type's.
    return host::FilterQ(cutoffRaw, qRaw);
}

// The table entry scales with the rate: one that means 1000 Hz at the machine's own rate means
// 2000 Hz at twice that rate.
double ControlConversion::CutoffHzAtRate(std::int32_t cutoffRaw) const {
    return host::CutoffHz(cutoffRaw) * (sampleRateHz_ / host::kMachineRateHz);
}

// The inverse of the cutoff's scaling: a raw value worth 10 ms at the machine's own rate lasts 5
// ms at twice that rate.
double ControlConversion::TimeMsAtRate(std::int32_t raw) const {
    return host::Time95Ms(raw) * (host::kMachineRateHz / sampleRateHz_);
}

// Each entry of the result is written through Index(), so the order of the ports and that of the
// machine's parameters may differ. Numeric controls go through NearestRaw() with the law
// ToPhysical() uses, enumerations through ChoiceIndex() and the raw values found by For().
RawValues ControlConversion::ToRaw(const ControlValues& controls) const {
    const auto value = [&controls](Control control) { return double{controls[PortOf(control)]}; };
    RawValues  raw{};
    const auto set = [this, &raw](Control control, std::int32_t rawValue) {
        raw[static_cast<std::size_t>(Index(control))] = rawValue;
    };
    const auto nearest = [this, &value](Control control, auto law, bool byRatio = false) {
        return NearestRaw(Minimum(control), Maximum(control), value(control), law, byRatio);
    };

    // Type and cutoff are settled first because the law for Q depends on both. The search for Q
    // then works with the snapped cutoff the machine will really get, not with the one asked for.
    const std::int32_t type = filterRaw_[static_cast<std::size_t>(
        ChoiceIndex(controls[PortOf(Control::FilterType)], kFilterChoiceCount))];
    set(Control::FilterType, type);
    const std::int32_t cutoff =
        nearest(Control::Cutoff, [this](std::int32_t r) { return CutoffHzAtRate(r); });
    set(Control::Cutoff, cutoff);
    set(Control::Q,
        nearest(
            Control::Q, [type, cutoff](std::int32_t r) { return FilterQ(type, cutoff, r); },
            /*byRatio=*/true));
    set(Control::Threshold, nearest(Control::Threshold, host::ThresholdDbfs));
    set(Control::Ratio, nearest(Control::Ratio, host::RatioToOne));
    set(Control::Knee, nearest(Control::Knee, host::KneeWidthDb));
    const auto time = [this](std::int32_t r) { return TimeMsAtRate(r); };
    set(Control::Attack, nearest(Control::Attack, time));
    set(Control::Decay, nearest(Control::Decay, time));
    set(Control::Makeup, nearest(Control::Makeup, host::MakeupGainDb));
    set(Control::Mode, modeRaw_[static_cast<std::size_t>(
                           ChoiceIndex(controls[PortOf(Control::Mode)], kModeCount))]);
    return raw;
}

// Q is computed from the type, cutoff and Q raw values together, the same three that ToRaw() used.
// Values that ToRaw() snapped come back as the step chosen, not as the number the host sent.
ControlValues ControlConversion::ToPhysical(const RawValues& raw) const {
    const auto of = [this, &raw](Control control) {
        return raw[static_cast<std::size_t>(Index(control))];
    };
    ControlValues controls{};
    const auto    set = [&controls](Control control, double physical) {
        controls[PortOf(control)] = static_cast<float>(physical);
    };
    set(Control::FilterType,
        ChoiceOf(of(Control::FilterType), filterRaw_.data(), kFilterChoiceCount));
    set(Control::Cutoff, CutoffHzAtRate(of(Control::Cutoff)));
    set(Control::Q, FilterQ(of(Control::FilterType), of(Control::Cutoff), of(Control::Q)));
    set(Control::Threshold, host::ThresholdDbfs(of(Control::Threshold)));
    set(Control::Ratio, host::RatioToOne(of(Control::Ratio)));
    set(Control::Knee, host::KneeWidthDb(of(Control::Knee)));
    set(Control::Attack, TimeMsAtRate(of(Control::Attack)));
    set(Control::Decay, TimeMsAtRate(of(Control::Decay)));
    set(Control::Makeup, host::MakeupGainDb(of(Control::Makeup)));
    set(Control::Mode, ChoiceOf(of(Control::Mode), modeRaw_.data(), kModeCount));
    return controls;
}

} // namespace trevo::lv2
