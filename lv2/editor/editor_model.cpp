/*
 * Keeps the editor's control values and works out from them the spans, texts, static curve and
 * filter response that the editor shows. A changed value enters through SetControl, and for a
 * machine control Recompute then renews raw_ and curve_, which FilterGainDb and DetectorLevel
 * read. Gain reduction takes a path of its own: SetGainReduction gathers the largest value between
 * two calls of Tick, Tick stores it in a ring, and HistoryDb reads the ring back from the newest
 * entry.
 */
#include "lv2/editor/editor_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/filter_response.h"

namespace trevo::lv2 {
namespace {

// Clamps before rounding, so with a count of 4 a value of 1.6 gives 2 and a value of 9 gives 3.
// The count must be at least 1, or the clamp's bounds would cross.
int ChoiceIndex(float value, int count) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0f, static_cast<float>(count - 1))));
}

} // namespace

EditorModel::EditorModel(const host::ControlConversion& conversion, const Variant& variant)
    : conversion_(conversion), variant_(variant), raw_(conversion.DefaultRaw()),
      curve_(0, 0, 0, 0) {
    controls_ = conversion_.ToPhysical(raw_);
    // Fills only the slots controls_ has; the host controls' values come from their rows in the
    // loop below.
    std::copy(controls_.begin(), controls_.end(), values_.begin());
    // Two complete sets of raw values, one with every port at its minimum and one at its maximum,
    // since ToPhysical converts a whole set at once.
    host::MachineValues lowest  = raw_;
    host::MachineValues highest = raw_;
    for (std::uint32_t port = 0; port < kControlCount; ++port) {
        const auto control                                           = static_cast<Control>(port);
        lowest[static_cast<std::size_t>(conversion.Index(control))]  = conversion.Minimum(control);
        highest[static_cast<std::size_t>(conversion.Index(control))] = conversion.Maximum(control);
    }
    const host::ControlValues low  = conversion_.ToPhysical(lowest);
    const host::ControlValues high = conversion_.ToPhysical(highest);
    for (const host::ControlRow& row : host::ControlRows()) {
        const std::size_t slot   = Slot(row.control);
        const bool        choice = (row.hints & host::kEnumeration) != 0;
        // A host control's span and default are its row's; a machine control's where the row
        // leaves them to the machine.
        const double machineLow  = row.parameter ? low[slot] : row.lowest;
        const double machineHigh = row.parameter ? high[slot] : row.highest;
        spans_[slot]             = {row.lowest != host::kFromMachine ? row.lowest : machineLow,
                        row.highest != host::kFromMachine ? row.highest : machineHigh,
                        (row.hints & host::kLogarithmic) != 0, choice ? row.choiceCount : 0};
        if (choice) {
            // A choice's value is its index, so four choices span 0 to 3 whatever the row or the
            // machine gave.
            spans_[slot].lowest  = 0;
            spans_[slot].highest = row.choiceCount - 1;
        }
        if (!row.parameter) {
            values_[slot] = static_cast<float>(row.defaultValue);
        }
    }
    // The Q's span over every type and frequency, as the plug-in's port offers it.
    double qLow  = INFINITY;
    double qHigh = 0.0;
    for (std::int32_t type = 0; type < 4; ++type) {
        for (std::int32_t cutoff = conversion.Minimum(Control::Cutoff);
             cutoff <= conversion.Maximum(Control::Cutoff); ++cutoff) {
            for (std::int32_t q :
                 {conversion.Minimum(Control::Q), conversion.Maximum(Control::Q)}) {
                const double value = host::FilterQOf(type, cutoff, q);
                qLow               = std::min(qLow, value);
                qHigh              = std::max(qHigh, value);
            }
        }
    }
    spans_[Slot(Control::Q)].lowest  = qLow;
    spans_[Slot(Control::Q)].highest = qHigh;
    Recompute();
}

// NaN is dropped, as it would never compare equal and would reach the conversion. The value is
// stored unclamped, and a slot beyond controls_ belongs to a host control, which leaves the curve
// and raw_ as they are.
void EditorModel::SetControl(Control control, float value) {
    if (std::isnan(value) || values_[Slot(control)] == value) {
        return;
    }
    values_[Slot(control)] = value;
    if (Slot(control) < controls_.size()) {
        controls_[Slot(control)] = value;
        Recompute();
    }
}

// Must run after every change to controls_. The curve is built from the converted raw values, so
// it follows the machine's steps rather than the exact values set.
void EditorModel::Recompute() {
    raw_         = conversion_.ToRaw(controls_);
    const auto r = [this](Control control) {
        return raw_[static_cast<std::size_t>(conversion_.Index(control))];
    };
    curve_ = host::StaticCurve(r(Control::Threshold), r(Control::Ratio), r(Control::Knee),
                               r(Control::Makeup));
}

// A negative or non-finite reduction counts as 0, which keeps NaN out of the running maximum and
// the history.
void EditorModel::SetGainReduction(float db) {
    gainReductionDb_ = std::isfinite(db) ? std::max(0.0f, db) : 0.0f;
    tickLargestDb_   = std::max(tickLargestDb_, gainReductionDb_);
}

void EditorModel::Tick() {
    history_[static_cast<std::size_t>(historyEnd_)] = tickLargestDb_;
    historyEnd_                                     = (historyEnd_ + 1) % kHistoryTicks;
    // Starts the next tick from the current reduction, not from 0, so a steady value is still
    // recorded when no new one arrives. After 2, 9 and 4 dB, this tick stores 9 and the next
    // starts at 4.
    tickLargestDb_                                  = gainReductionDb_;
}

float EditorModel::HistoryDb(int ticksAgo) const {
    // Zero ticks ago is the slot just before historyEnd_. The remainder of a negative number is
    // negative in C++, so the length is added and the remainder taken again: with historyEnd_ at
    // 0, the newest entry is the last slot.
    const int at = ((historyEnd_ - 1 - ticksAgo) % kHistoryTicks + kHistoryTicks) % kHistoryTicks;
    return history_[static_cast<std::size_t>(at)];
}

// Reads the curve backwards, from reduction to level. Without reduction it returns false and
// leaves *dbfs untouched, so check the result first.
bool EditorModel::DetectorLevel(double* dbfs) const {
    if (gainReductionDb_ <= 0.0f) {
        return false;
    }
    *dbfs = curve_.LevelForReductionDb(gainReductionDb_);
    return true;
}

bool EditorModel::Filtered() const {
    // The last filter type counts as no filter, so the order of that row's choices matters here.
    const int choices = host::RowOf(Control::FilterType).choiceCount;
    return ChoiceIndex(Value(Control::FilterType), choices) != choices - 1;
}

double EditorModel::FilterGainDb(double hz) const {
    const auto r = [this](Control control) {
        return raw_[static_cast<std::size_t>(conversion_.Index(control))];
    };
    return host::DesignGainDb(host::ShapeOf(r(Control::FilterType)), r(Control::Cutoff),
                              r(Control::Q), hz);
}

const char* EditorModel::Name(Control control) {
    return host::RowOf(control).portName;
}

const char* EditorModel::ChoiceName(Control control, int index) {
    const host::ControlRow& row = host::RowOf(control);
    return row.choices[static_cast<std::size_t>(std::clamp(index, 0, row.choiceCount - 1))]
        .hostName;
}

std::string EditorModel::LatencyText() const {
    // Written as a negation so that NaN gives an empty text too, like 0 and negative values.
    if (!(latencyFrames_ > 0.0f)) {
        return "";
    }
    char text[64];
    if (hostRateHz_ > 0.0) {
        // For example, 240 frames at 48000 Hz read 5.0 ms.
        std::snprintf(text, sizeof(text), "latency %.0f frames (%.1f ms)", latencyFrames_,
                      1000.0 * latencyFrames_ / hostRateHz_);
    } else {
        std::snprintf(text, sizeof(text), "latency %.0f frames", latencyFrames_);
    }
    return text;
}

std::string EditorModel::Text(Control control) const {
    const double            value = Value(control);
    const host::ControlRow& row   = host::RowOf(control);
    char                    text[48];
    // Comes before the test for host controls, so a choice of either kind shows its name instead
    // of a number.
    if (row.law == host::Law::Choice) {
        return ChoiceName(control, ChoiceIndex(Value(control), row.choiceCount));
    }
    if (!row.parameter) {
        // A host control: its number in the row's unit.
        std::snprintf(text, sizeof(text), "%.1f %s", value, row.unit);
        return text;
    }
    switch (control) {
    case Control::Cutoff:
        // The format and the number are picked by the same test and must change together: 1250
        // reads 1.25 kHz, 440 reads 440.0 Hz.
        std::snprintf(text, sizeof(text), value >= 1000.0 ? "%.2f kHz" : "%.1f Hz",
                      value >= 1000.0 ? value / 1000.0 : value);
        break;
    case Control::Q:
        std::snprintf(text, sizeof(text), "%.2f", value);
        break;
    case Control::Ratio:
        std::snprintf(text, sizeof(text), "%.1f:1", value);
        break;
    case Control::Attack:
    case Control::Decay:
        std::snprintf(text, sizeof(text), value < 10.0 ? "%.2f ms" : "%.1f ms", value);
        break;
    case Control::Threshold:
        std::snprintf(text, sizeof(text), "%.1f dBFS", value);
        break;
    // Any other machine control reads in dB, so one with another unit needs its own case.
    default:
        std::snprintf(text, sizeof(text), "%.1f dB", value);
        break;
    }
    return text;
}

} // namespace trevo::lv2
