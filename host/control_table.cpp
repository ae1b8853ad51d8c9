/*
 * Holds the one table that describes every control, and the lookups over it. Conversions walk the
 * rows in order and take from each its law, snapping and choices; the texts, units and names
 * travel in the same row, so a control is changed in one place. Rows with a machine parameter come
 * first, then the three the host handles itself, whose parameter is empty; that empty field is how
 * callers tell the two kinds apart. The table is constant, so references and pointers to its rows
 * stay valid while the program runs.
 */
#include "host/control_table.h"

#include "host/ascii_text.h"

namespace trevo::host {
namespace {

// Must match the machine's own text for this value: ControlConversion::For looks the label up in
// the machine and fails when it is not found.
constexpr const char* kBypassOnLabel = "On";

// The span of the side-chain frequency a host offers: the audible band, wherever the
// machine's 128 frequencies lie at the host's rate.
constexpr double kLowestCutoffHz  = 20.0;
// These limits do not widen what the machine can do. ToRaw still searches only the parameter's own
// raw range, so a frequency inside this span but outside the machine's entries lands on one of
// those entries.
constexpr double kHighestCutoffHz = 20000.0;

// Goes with a choice count of 0 in the same row. Loops over the choices stop at the count, so
// these empty entries, which hold no usable label, are not read.
constexpr std::array<Choice, kMostChoices> kNoChoices = {};

// The order is part of the meaning. RowOf(Control) uses the enumerator as the index, so each row
// must stand at its control's value. Type and cutoff must precede Q, because ToRaw snaps Q with
// the two values it has just found. The order of choices matters as well: a choice's index is the
// port's value, and Compresses and Listens rely on the first two of Mode. The braces in the long
// texts, such as {machine}, are placeholders and are stored as they stand. Link's labels are the
// host's own and are not looked up in the machine.
const std::array<ControlRow, kControlCount> kRows = {{
    {Control::FilterType,
     Parameter::FilterType,
     "F Type",
     nullptr,
     "f_type",
     "filter_type",
     "Side-Chain Filter",
     "",
     "the choice's raw value",
     PortUnit::None,
     Law::Choice,
     Snapping::ChoiceIndex,
     kInteger | kEnumeration,
     kFromMachine,
     kFromMachine,
     kFromMachine,
     5,
     {{{kLowPassLabel, "Low-pass"},
       {kHighPassLabel, "High-pass"},
       {kBandPassLabel, "Band-pass"},
       {kNotchLabel, "Notch"},
       {kPassthroughLabel, "None"}}},
     "the side-chain filter the detector listens through, 12 dB per octave",
     "What the detector listens to: the input through a 12 dB/octave low-pass, high-pass, "
     "band-pass or notch filter, or unfiltered. {machine}: {labels}."},
    {Control::Cutoff,
     Parameter::FilterCutoff,
     "F Cut",
     nullptr,
     "f_cut",
     "cutoff",
     "Side-Chain Frequency",
     "Hz",
     "Hz",
     PortUnit::Hertz,
     Law::Frequency,
     Snapping::Nearest,
     kLogarithmic,
     kLowestCutoffHz,
     kHighestCutoffHz,
     kFromMachine,
     0,
     kNoChoices,
     "the design frequency f0: the band-pass and notch centre; the low- and high-pass "
     "-3 dB points move with the Q",
     "The side-chain filter's design frequency f0: the centre of band-pass and notch, the "
     "corner of low-pass and high-pass (their -3 dB point moves with Q). Snaps to the "
     "nearest of the machine's 128 frequencies at the host's rate. {machine}."},
    {Control::Q,
     Parameter::FilterQ,
     "F Q",
     nullptr,
     "f_q",
     "q",
     "Side-Chain Q",
     "",
     "a Q",
     PortUnit::None,
     Law::FilterQ,
     Snapping::NearestByRatio,
     kLogarithmic,
     kFromMachine,
     kFromMachine,
     kFromMachine,
     0,
     kNoChoices,
     "a Q for every filter type, the LV2 plug-in's q (for band-pass and notch the centre "
     "over the width between the -3 dB points), or with oct a bandwidth in octaves (band-pass, "
     "notch), at F Cut; the machine shows no text",
     "The side-chain filter's sharpness, for every type: higher is sharper. For low-pass and "
     "high-pass the resonance Q; for band-pass and notch the centre frequency over the width "
     "between the -3 dB points (a Q of 1.41 is one octave wide). The machine's Q steps depend "
     "on the type and the frequency: the nearest is taken, and kept when they change. "
     "{machine}, whose raw value sharpens low- and high-pass but widens band-pass and notch."},
    {Control::Threshold,
     Parameter::Threshold,
     "Treshold",
     "Threshold",
     "threshold",
     "threshold",
     "Threshold",
     "dB",
     "dBFS",
     PortUnit::Decibels,
     Law::Level,
     Snapping::Nearest,
     kRangeSteps,
     kFromMachine,
     kFromMachine,
     kFromMachine,
     0,
     kNoChoices,
     "dBFS (dB against full scale) at the centre of the knee",
     "The level at the centre of the knee, in dBFS, in steps of 0.5 dB. {machine}."},
    {Control::Ratio,
     Parameter::Ratio,
     "Ratio",
     nullptr,
     "ratio",
     "ratio",
     "Ratio",
     ":1",
     "N of N:1",
     PortUnit::RatioToOne,
     Law::Ratio,
     Snapping::Nearest,
     kLogarithmic,
     kFromMachine,
     kFromMachine,
     kFromMachine,
     0,
     kNoChoices,
     "N of N:1 above the knee: N dB more in give 1 dB more out",
     "N of N:1 above the knee, in steps of 0.1. {machine}."},
    {Control::Knee,
     Parameter::Knee,
     "Knee",
     nullptr,
     "knee",
     "knee",
     "Knee Width",
     "dB",
     "dB of full width",
     PortUnit::Decibels,
     Law::KneeWidth,
     Snapping::Nearest,
     kRangeSteps,
     kFromMachine,
     kFromMachine,
     kFromMachine,
     0,
     kNoChoices,
     "the knee's full width in dB (Knee=6: 6 dB wide in all); the machine's text is the "
     "half-width in nepers, each 0.1 shown 1.74 dB of full width",
     "The soft knee's full width in dB: the curve bends from width/2 below to width/2 above "
     "the threshold; 0 is a hard knee. Steps of {step} dB. {machine}, whose text reads the "
     "half-width in nepers as dB (\"6.0 dB\" is {law:60} dB wide)."},
    {Control::Attack,
     Parameter::Attack,
     "Attack",
     nullptr,
     "attack",
     "attack",
     "Attack",
     "ms",
     "ms to 95 %",
     PortUnit::Milliseconds,
     Law::Time,
     Snapping::Nearest,
     kLogarithmic,
     kFromMachine,
     kFromMachine,
     kFromMachine,
     0,
     kNoChoices,
     "ms, the time to 95 % of a step, as the text says; the time constant (63 %) is a third "
     "of it",
     "The time to cover 95 % of a rise in level (three time constants), at the host's rate. "
     "{machine}, in tenths of a ms at 44100 Hz."},
    {Control::Decay,
     Parameter::Decay,
     "Decay",
     nullptr,
     "decay",
     "decay",
     "Decay",
     "ms",
     "ms to 95 %",
     PortUnit::Milliseconds,
     Law::Time,
     Snapping::Nearest,
     kLogarithmic,
     kFromMachine,
     kFromMachine,
     kFromMachine,
     0,
     kNoChoices,
     "as Attack, for a fall",
     "The time to cover 95 % of a fall in level (three time constants), at the host's rate. "
     "{machine}, in tenths of a ms at 44100 Hz."},
    {Control::Makeup,
     Parameter::Gain,
     "Gain",
     nullptr,
     "gain",
     "makeup",
     "Makeup Gain",
     "dB",
     "dB",
     PortUnit::Decibels,
     Law::Gain,
     Snapping::Nearest,
     kInteger,
     kFromMachine,
     kFromMachine,
     kFromMachine,
     0,
     kNoChoices,
     "makeup gain in dB, after the compression",
     "Gain after compression, in whole dB. {machine}."},
    {Control::Mode,
     Parameter::Bypass,
     "Bypass",
     nullptr,
     "bypass",
     "mode",
     "Mode",
     "",
     "the choice's raw value",
     PortUnit::None,
     Law::Choice,
     Snapping::ChoiceIndex,
     kInteger | kEnumeration,
     kFromMachine,
     kFromMachine,
     kFromMachine,
     3,
     {{{kBypassOffLabel, "Compress"},
       {kBypassEnvelopeLabel, "Listen to side chain"},
       {kBypassOnLabel, "Pass through"}}},
     "Off compresses; On passes the input untouched; Envelope outputs the filtered "
     "side-chain signal",
     "Compress; Listen to side chain: hear what the detector hears (the filtered input), to "
     "tune the side-chain filter; Pass through: the input untouched. {machine}: {labels}."},
    {Control::Link,
     std::nullopt,
     "Link",
     nullptr,
     "link",
     "link",
     "Stereo Link",
     "",
     "a name",
     PortUnit::None,
     Law::Choice,
     Snapping::ChoiceIndex,
     kInteger | kEnumeration,
     0.0,
     2.0,
     0.0,
     3,
     {{{"linked", "Linked"}, {"unlinked", "Unlinked"}, {"mid-side", "Mid/Side"}}},
     "linked (default): one gain for every channel; unlinked: each channel its own; "
     "mid-side: mid (L+R)/2 and side (L-R)/2 each their own. Beyond two channels (up to 8), "
     "linked is each frame's smallest gain of the channels' own",
     "How the channels share the gain: Linked, one gain for both (the stereo detector: the "
     "image stays put); Unlinked, each channel compressed on its own; Mid/Side, the mid "
     "(L+R)/2 and the side (L-R)/2 each compressed on its own, then turned back into left "
     "and right."},
    {Control::Lookahead,
     std::nullopt,
     "Lookahead",
     nullptr,
     "lookahead",
     "lookahead",
     "Lookahead",
     "ms",
     "ms",
     PortUnit::Milliseconds,
     Law::Duration,
     Snapping::Continuous,
     kNoHints,
     0.0,
     kLongestLookaheadMs,
     0.0,
     0,
     kNoChoices,
     "0 to 20 ms (default 0): the detector hears that far ahead, so the gain is down when a "
     "peak arrives; files stay aligned with the input, a plug-in reports it as its latency",
     "How far ahead of the program the detector listens, in ms: the gain is down when a peak "
     "arrives. The program is delayed by as much, reported as the plug-in's latency so that "
     "the host compensates."},
    {Control::Mix,
     std::nullopt,
     "Mix",
     nullptr,
     "mix",
     "mix",
     "Dry/Wet Mix",
     "%",
     "% compressed",
     PortUnit::Percent,
     Law::Percent,
     Snapping::Continuous,
     kNoHints,
     0.0,
     kFullMixPercent,
     kFullMixPercent,
     0,
     kNoChoices,
     "0 to 100 % (default 100): the compressed part of the output, the rest the dry input "
     "(the makeup on the compressed part only): parallel compression",
     "The compressed part of the output in %, the rest the dry input delayed alike; the "
     "makeup gain applies to the compressed part only. Below 100 % this is parallel "
     "compression: the peaks of the dry signal stay, the quiet parts come up."},
}};

} // namespace

// The rows in port order, for callers that handle all controls; those that need a machine
// parameter must skip the rows where it is empty.
const std::array<ControlRow, kControlCount>& ControlRows() {
    return kRows;
}

// Constant time, with no search and no range check: `control` must be a real control, and its row
// must stand at the enumerator's position in the table.
const ControlRow& RowOf(Control control) {
    return kRows[static_cast<std::size_t>(control)];
}

// Searches from the front, since parameters need not be numbered like the controls. A host-side
// row cannot match, because an empty optional is unequal to every parameter.
const ControlRow& RowOf(Parameter parameter) {
    for (const ControlRow& row : kRows) {
        if (row.parameter == parameter) {
            return row;
        }
    }
    return kRows.front(); // every parameter has its row (control_table_test)
}

// Finds one of the controls that the host handles itself, by either of its names and in any ASCII
// case: "MIX" and "mix" both give the Mix row. A machine parameter's name gives null even though
// it has a row, so "ratio" is not found here and the caller has to look it up elsewhere. Null also
// stands for an unknown name; the caller must check before using the row.
const ControlRow* HostRowNamed(const std::string& name) {
    const std::string key = Lowercase(name);
    for (const ControlRow& row : kRows) {
        // Only the machine name is folded here. The keyword is compared as it is written in the
        // table, so it has to be lower case there or it would match nothing.
        if (!row.parameter && (key == Lowercase(row.machineName) || key == row.pythonKeyword)) {
            return &row;
        }
    }
    return nullptr;
}

// Builds a single line of text from the table, so a new numeric control appears in it without
// further work. The entries follow the row order and are joined by commas, beginning with "F Cut
// Hz".
std::string PlainNumberUnits() {
    std::string units;
    for (const ControlRow& row : kRows) {
        // Choices are given by name or raw value and have no unit to state, which leaves out F
        // Type, Bypass and Link.
        if (row.law != Law::Choice) {
            // The separator goes before an entry, and only when something is already there, so the
            // list neither starts nor ends with a comma.
            units +=
                (units.empty() ? "" : ", ") + std::string(row.machineName) + " " + row.numberIn;
        }
    }
    return units;
}

} // namespace trevo::host
