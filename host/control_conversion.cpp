/*
 * Converts between the controls' port values and the machine's raw integers, with the control
 * table naming the law and snapping for each row. A ControlConversion comes only from For, which
 * checks the rate, the parameters, the filter table's range and the labels, and stores the raw
 * value behind each choice, so the later conversions need no error path. ToRaw snaps numbers
 * through SnapToStep, which measures steps with PhysicalValue; ToPhysical applies PhysicalValue
 * directly. Both carry a LawContext, because times and cutoffs depend on the rate, and a Q on the
 * filter's type and cutoff.
 */
#include "host/control_conversion.h"

#include <algorithm>
#include <cmath>

#include "host/band_q_table.h"
#include "host/parameter_units.h"

namespace trevo::host {
namespace {

// An enumeration's index: rounded and clamped to [0, count - 1].
int ChoiceIndex(float value, int count) {
    // Clamping first keeps a huge value within what lround can return. With three choices, 1.6
    // gives 2, 7.0 gives 2 and -3.0 gives 0.
    const float clamped = std::clamp(value, 0.0f, static_cast<float>(count - 1));
    return static_cast<int>(std::lround(clamped));
}

// The inverse of the choice lookup in ToRaw: the position of `raw` among the first `count`
// entries. The entries after `count` are unused zeros and must not be searched. A raw value that
// matches no choice reads as index 0.
int ChoiceOf(std::int32_t raw, const std::array<std::int32_t, kMostChoices>& choices, int count) {
    for (int i = 0; i < count; ++i) {
        if (choices[static_cast<std::size_t>(i)] == raw) {
            return i;
        }
    }
    return 0;
}

// A raw time is a fixed number of samples, so what lasts 10 ms at 44100 Hz lasts 5 ms at 88200 Hz.
double TimeMsAt(std::int32_t raw, double rateHz) {
    return Time95Ms(raw) * (kMachineRateHz / rateHz);
}

// Frequencies scale the other way from times: an entry at 1000 Hz for 44100 Hz lies at 2000 Hz for
// 88200 Hz.
double CutoffHzAt(std::int32_t raw, double rateHz) {
    return CutoffHz(raw) * (rateHz / kMachineRateHz);
}

} // namespace

double FilterQOf(std::int32_t typeRaw, std::int32_t cutoffRaw, std::int32_t qRaw) {
    const FilterShape shape = ShapeOf(typeRaw);
    if (shape == FilterShape::BandPass || shape == FilterShape::Notch) {
        // Both branches give the same Q for an entry; the table only saves the scan. Raw values
        // outside it must take the slow path, since BandQ indexes without a check.
        return InBandQTable(cutoffRaw, qRaw) ? BandQ(cutoffRaw, qRaw)
                                             : QOfBandwidth(BandwidthOctaves(cutoffRaw, qRaw));
    }
    // Without a filter "F Q" does nothing; it keeps the meaning of the default type's.
    return FilterQ(cutoffRaw, qRaw);
}

double PhysicalValue(Law law, std::int32_t raw, const LawContext& context) {
    switch (law) {
    case Law::Frequency:
        return CutoffHzAt(raw, context.rateHz);
    case Law::FilterQ:
        return FilterQOf(context.typeRaw, context.cutoffRaw, raw);
    case Law::Level:
        return ThresholdDbfs(raw);
    case Law::Ratio:
        return RatioToOne(raw);
    case Law::KneeWidth:
        return KneeWidthDb(raw);
    case Law::Time:
        return TimeMsAt(raw, context.rateHz);
    case Law::Gain:
        return MakeupGainDb(raw);
    case Law::Choice:
    case Law::Duration: // host-side: no raw steps
    case Law::Percent:
        break;
    }
    // A choice, a duration or a percentage has no law here, so the raw number comes back
    // unchanged.
    return static_cast<double>(raw);
}

std::int32_t SnapToStep(const ControlRow& row, double physical, std::int32_t lowest,
                        std::int32_t highest, const LawContext& context) {
    const auto law = [&row, &context](std::int32_t raw) {
        return PhysicalValue(row.law, raw, context);
    };
    // A control port holds single precision: a value typed and the same value saved in a
    // session land on one step.
    const double port = static_cast<double>(static_cast<float>(physical));
    // By ratio, a step twice too large is as far off as one half as large. For a wanted 2 between
    // steps 1 and 3.5, the difference picks 1 (1 away against 1.5), the ratio picks 3.5 (a factor
    // of 1.75 against 2).
    return NearestStep(lowest, highest, port, law,
                       row.snapping == Snapping::NearestByRatio ? Distance::Ratio
                                                                : Distance::Difference);
}

std::optional<double> PhysicalAtMachineRate(Parameter parameter, const RawValues& values) {
    const ControlRow& row = RowOf(parameter);
    if (row.law == Law::Choice) {
        return std::nullopt;
    }
    // The rate stays at its default, the machine's own. Type and cutoff are filled in for any
    // parameter, though only the Q law reads them.
    LawContext context;
    context.typeRaw   = values[Parameter::FilterType];
    context.cutoffRaw = values[Parameter::FilterCutoff];
    return PhysicalValue(row.law, values[parameter], context);
}

// Keeps a pointer to the description, not a copy: the description must outlive the conversion and
// its copies.
ControlConversion::ControlConversion(const MachineDescription& description, double sampleRateHz)
    : description_(&description), map_(description), sampleRateHz_(sampleRateHz) {}

std::optional<ControlConversion> ControlConversion::For(const MachineDescription& description,
                                                        const ValueText& texts, double sampleRateHz,
                                                        std::string* error) {
    const auto fail = [error](const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return std::nullopt;
    };
    // The negated comparison also refuses NaN, for which every ordered comparison is false.
    if (!(sampleRateHz > 0.0) || !std::isfinite(sampleRateHz)) {
        return fail("the host gave no usable sample rate");
    }
    // MachineValues has one slot per known parameter and DefaultRaw walks the description by that
    // count, so another count is refused before anything is indexed.
    if (description.parameterCount != kKnownParameterCount) {
        return fail("the machine does not describe the ten parameters the plug-in's ports need");
    }
    ControlConversion conversion(description, sampleRateHz);
    for (int i = 0; i < kKnownParameterCount; ++i) {
        const auto parameter = static_cast<Parameter>(i);
        if (!conversion.map_.Has(parameter)) {
            return fail(std::string("the machine has no parameter \"") + ShortName(parameter) +
                        "\"");
        }
    }
    // Each range is an interval, so if the lowest pair and the highest pair are in the table,
    // every pair between them is too. This needs the Has checks above, because Minimum and Maximum
    // index by the map.
    if (!InBandQTable(conversion.Minimum(Control::Cutoff), conversion.Minimum(Control::Q)) ||
        !InBandQTable(conversion.Maximum(Control::Cutoff), conversion.Maximum(Control::Q))) {
        return fail("the machine's \"F Cut\" or \"F Q\" range is not the filter table's");
    }
    for (const ControlRow& row : ControlRows()) {
        if (!row.parameter) {
            continue;
        }
        const int index = conversion.map_.IndexOf(*row.parameter);
        for (int i = 0; i < row.choiceCount; ++i) {
            const char* label = row.choices[static_cast<std::size_t>(i)].machineLabel;
            const auto  raw   = RawForLabel(description, texts, index, label);
            if (!raw) {
                return fail(std::string("the machine's \"") + row.machineName + "\" has no \"" +
                            label + "\"");
            }
            // Choices are matched by label, not by number, so the machine may number them as it
            // likes. Rows without choices have a count of 0 and skip this loop.
            conversion.choiceRaw_[PortOf(row.control)][static_cast<std::size_t>(i)] = *raw;
        }
    }
    return conversion;
}

// `control` must have a machine parameter. Link, Lookahead and Mix have none, and their empty
// optional must not be dereferenced.
int ControlConversion::Index(Control control) const {
    return map_.IndexOf(*RowOf(control).parameter);
}

std::int32_t ControlConversion::Minimum(Control control) const {
    return description_->parameterList[Index(control)]->minimum;
}

std::int32_t ControlConversion::Maximum(Control control) const {
    return description_->parameterList[Index(control)]->maximum;
}

// Choice 0 of the table's Mode row is "Off" and choice 1, used by Listens, is the envelope;
// reordering that row changes what both report.
bool ControlConversion::Compresses(const MachineValues& raw) const {
    return raw[static_cast<std::size_t>(Index(Control::Mode))] ==
           choiceRaw_[PortOf(Control::Mode)][0];
}

bool ControlConversion::Listens(const MachineValues& raw) const {
    return raw[static_cast<std::size_t>(Index(Control::Mode))] ==
           choiceRaw_[PortOf(Control::Mode)][1];
}

MachineValues ControlConversion::DefaultRaw() const {
    MachineValues raw{};
    for (int i = 0; i < kKnownParameterCount; ++i) {
        raw[static_cast<std::size_t>(i)] = description_->parameterList[i]->defaultValue;
    }
    return raw;
}

double ControlConversion::CutoffHzAtRate(std::int32_t cutoffRaw) const {
    return CutoffHzAt(cutoffRaw, sampleRateHz_);
}

double ControlConversion::TimeMsAtRate(std::int32_t raw) const {
    return TimeMsAt(raw, sampleRateHz_);
}

MachineValues ControlConversion::ToRaw(const ControlValues& controls) const {
    MachineValues raw{};
    LawContext    context;
    context.rateHz = sampleRateHz_;
    // In port order: the filter's type and cutoff come before the Q that depends on them.
    for (const ControlRow& row : ControlRows()) {
        if (!row.parameter) {
            continue;
        }
        const std::uint32_t port  = PortOf(row.control);
        const int           index = map_.IndexOf(*row.parameter);
        std::int32_t        value = 0;
        if (row.snapping == Snapping::ChoiceIndex) {
            value =
                choiceRaw_[port]
                          [static_cast<std::size_t>(ChoiceIndex(controls[port], row.choiceCount))];
        } else {
            // The context holds the type and cutoff already snapped, not the ones asked for, so
            // the Q is matched at the frequency the machine will really use.
            value = SnapToStep(row, double{controls[port]}, Minimum(row.control),
                               Maximum(row.control), context);
        }
        raw[static_cast<std::size_t>(index)] = value;
        if (row.parameter == Parameter::FilterType) {
            context.typeRaw = value;
        } else if (row.parameter == Parameter::FilterCutoff) {
            context.cutoffRaw = value;
        }
    }
    return raw;
}

// Returns what the machine does, not what was asked for: with 0.5 dB threshold steps, -18.3 put
// through ToRaw comes back as -18.5. All raw values are known here, so type and cutoff are read up
// front and the row order does not matter.
ControlValues ControlConversion::ToPhysical(const MachineValues& raw) const {
    const auto of = [this, &raw](Parameter parameter) {
        return raw[static_cast<std::size_t>(map_.IndexOf(parameter))];
    };
    LawContext context;
    context.rateHz    = sampleRateHz_;
    context.typeRaw   = of(Parameter::FilterType);
    context.cutoffRaw = of(Parameter::FilterCutoff);
    ControlValues controls{};
    for (const ControlRow& row : ControlRows()) {
        if (!row.parameter) {
            continue;
        }
        const std::uint32_t port  = PortOf(row.control);
        const std::int32_t  value = of(*row.parameter);
        controls[port] =
            row.law == Law::Choice
                ? static_cast<float>(ChoiceOf(value, choiceRaw_[port], row.choiceCount))
                : static_cast<float>(PhysicalValue(row.law, value, context));
    }
    return controls;
}

} // namespace trevo::host
