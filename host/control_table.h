// Every control a host offers, described once: which machine parameter it drives (found by
// its short name), what the command line, Python and the LV2 plug-in call it, its unit, span,
// default and hints, the law from raw steps to physical values, and how a physical value is
// snapped to a step. The LV2 ports, `trevo info`, the help, the completion and the Python
// docstrings are made from these rows; a control of the host alone (no machine parameter: the
// detector's link, lookahead and mix) is one more row.
#ifndef TREVO_HOST_CONTROL_TABLE_H
#define TREVO_HOST_CONTROL_TABLE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "host/machine_parameters.h"
#include "host/nearest_step.h"

namespace trevo::host {

// The controls in the order of their rows: the machine's first, in the LV2 plug-ins' port order
// (ports are a stable interface, so rows are appended, never reordered), then the host's own,
// whose ports follow the plug-ins' meters.
enum class Control {
    FilterType,
    Cutoff,
    Q,
    Threshold,
    Ratio,
    Knee,
    Attack,
    Decay,
    Makeup,
    Mode,
    Link,
    Lookahead,
    Mix,
};
// The rows that drive a machine parameter come first; their port is their place.
constexpr int kMachineControlCount = 10;
constexpr int kControlCount        = 13;

// The host's own controls' spans.
constexpr double kLongestLookaheadMs = 20.0;
constexpr double kFullMixPercent     = 100.0;

// What a raw step means physically (the laws of parameter_units.h); times and frequencies
// count samples of the machine's rate, so their value depends on the rate they run at.
enum class Law {
    Choice,    // an index into the row's choices
    Frequency, // the side-chain filter's f0 in Hz
    FilterQ,   // the side-chain filter's Q, for every filter type
    Level,     // dBFS at the centre of the knee
    Ratio,     // N of N:1
    KneeWidth, // the knee's full width in dB
    Time,      // ms to 95 % of a step
    Gain,      // makeup gain in dB
    Duration,  // a host-side time in ms (the lookahead)
    Percent,   // a host-side share in % (the mix)
};

// How a physical value becomes a raw step.
enum class Snapping {
    ChoiceIndex,    // rounded and clamped to the choices
    Nearest,        // NearestStep by difference
    NearestByRatio, // NearestStep by ratio
    Continuous,     // a host-side value: kept as given, within the span
};

// The LV2 unit of a port.
enum class PortUnit { None, Decibels, Hertz, Milliseconds, RatioToOne, Percent };

// LV2 port hints, or-ed.
enum PortHint : unsigned {
    kNoHints     = 0,
    kInteger     = 1U << 0,
    kEnumeration = 1U << 1,
    kLogarithmic = 1U << 2,
    kRangeSteps  = 1U << 3, // as many steps as the machine has raw values
};

// One choice of an enumeration: the machine's label of its raw value (of a host-side control:
// the name the command line and Python take), and the host's name.
struct Choice {
    const char* machineLabel;
    const char* hostName;
};
constexpr int kMostChoices = 5;

// "Not given": a span or default that comes from the machine's range through the law.
constexpr double kFromMachine = -1e300;

struct ControlRow {
    Control                  control;
    std::optional<Parameter> parameter;        // the machine parameter it drives; none: host-side
    const char*              machineName;      // the parameter's short name in the descriptors
                                               // (a host-side control: its --set name)
    const char*                      cliAlias; // another name the command line takes, or null
    const char*                      pythonKeyword;
    const char*                      portSymbol;
    const char*                      portName;
    const char*                      unit; // what a number of this control is in ("" for choices)
    const char*                      numberIn; // what a plain number is, a few words for the help
    PortUnit                         portUnit;
    Law                              law;
    Snapping                         snapping;
    unsigned                         hints;
    double                           lowest;       // the span a host offers, or kFromMachine
    double                           highest;      // (the law at the machine's ends)
    double                           defaultValue; // a host-side control's default, or kFromMachine
    int                              choiceCount;
    std::array<Choice, kMostChoices> choices;
    const char*                      meaning; // what the value means, one line (trevo info)
    // The LV2 description; "{machine}" stands for the machine parameter's names, "{step}" for
    // the law's first step and "{law:N}" for the law at raw N.
    const char* portComment;
};

// Every row, in port order.
const std::array<ControlRow, kControlCount>& ControlRows();
const ControlRow&                            RowOf(Control control);
// The row that drives `parameter`.
const ControlRow& RowOf(Parameter parameter);

// The host-side row named `name` (its --set name or Python keyword, in any case), or null.
const ControlRow* HostRowNamed(const std::string& name);

// "Treshold dBFS, Ratio N of N:1, ...": what a plain number is for each numeric control.
std::string PlainNumberUnits();

// The port of a machine control (a host-side control's port depends on the plug-in's layout).
constexpr std::uint32_t PortOf(Control control) {
    return static_cast<std::uint32_t>(control);
}

} // namespace trevo::host

#endif
