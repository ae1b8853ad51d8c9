/*
 * Writes the Turtle text of an LV2 bundle: a short manifest that lists the plug-ins and editors,
 * and the full description with ports, ranges, units and comments. The description starts from a
 * control conversion at the machine's own rate, which supplies the ranges of the machine's
 * controls, and from notes on what other rates change. Both are shared by the variants, whose
 * plug-in and editor blocks are appended in turn to one string stream. Port numbers come from the
 * port layout and wording from the control table. A conversion that cannot be made ends the
 * description as an empty string.
 */
#include "lv2/bundle_description.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

#include "host/control_conversion.h"
#include "host/control_table.h"
#include "host/machine_format.h"
#include "host/parameter_units.h"
#include "lv2/enable_crossfade.h"
#include "lv2/inline_display.h"
#include "lv2/port_layout.h"
#include "lv2/preset_description.h"
#include "lv2/turtle_text.h"

namespace trevo::lv2 {
namespace {

// The rates the description quotes for what moves with the rate.
constexpr double kQuotedRatesHz[] = {48000.0, 96000.0};
// The highest rate the latency port's span is given for: the longest lookahead at 192 kHz.
constexpr double kHighestQuotedRateHz = 192000.0;

using host::ControlConversion;
using host::ControlRow;
using host::ControlValues;
using host::MachineValues;

// The default format drops trailing zeros, so 48.0 prints as 48 and 0.5 stays 0.5. Another format
// must take exactly one double, and a result beyond 63 characters is cut.
std::string Number(double value, const char* format = "%.6g") {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Turtle's long string form, used because the text holds line breaks. Nothing is escaped here, so
// the text must contain no backslash and no three quotation marks in a row, and must not end in a
// quotation mark.
std::string LongQuoted(const std::string& text) {
    return "\"\"\"" + text + "\"\"\"";
}

// The conversion knows where the control sits in the machine's parameter list; the control's own
// number is its port, not that position.
std::string MachineName(const MachineDescription& description, const ControlConversion& c,
                        Control control) {
    const ParameterDescriptor& parameter = *description.parameterList[c.Index(control)];
    return std::string("The machine's \"") + parameter.shortName + "\" (" + parameter.longName +
           ")";
}

// The smallest and largest Q any type, cutoff and "F Q" give.
std::pair<double, double> QSpan(const ControlConversion& c) {
    // Infinity and 0 let the first positive Q replace both.
    double lowest  = INFINITY;
    double highest = 0.0;
    for (std::int32_t type = 0; type < 4; ++type) {
        for (std::int32_t cutoff = c.Minimum(Control::Cutoff); cutoff <= c.Maximum(Control::Cutoff);
             ++cutoff) {
            // Types and cutoffs are tried in full, but of the raw Q just the two ends. That finds
            // the true span as long as Q moves in one direction with its raw value.
            for (std::int32_t q : {c.Minimum(Control::Q), c.Maximum(Control::Q)}) {
                const double value = host::FilterQOf(type, cutoff, q);
                lowest             = std::min(lowest, value);
                highest            = std::max(highest, value);
            }
        }
    }
    return {lowest, highest};
}

// States the rule first, with the limits at the machine's rate as factors, then works the limits
// out for the quoted rates. An empty result means that a conversion failed, and the caller stops
// on it; a successful one is never empty, since it begins with fixed text.
std::string RateNotes(const ControlConversion& atMachineRate, const MachineDescription& description,
                      const host::ValueText& texts, std::string* error) {
    std::ostringstream notes;
    notes << "The machine counts its times and frequencies in samples of " << host::kMachineRateHz
          << " Hz; the plug-in converts them for the host's rate R, so attack, decay and the "
             "side-chain frequency mean the same at every rate, on the machine's steps there. "
             "Threshold, ratio, knee, Q and makeup gain do not depend on the rate. What a rate "
             "cannot reach goes to the nearest step:";
    // The shortest attack also serves as the size of a time step in the text below, which holds
    // while the lowest raw attack stands for one step.
    const double lowestAttack  = atMachineRate.TimeMsAtRate(atMachineRate.Minimum(Control::Attack));
    const double highestAttack = atMachineRate.TimeMsAtRate(atMachineRate.Maximum(Control::Attack));
    const double highestDecay  = atMachineRate.TimeMsAtRate(atMachineRate.Maximum(Control::Decay));
    const double lowestCut  = atMachineRate.CutoffHzAtRate(atMachineRate.Minimum(Control::Cutoff));
    const double highestCut = atMachineRate.CutoffHzAtRate(atMachineRate.Maximum(Control::Cutoff));
    // Times shrink and frequencies grow with the host's rate, hence the opposite fractions. At
    // twice the machine's rate a step lasts half as long, and the lowest and highest cutoff are
    // twice as high.
    notes << " times in steps of " << Number(lowestAttack) << " ms x " << host::kMachineRateHz
          << " / R, attack at most " << Number(highestAttack) << " ms x " << host::kMachineRateHz
          << " / R, decay at most " << Number(highestDecay) << " ms x " << host::kMachineRateHz
          << " / R; side-chain frequencies from " << Number(lowestCut, "%.2f") << " Hz x R / "
          << host::kMachineRateHz << " to " << Number(highestCut, "%.2f") << " Hz x R / "
          << host::kMachineRateHz << ".";
    for (double rate : kQuotedRatesHz) {
        // A conversion of its own for the quoted rate, since the raw limits are read from it as
        // well as the values they stand for.
        const auto at = ControlConversion::For(description, texts, rate, error);
        if (!at) {
            return "";
        }
        // The upper cutoff is the smaller of what the rate reaches and the highest value the
        // control table allows, so the text does not promise a frequency that the port refuses.
        notes << " At " << Number(rate / 1000.0) << " kHz: attack "
              << Number(at->TimeMsAtRate(at->Minimum(Control::Attack)), "%.3f") << " to "
              << Number(at->TimeMsAtRate(at->Maximum(Control::Attack)), "%.1f")
              << " ms, decay up to "
              << Number(at->TimeMsAtRate(at->Maximum(Control::Decay)), "%.1f")
              << " ms, side-chain frequency "
              << Number(at->CutoffHzAtRate(at->Minimum(Control::Cutoff)), "%.2f") << " to "
              << Number(std::min(host::RowOf(Control::Cutoff).highest,
                                 at->CutoffHzAtRate(at->Maximum(Control::Cutoff))),
                        "%.0f")
              << " Hz.";
    }
    return notes.str();
}

// The row's comment with its placeholders filled in (control_table.h).
std::string Comment(const ControlRow& row, const MachineDescription& description,
                    const ControlConversion& c) {
    // Placeholders are worked out with a default LawContext, so a law whose result depends on the
    // context would show its value for that default.
    const auto law = [&row](std::int32_t raw) {
        return host::PhysicalValue(row.law, raw, host::LawContext{});
    };
    std::string       comment;
    const std::string text = row.portComment;
    // Copies the text up to a brace, appends the replacement and goes on behind the closing brace.
    // In "a {step} b" open is 2 and close is 7, the key is the four characters from 3, and the
    // next round starts at 8.
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t open  = text.find('{', i);
        // Without an opening brace close becomes npos too, so the one test below covers both a
        // missing and an unclosed brace; the remaining text is then copied as it stands.
        const std::size_t close = open == std::string::npos ? open : text.find('}', open);
        if (close == std::string::npos) {
            comment += text.substr(i);
            break;
        }
        comment += text.substr(i, open - i);
        const std::string key = text.substr(open + 1, close - open - 1);
        if (key == "machine") {
            comment += MachineName(description, c, row.control);
        } else if (key == "labels") {
            // These are the machine's labels; the scale points of the same row carry the host
            // names instead.
            for (int k = 0; k < row.choiceCount; ++k) {
                comment += (k == 0 ? "" : ", ");
                comment += row.choices[static_cast<std::size_t>(k)].machineLabel;
            }
        } else if (key == "step") {
            // The distance between the two lowest raw values. It describes the whole range just
            // for a law with even steps.
            const std::int32_t lowest = c.Minimum(row.control);
            comment += Number(law(lowest + 1) - law(lowest), "%.3f");
        } else if (key.rfind("law:", 0) == 0) {
            // The raw value follows the four characters "law:", so "law:12" prints what raw 12
            // stands for, with one decimal. std::stoi throws if no number stands there.
            comment += Number(law(std::stoi(key.substr(4))), "%.1f");
        }
        // A key that matched none of the cases adds nothing, so its braces and name vanish from
        // the comment.
        i = close + 1;
    }
    return comment;
}

// The hints are bits and may be combined, so the tests are independent. The logarithmic property
// is spelt out as a full URI because the description declares no prefix for port-props.
std::vector<std::string> Properties(unsigned hints) {
    std::vector<std::string> properties;
    if ((hints & host::kInteger) != 0) {
        properties.emplace_back("lv2:integer");
    }
    if ((hints & host::kEnumeration) != 0) {
        properties.emplace_back("lv2:enumeration");
    }
    if ((hints & host::kLogarithmic) != 0) {
        properties.emplace_back("<http://lv2plug.in/ns/ext/port-props#logarithmic>");
    }
    return properties;
}

// Gives the object to write after units:unit. LV2 has no ready term used here for a ratio, so that
// case defines a unit in place, whose pattern renders 4 as "4.0:1".
std::string UnitOf(host::PortUnit unit) {
    switch (unit) {
    case host::PortUnit::Decibels:
        return "units:db";
    case host::PortUnit::Hertz:
        return "units:hz";
    case host::PortUnit::Milliseconds:
        return "units:ms";
    case host::PortUnit::Percent:
        return "units:pc";
    case host::PortUnit::RatioToOne:
        return "[\n\t\t\ta units:Unit ;\n\t\t\trdfs:label \"ratio\" ;\n\t\t\tunits:symbol "
               "\":1\" ;\n\t\t\tunits:render \"%.1f:1\"\n\t\t]";
    case host::PortUnit::None:
        // Falls through to the empty string, on which the caller leaves out the whole unit
        // statement.
        break;
    }
    return "";
}

// The value of a choice is its position in the row, counted from 0, which matches the range 0 to
// choiceCount - 1 that WritePlugin gives such a port. The row needs at least one choice, or the
// predicate would stand without an object.
void WriteScalePoints(std::ostringstream& out, const ControlRow& row) {
    out << "\t\tlv2:scalePoint ";
    for (int i = 0; i < row.choiceCount; ++i) {
        out << (i == 0 ? "" : " , ") << "[\n\t\t\trdfs:label "
            << Quoted(row.choices[static_cast<std::size_t>(i)].hostName) << " ;\n\t\t\trdf:value "
            << i << "\n\t\t]";
    }
    out << " ;\n";
}

// A control's span and default in its unit.
struct Span {
    // Callers fill the three by position, so default, minimum, maximum must keep this order.
    double defaultValue;
    double minimum;
    double maximum;
};

// The input control port of `row` at `port`; an optional one (added after a release) says so.
void WriteControl(std::ostringstream& out, const ControlRow& row, std::uint32_t port,
                  const Span& span, const std::string& comment, const ControlConversion& c,
                  bool optional) {
    // Writes one bracketed node without a separator before or after it; the caller puts the comma
    // between ports. The statements inside end in semicolons, which Turtle also accepts before the
    // closing bracket.
    out << "[\n\t\ta lv2:InputPort ,\n\t\t\tlv2:ControlPort ;\n"
        << "\t\tlv2:index " << port << " ;\n\t\tlv2:symbol " << Quoted(row.portSymbol)
        << " ;\n\t\tlv2:name " << Quoted(row.portName) << " ;\n\t\trdfs:comment " << Quoted(comment)
        << " ;\n";
    out << "\t\tlv2:default " << Number(span.defaultValue) << " ;\n\t\tlv2:minimum "
        << Number(span.minimum) << " ;\n\t\tlv2:maximum " << Number(span.maximum) << " ;\n";
    std::vector<std::string> properties = Properties(row.hints);
    if (optional) {
        properties.emplace_back("lv2:connectionOptional");
    }
    // The properties form one comma-separated list under a single predicate. The semicolon waits
    // for the check below, because a port without properties must get neither predicate nor
    // semicolon.
    for (std::size_t i = 0; i < properties.size(); ++i) {
        out << (i == 0 ? "\t\tlv2:portProperty " : " ,\n\t\t\t") << properties[i];
    }
    if (!properties.empty()) {
        out << " ;\n";
    }
    if (row.law == host::Law::Choice) {
        WriteScalePoints(out, row);
    }
    // Both ends count as steps, hence the 1: raw values from 10 to 20 make 11 steps.
    if ((row.hints & host::kRangeSteps) != 0) {
        out << "\t\t<http://lv2plug.in/ns/ext/port-props#rangeSteps> "
            << (c.Maximum(row.control) - c.Minimum(row.control) + 1) << " ;\n";
    }
    const std::string unit = UnitOf(row.portUnit);
    if (!unit.empty()) {
        out << "\t\tunits:unit " << unit << " ;\n";
    }
    out << "\t]";
}

// The editor of one plug-in: an X11 window that follows the meters and the latency through port
// notifications.
void WriteEditor(std::ostringstream& out, const Variant& variant, const BundleFacts& facts) {
    // The editor's URI is the plug-in's with a suffix. The same composition appears in the ui:ui
    // statement of WritePlugin and in ManifestTtl, and the three must agree for a host to match
    // the editor to its plug-in.
    const std::string plugin = facts.uriBase + variant.uriSuffix;
    out << "\n<" << plugin << kEditorUriSuffix << ">\n"
        << "\ta ui:X11UI ;\n\tui:binary <" << kEditorBinary << "> ;\n"
        << "\tlv2:requiredFeature ui:idleInterface ;\n"
        << "\tlv2:optionalFeature ui:parent ,\n\t\tui:resize "
           ",\n\t\t<http://lv2plug.in/ns/ext/options#options> ,"
        << "\n\t\t<http://lv2plug.in/ns/ext/urid#map> ;\n"
        << "\tlv2:extensionData ui:idleInterface ;\n\tui:portNotification ";
    // Port symbols as WritePlugin writes them for its output controls. Renaming one there without
    // changing it here would leave the editor asking for updates of a port that does not exist.
    const char* const meters[] = {"gain_reduction", "level_in", "level_out", "latency"};
    for (std::size_t i = 0; i < std::size(meters); ++i) {
        out << (i == 0 ? "" : " , ") << "[\n\t\tui:plugin <" << plugin << "> ;\n\t\tlv2:symbol \""
            << meters[i] << "\" ;\n\t\tui:protocol ui:floatProtocol\n\t]";
    }
    out << " .\n";
}

// Writes one plug-in as a single Turtle subject: the general facts and the long comment, then the
// ports. Ports appear as machine controls, enabled, gain reduction, audio, levels, the host's own
// controls and latency; each carries its index explicitly, so this order in the text does not
// number them.
void WritePlugin(std::ostringstream& out, const MachineDescription& description,
                 const ControlConversion& c, const Variant& variant, const BundleFacts& facts,
                 const std::string& rateNotes) {
    // Both extremes start as copies of the defaults, so a machine parameter without a control of
    // its own still has a valid value when the whole set is converted.
    const MachineValues defaults = c.DefaultRaw();
    MachineValues       lowest   = defaults;
    MachineValues       highest  = defaults;
    const ControlValues physical = c.ToPhysical(defaults);
    // Control values double as port numbers here, so they must run from 0 to kControlCount - 1
    // without a gap.
    for (std::uint32_t port = 0; port < kControlCount; ++port) {
        const auto control                                  = static_cast<Control>(port);
        lowest[static_cast<std::size_t>(c.Index(control))]  = c.Minimum(control);
        highest[static_cast<std::size_t>(c.Index(control))] = c.Maximum(control);
    }
    // The conversion sees all controls at their lowest together, then all at their highest. For a
    // value that depends on several controls these two corners need not be the extremes, which is
    // why Q gets its span from QSpan.
    const ControlValues low    = c.ToPhysical(lowest);
    const ControlValues high   = c.ToPhysical(highest);
    const auto [qLow, qHigh]   = QSpan(c);
    const std::string channels = variant.channels == 2 ? "stereo" : "mono";

    // Statements on the same subject are chained with semicolons up to the full stop at the end of
    // this method. The long comment picks its wording by the channel count for the linking modes
    // and by the key channels for what the detector hears, so a variant is described by what it
    // offers.
    out << "<" << facts.uriBase << variant.uriSuffix << ">\n"
        << "\ta lv2:Plugin ,\n\t\tlv2:CompressorPlugin ,\n\t\tdoap:Project ;\n"
        << "\tdoap:name " << Quoted(variant.name) << " ;\n"
        << "\tdoap:license <" << facts.licenseUri << "> ;\n"
        << "\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name " << Quoted(description.author)
        << "\n\t] ;\n"
        << "\tdoap:release [\n\t\tdoap:revision " << Quoted(facts.projectVersion) << "\n\t] ;\n"
        << "\tlv2:minorVersion " << facts.minorVersion << " ;\n"
        << "\tlv2:microVersion " << facts.microVersion << " ;\n"
        << "\tlv2:optionalFeature lv2:hardRTCapable ,\n\t\t<" TREVO_INLINEDISPLAY__queue_draw
           "> ;\n"
        << "\tlv2:extensionData <" TREVO_INLINEDISPLAY__interface "> ;\n"
        << "\tui:ui <" << facts.uriBase << variant.uriSuffix << kEditorUriSuffix << "> ;\n"
        << "\trdfs:comment "
        << LongQuoted(std::string("A side-chain peak compressor (") + description.fullName + "), " +
                      channels +
                      (variant.channels == 2
                           ? ": linked (the default), one detector follows the louder channel and "
                             "both channels get its gain; unlinked, each channel has its own; "
                             "mid/side, the mid and the side have theirs. "
                           : " through the machine's mono path. ") +
                      (variant.keyChannels > 0
                           ? "The detector hears the key (key_l, key_r: another track's signal, "
                             "a voice to duck music under) instead of the program, and follows it "
                             "through the side-chain filter with separate attack and decay times; "
                             "threshold, ratio and a quadratic soft knee make the gain, applied "
                             "with the makeup gain to the program. "
                           : "The detector follows the input through the side-chain filter with "
                             "separate attack and decay times; threshold, ratio and a quadratic "
                             "soft knee make the gain, applied with the makeup gain to the "
                             "unfiltered input. ") +
                      "Lookahead lets the detector hear up to " +
                      Number(host::kLongestLookaheadMs) +
                      " ms ahead: the program is delayed by as much, and the latency port says "
                      "so, so that hosts compensate. Mix below 100 % puts the dry input, delayed "
                      "alike, under the compressed signal (parallel compression). Listening to "
                      "the side chain plays what the detector hears, the link, lookahead and mix "
                      "set aside. "
                      "The host's bypass switches through the plug-in with a " +
                      Number(1000.0 * kCrossfadeSeconds) +
                      " ms crossfade while the detector keeps listening; every activation starts "
                      "the detector as after a long silence.\n\n" +
                      rateNotes +
                      "\n\nGain Reduction shows the largest reduction of each processing call, "
                      "makeup gain taken out (0 unless the mode is Compress); Input Level and "
                      "Output Level the peaks of the call's input and output in dBFS.")
        << " ;\n";

    // The ports that follow are objects of this one predicate, so they are separated by commas and
    // nothing else may come between them.
    out << "\tlv2:port ";
    for (const ControlRow& row : host::ControlRows()) {
        if (!row.parameter) {
            continue;
        }
        const std::uint32_t port    = PortOf(row.control);
        // The range is settled in three stages, later ones overriding earlier ones: the converted
        // raw limits, then the special cases for choices and Q, then the limits in the control
        // table unless they are marked as coming from the machine.
        double              minimum = low[port];
        double              maximum = high[port];
        if (row.law == host::Law::Choice) {
            minimum = 0;
            maximum = row.choiceCount - 1;
        } else if (row.law == host::Law::FilterQ) {
            // Takes the span over the filter types and cutoffs, because the port's range is fixed
            // text while the reachable Q changes with those controls.
            minimum = qLow;
            maximum = qHigh;
        }
        if (row.lowest != host::kFromMachine) {
            minimum = row.lowest;
        }
        if (row.highest != host::kFromMachine) {
            maximum = row.highest;
        }
        // Port 0 follows the predicate directly, without a comma. The row of port 0 therefore has
        // to come first among the parameter rows of the table.
        out << (port == 0 ? "" : " , ");
        WriteControl(out, row, port, {physical[port], minimum, maximum},
                     Comment(row, description, c), c, false);
    }
    // Enabled is no row of the control table, so it is written out here. The lv2:enabled
    // designation lets a host drive it as its own bypass, with 1 for processing and 0 for passing
    // the input through.
    out << " , [\n\t\ta lv2:InputPort ,\n\t\t\tlv2:ControlPort ;\n\t\tlv2:index " << kEnabledPort
        << " ;\n\t\tlv2:symbol \"enabled\" ;\n\t\tlv2:name \"Enabled\" ;\n"
        << "\t\trdfs:comment \"The host's bypass: off passes the input through after a "
        << Number(1000.0 * kCrossfadeSeconds) << " ms crossfade.\" ;\n"
        << "\t\tlv2:designation lv2:enabled ;\n"
        << "\t\tlv2:default 1 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n"
        << "\t\tlv2:portProperty lv2:integer ,\n\t\t\tlv2:toggled ;\n\t]";
    // Reduction is counted as positive decibels, so the range runs upwards from 0, the value for
    // no reduction.
    out << " , [\n\t\ta lv2:OutputPort ,\n\t\t\tlv2:ControlPort ;\n\t\tlv2:index "
        << kGainReductionPort
        << " ;\n\t\tlv2:symbol \"gain_reduction\" ;\n\t\tlv2:name \"Gain Reduction\" ;\n"
        << "\t\trdfs:comment \"The largest gain reduction of the last processing call, makeup "
           "gain taken out.\" ;\n"
        << "\t\tlv2:default 0 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum "
        << Number(kGainReductionMeterTopDb) << " ;\n"
        << "\t\tunits:unit units:db ;\n\t]";
    // in_l, in_r (in for mono), then key_l, key_r, then out_l, out_r (out).
    const struct {
        const char* symbol;
        const char* name;
        bool        input;
        bool        key;
        int         channels;
    } groups[] = {{"in", "In", true, false, variant.channels},
                  {"key", "Key", true, true, variant.keyChannels},
                  {"out", "Out", false, false, variant.channels}};
    // A group with 0 channels writes nothing, which is how a variant without a key goes without
    // key ports.
    for (const auto& group : groups) {
        for (int channel = 0; channel < group.channels; ++channel) {
            std::string symbol = group.symbol;
            std::string name   = group.name;
            // A single channel keeps the bare name, a pair gets suffixes: "out" and "Out" for one,
            // "out_l" and "Out L" for the first of two.
            if (group.channels == 2) {
                symbol += channel == 0 ? "_l" : "_r";
                name += std::string(" ") + (channel == 0 ? "L" : "R");
            }
            // The key group is an input as well, so it has to be tested first; otherwise the key
            // ports would receive the index of the program's inputs.
            const std::uint32_t index = group.key     ? KeyPort(variant, channel)
                                        : group.input ? InputPort(channel)
                                                      : OutputPort(variant, channel);
            out << " , [\n\t\ta " << (group.input ? "lv2:InputPort" : "lv2:OutputPort")
                << " ,\n\t\t\tlv2:AudioPort ;\n\t\tlv2:index " << index << " ;\n\t\tlv2:symbol "
                << Quoted(symbol) << " ;\n\t\tlv2:name " << Quoted(name);
            // The side-chain property marks the port as an auxiliary input, so that a host can
            // tell it from the program's input.
            if (group.key) {
                out << " ;\n\t\trdfs:comment \"What the detector hears instead of the program: "
                       "the program gets the gain of the key.\" ;\n"
                    << "\t\tlv2:portProperty lv2:isSideChain";
            }
            // Neither the name nor the key's property above ends in a semicolon, so the bracket
            // closes both forms alike.
            out << "\n\t]";
        }
    }
    const struct {
        std::uint32_t index;
        const char*   symbol;
        const char*   name;
        const char*   what;
    } levels[] = {{LevelInPort(variant), "level_in", "Input Level", "input"},
                  {LevelOutPort(variant), "level_out", "Output Level", "output"}};
    // The floor serves as both default and minimum, so a meter that has received no value yet
    // shows silence. The top of 6 leaves room for peaks above full scale.
    for (const auto& level : levels) {
        out << " , [\n\t\ta lv2:OutputPort ,\n\t\t\tlv2:ControlPort ;\n\t\tlv2:index "
            << level.index << " ;\n\t\tlv2:symbol " << Quoted(level.symbol) << " ;\n\t\tlv2:name "
            << Quoted(level.name) << " ;\n\t\trdfs:comment "
            << Quoted(std::string("The peak of the ") + level.what +
                      " over every channel of the last processing call, in dBFS; " +
                      Number(kLevelFloorDbfs) + " for silence.")
            << " ;\n\t\tlv2:default " << Number(kLevelFloorDbfs) << " ;\n\t\tlv2:minimum "
            << Number(kLevelFloorDbfs) << " ;\n\t\tlv2:maximum 6 ;\n"
            << "\t\tlv2:portProperty lv2:connectionOptional ;\n"
            << "\t\tunits:unit units:db ;\n\t]";
    }
    // The host's own controls of the detector, appended and optional.
    for (const ControlRow& row : host::ControlRows()) {
        // Parameter rows were written further up and are skipped here, as are controls for which
        // this variant has no port.
        const std::uint32_t port = row.parameter ? kNoPort : HostControlPort(variant, row.control);
        if (port == kNoPort) {
            continue;
        }
        out << " , ";
        // Default and limits come straight from the table, with no raw values behind them, and the
        // comment is written as it stands, so a placeholder in such a row would not be filled in.
        WriteControl(out, row, port, {row.defaultValue, row.lowest, row.highest}, row.portComment,
                     c, true);
    }
    // The maximum is the longest lookahead in frames at the highest quoted rate, where each
    // millisecond is 192 frames, rounded up so that a fraction of a frame still fits.
    out << " , [\n\t\ta lv2:OutputPort ,\n\t\t\tlv2:ControlPort ;\n\t\tlv2:index "
        << LatencyPort(variant) << " ;\n\t\tlv2:symbol \"latency\" ;\n\t\tlv2:name \"Latency\" ;\n"
        << "\t\trdfs:comment \"The frames the output lies behind the input: the lookahead at the "
           "host's rate.\" ;\n"
        << "\t\tlv2:designation lv2:latency ;\n"
        << "\t\tlv2:default 0 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum "
        << Number(std::ceil(host::kLongestLookaheadMs * kHighestQuotedRateHz / 1000.0)) << " ;\n"
        << "\t\tlv2:portProperty lv2:reportsLatency ,\n\t\t\tlv2:integer ,\n"
        << "\t\t\tlv2:connectionOptional ;\n\t\tunits:unit units:frame ;\n\t]";
    // Ends the subject opened with the plug-in's URI; a further statement on the plug-in has to go
    // before this.
    out << " .\n";
}

} // namespace

// The manifest tells a host which plug-ins and editors exist, which binary holds them and, through
// rdfs:seeAlso, where the details are, so that it need not read the long description just to list
// them.
std::string ManifestTtl(const BundleFacts& facts) {
    std::ostringstream out;
    out << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (const Variant& variant : kVariants) {
        out << "\n<" << facts.uriBase << variant.uriSuffix << ">\n"
            << "\ta lv2:Plugin ;\n\tlv2:binary <" << facts.binary << "> ;\n\trdfs:seeAlso <"
            << kDescriptionFileName << "> .\n";
        // The ui terms are full URIs because this text declares prefixes for lv2 and rdfs alone.
        out << "\n<" << facts.uriBase << variant.uriSuffix << kEditorUriSuffix << ">\n"
            << "\ta <http://lv2plug.in/ns/extensions/ui#X11UI> ;\n"
            << "\t<http://lv2plug.in/ns/extensions/ui#binary> <" << kEditorBinary
            << "> ;\n\trdfs:seeAlso <" << kDescriptionFileName << "> .\n";
    }
    // The presets join the same Turtle document, so their text can rely on the two prefixes above
    // and must spell out or declare others.
    out << PresetManifestTtl(facts);
    return out.str();
}

std::string PluginsTtl(const MachineDescription& description, const host::ValueText& texts,
                       const BundleFacts& facts, std::string* error) {
    // The port ranges are fixed text and cannot follow the host's rate, so they are taken at the
    // machine's own rate; the rate notes explain what shifts elsewhere.
    const auto conversion = ControlConversion::For(description, texts, host::kMachineRateHz, error);
    if (!conversion) {
        return "";
    }
    // Built once, since nothing in the notes depends on the variant. Stopping on an empty result
    // keeps a description with missing notes from being returned.
    const std::string rateNotes = RateNotes(*conversion, description, texts, error);
    if (rateNotes.empty()) {
        return "";
    }
    std::ostringstream out;
    // Turtle needs a prefix declared before its first use, so this block precedes the plug-ins.
    // Port-props, options and urid have no prefix here, and the writers above spell their URIs
    // out.
    out << "# Generated at build time from the machine's description and the units of its raw\n"
        << "# values; edit lv2/bundle_description.cpp, not this file.\n"
        << "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
        << "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
        << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        << "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
        << "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
        << "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n";
    // The inline display's URIs, whose vocabulary no LV2 package installs, as what they are,
    // so that the description validates against the LV2 schemas alone.
    out << "\n<" TREVO_INLINEDISPLAY__queue_draw "> a lv2:Feature .\n"
        << "<" TREVO_INLINEDISPLAY__interface "> a lv2:ExtensionData .\n";
    // The editor block follows its plug-in as a separate subject, which works because WritePlugin
    // has already closed its own with a full stop.
    for (const Variant& variant : kVariants) {
        out << "\n";
        WritePlugin(out, description, *conversion, variant, facts, rateNotes);
        WriteEditor(out, variant, facts);
    }
    return out.str();
}

} // namespace trevo::lv2
