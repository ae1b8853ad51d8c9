#include "lv2/bundle_description.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

#include "host/machine_format.h"
#include "host/parameter_units.h"
#include "lv2/control_conversion.h"
#include "lv2/enable_crossfade.h"
#include "lv2/port_layout.h"
#include "lv2/preset_description.h"

namespace trevo::lv2 {
namespace {

// The rates the description quotes for what moves with the rate.
constexpr double kQuotedRatesHz[] = {48000.0, 96000.0};

// The side-chain frequency control's span: the audible band, wherever the table lies.
constexpr double kLowestCutoffHz  = 20.0;
constexpr double kHighestCutoffHz = 20000.0;

constexpr const char* kFilterChoices[kFilterChoiceCount] = {"Low-pass", "High-pass", "Band-pass",
                                                            "Notch", "None"};
constexpr const char* kModeChoices[kModeCount]           = {"Compress", "Listen to side chain",
                                                            "Pass through"};

std::string Number(double value, const char* format = "%.6g") {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string LongQuoted(const std::string& text) {
    return "\"\"\"" + text + "\"\"\"";
}

struct ControlText {
    Control                  control;
    const char*              symbol;
    const char*              name;
    std::string              comment;
    std::vector<std::string> properties; // lv2:portProperty values
    std::string              unit;       // units:unit value, or empty
    std::string              extra;      // further statements, each ending with " ;\n"
};

std::string MachineName(const MachineDescription& description, const ControlConversion& c,
                        Control control) {
    const ParameterDescriptor& parameter = *description.parameterList[c.Index(control)];
    return std::string("The machine's \"") + parameter.shortName + "\" (" + parameter.longName +
           ")";
}

// The smallest and largest Q any type, cutoff and "F Q" give.
std::pair<double, double> QSpan(const ControlConversion& c) {
    double lowest  = INFINITY;
    double highest = 0.0;
    for (std::int32_t type = 0; type < 4; ++type) {
        for (std::int32_t cutoff = c.Minimum(Control::Cutoff); cutoff <= c.Maximum(Control::Cutoff);
             ++cutoff) {
            for (std::int32_t q : {c.Minimum(Control::Q), c.Maximum(Control::Q)}) {
                const double value = ControlConversion::FilterQ(type, cutoff, q);
                lowest             = std::min(lowest, value);
                highest            = std::max(highest, value);
            }
        }
    }
    return {lowest, highest};
}

std::string RateNotes(const ControlConversion& atMachineRate, const MachineDescription& description,
                      const host::ValueText& texts, std::string* error) {
    std::ostringstream notes;
    notes << "The machine counts its times and frequencies in samples of " << host::kMachineRateHz
          << " Hz; the plug-in converts them for the host's rate R, so attack, decay and the "
             "side-chain frequency mean the same at every rate, on the machine's steps there. "
             "Threshold, ratio, knee, Q and makeup gain do not depend on the rate. What a rate "
             "cannot reach goes to the nearest step:";
    const double lowestAttack  = atMachineRate.TimeMsAtRate(atMachineRate.Minimum(Control::Attack));
    const double highestAttack = atMachineRate.TimeMsAtRate(atMachineRate.Maximum(Control::Attack));
    const double highestDecay  = atMachineRate.TimeMsAtRate(atMachineRate.Maximum(Control::Decay));
    const double lowestCut  = atMachineRate.CutoffHzAtRate(atMachineRate.Minimum(Control::Cutoff));
    const double highestCut = atMachineRate.CutoffHzAtRate(atMachineRate.Maximum(Control::Cutoff));
    notes << " times in steps of " << Number(lowestAttack) << " ms x " << host::kMachineRateHz
          << " / R, attack at most " << Number(highestAttack) << " ms x " << host::kMachineRateHz
          << " / R, decay at most " << Number(highestDecay) << " ms x " << host::kMachineRateHz
          << " / R; side-chain frequencies from " << Number(lowestCut, "%.2f") << " Hz x R / "
          << host::kMachineRateHz << " to " << Number(highestCut, "%.2f") << " Hz x R / "
          << host::kMachineRateHz << ".";
    for (double rate : kQuotedRatesHz) {
        const auto at = ControlConversion::For(description, texts, rate, error);
        if (!at) {
            return "";
        }
        notes << " At " << Number(rate / 1000.0) << " kHz: attack "
              << Number(at->TimeMsAtRate(at->Minimum(Control::Attack)), "%.3f") << " to "
              << Number(at->TimeMsAtRate(at->Maximum(Control::Attack)), "%.1f")
              << " ms, decay up to "
              << Number(at->TimeMsAtRate(at->Maximum(Control::Decay)), "%.1f")
              << " ms, side-chain frequency "
              << Number(at->CutoffHzAtRate(at->Minimum(Control::Cutoff)), "%.2f") << " to "
              << Number(
                     std::min(kHighestCutoffHz, at->CutoffHzAtRate(at->Maximum(Control::Cutoff))),
                     "%.0f")
              << " Hz.";
    }
    return notes.str();
}

std::vector<ControlText> Controls(const MachineDescription& description,
                                  const ControlConversion&  c) {
    const auto named = [&](Control control) { return MachineName(description, c, control); };
    std::vector<ControlText> controls;
    controls.push_back(
        {Control::FilterType,
         "filter_type",
         "Side-Chain Filter",
         "What the detector listens to: the input through a 12 dB/octave low-pass, high-pass, "
         "band-pass or notch filter, or unfiltered. " +
             named(Control::FilterType) + ": 12dB lp, 12dB hp, 12dB bp, 12dB notch, Passthrough.",
         {"lv2:integer", "lv2:enumeration"},
         "",
         ""});
    controls.push_back(
        {Control::Cutoff,
         "cutoff",
         "Side-Chain Frequency",
         "The side-chain filter's design frequency f0: the centre of band-pass and notch, the "
         "corner of low-pass and high-pass (their -3 dB point moves with Q). Snaps to the "
         "nearest of the machine's 128 frequencies at the host's rate. " +
             named(Control::Cutoff) + ".",
         {"<http://lv2plug.in/ns/ext/port-props#logarithmic>"},
         "units:hz",
         ""});
    controls.push_back(
        {Control::Q,
         "q",
         "Side-Chain Q",
         "The side-chain filter's sharpness, for every type: higher is sharper. For low-pass and "
         "high-pass the resonance Q; for band-pass and notch the centre frequency over the width "
         "between the -3 dB points (a Q of 1.41 is one octave wide). The machine's Q steps depend "
         "on the type and the frequency: the nearest is taken, and kept when they change. " +
             named(Control::Q) +
             ", whose raw value sharpens low- and high-pass but widens "
             "band-pass and notch.",
         {"<http://lv2plug.in/ns/ext/port-props#logarithmic>"},
         "",
         ""});
    controls.push_back(
        {Control::Threshold,
         "threshold",
         "Threshold",
         "The level at the centre of the knee, in dBFS, in steps of 0.5 dB. " +
             named(Control::Threshold) + ".",
         {},
         "units:db",
         "\t\t<http://lv2plug.in/ns/ext/port-props#rangeSteps> " +
             std::to_string(c.Maximum(Control::Threshold) - c.Minimum(Control::Threshold) + 1) +
             " ;\n"});
    controls.push_back({Control::Ratio,
                        "ratio",
                        "Ratio",
                        "N of N:1 above the knee, in steps of 0.1. " + named(Control::Ratio) + ".",
                        {"<http://lv2plug.in/ns/ext/port-props#logarithmic>"},
                        "[\n\t\t\ta units:Unit ;\n\t\t\trdfs:label \"ratio\" ;\n\t\t\tunits:symbol "
                        "\":1\" ;\n\t\t\tunits:render \"%.1f:1\"\n\t\t]",
                        ""});
    controls.push_back(
        {Control::Knee,
         "knee",
         "Knee Width",
         "The soft knee's full width in dB: the curve bends from width/2 below to width/2 above "
         "the threshold; 0 is a hard knee. Steps of " +
             Number(host::KneeWidthDb(1), "%.3f") + " dB. " + named(Control::Knee) +
             ", whose text reads the half-width in nepers as dB (\"6.0 dB\" is " +
             Number(host::KneeWidthDb(60), "%.1f") + " dB wide).",
         {},
         "units:db",
         "\t\t<http://lv2plug.in/ns/ext/port-props#rangeSteps> " +
             std::to_string(c.Maximum(Control::Knee) - c.Minimum(Control::Knee) + 1) + " ;\n"});
    controls.push_back({Control::Attack,
                        "attack",
                        "Attack",
                        "The time to cover 95 % of a rise in level (three time constants), at the "
                        "host's rate. " +
                            named(Control::Attack) + ", in tenths of a ms at 44100 Hz.",
                        {"<http://lv2plug.in/ns/ext/port-props#logarithmic>"},
                        "units:ms",
                        ""});
    controls.push_back({Control::Decay,
                        "decay",
                        "Decay",
                        "The time to cover 95 % of a fall in level (three time constants), at the "
                        "host's rate. " +
                            named(Control::Decay) + ", in tenths of a ms at 44100 Hz.",
                        {"<http://lv2plug.in/ns/ext/port-props#logarithmic>"},
                        "units:ms",
                        ""});
    controls.push_back({Control::Makeup,
                        "makeup",
                        "Makeup Gain",
                        "Gain after compression, in whole dB. " + named(Control::Makeup) + ".",
                        {"lv2:integer"},
                        "units:db",
                        ""});
    controls.push_back(
        {Control::Mode,
         "mode",
         "Mode",
         "Compress; Listen to side chain: hear what the detector hears (the filtered input), to "
         "tune the side-chain filter; Pass through: the input untouched. " +
             named(Control::Mode) + ": Off, Envelope, On.",
         {"lv2:integer", "lv2:enumeration"},
         "",
         ""});
    return controls;
}

void WriteScalePoints(std::ostringstream& out, const char* const* labels, int count) {
    out << "\t\tlv2:scalePoint ";
    for (int i = 0; i < count; ++i) {
        out << (i == 0 ? "" : " , ") << "[\n\t\t\trdfs:label " << Quoted(labels[i])
            << " ;\n\t\t\trdf:value " << i << "\n\t\t]";
    }
    out << " ;\n";
}

void WritePlugin(std::ostringstream& out, const MachineDescription& description,
                 const ControlConversion& c, const Variant& variant, const BundleFacts& facts,
                 const std::string& rateNotes) {
    const RawValues     defaults = c.DefaultRaw();
    RawValues           lowest   = defaults;
    RawValues           highest  = defaults;
    const ControlValues physical = c.ToPhysical(defaults);
    for (std::uint32_t port = 0; port < kControlCount; ++port) {
        const auto control                                  = static_cast<Control>(port);
        lowest[static_cast<std::size_t>(c.Index(control))]  = c.Minimum(control);
        highest[static_cast<std::size_t>(c.Index(control))] = c.Maximum(control);
    }
    const ControlValues low    = c.ToPhysical(lowest);
    const ControlValues high   = c.ToPhysical(highest);
    const auto [qLow, qHigh]   = QSpan(c);
    const std::string channels = variant.channels == 2 ? "stereo" : "mono";

    out << "<" << facts.uriBase << variant.uriSuffix << ">\n"
        << "\ta lv2:Plugin ,\n\t\tlv2:CompressorPlugin ;\n"
        << "\tdoap:name " << Quoted(variant.name) << " ;\n"
        << "\tdoap:license <" << facts.licenseUri << "> ;\n"
        << "\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name " << Quoted(description.author)
        << "\n\t] ;\n"
        << "\tdoap:release [\n\t\tdoap:revision " << Quoted(facts.projectVersion) << "\n\t] ;\n"
        << "\tlv2:minorVersion " << facts.minorVersion << " ;\n"
        << "\tlv2:microVersion " << facts.microVersion << " ;\n"
        << "\tlv2:optionalFeature lv2:hardRTCapable ;\n"
        << "\trdfs:comment "
        << LongQuoted(std::string("A side-chain peak compressor (") + description.fullName + "), " +
                      channels +
                      (variant.channels == 2
                           ? ": one detector follows the louder channel and both channels get "
                             "its gain. "
                           : " through the machine's mono path. ") +
                      "The detector follows the input through the side-chain filter with "
                      "separate attack and decay times; threshold, ratio and a quadratic soft "
                      "knee make the gain, applied with the makeup gain to the unfiltered input. "
                      "The host's bypass switches through the plug-in with a " +
                      Number(1000.0 * kCrossfadeSeconds) +
                      " ms crossfade while the detector keeps listening; every activation starts "
                      "the detector as after a long silence.\n\n" +
                      rateNotes +
                      "\n\nGain Reduction shows the largest reduction of each processing call, "
                      "makeup gain taken out (0 unless the mode is Compress); Input Level and "
                      "Output Level the peaks of the call's input and output in dBFS.")
        << " ;\n";

    out << "\tlv2:port ";
    bool first = true;
    for (const ControlText& control : Controls(description, c)) {
        const std::uint32_t port = PortOf(control.control);
        out << (first ? "" : " , ") << "[\n\t\ta lv2:InputPort ,\n\t\t\tlv2:ControlPort ;\n"
            << "\t\tlv2:index " << port << " ;\n\t\tlv2:symbol " << Quoted(control.symbol)
            << " ;\n\t\tlv2:name " << Quoted(control.name) << " ;\n\t\trdfs:comment "
            << Quoted(control.comment) << " ;\n";
        first          = false;
        double minimum = low[port];
        double maximum = high[port];
        if (control.control == Control::FilterType) {
            minimum = 0;
            maximum = kFilterChoiceCount - 1;
        } else if (control.control == Control::Mode) {
            minimum = 0;
            maximum = kModeCount - 1;
        } else if (control.control == Control::Cutoff) {
            minimum = kLowestCutoffHz;
            maximum = kHighestCutoffHz;
        } else if (control.control == Control::Q) {
            minimum = qLow;
            maximum = qHigh;
        }
        out << "\t\tlv2:default " << Number(physical[port]) << " ;\n\t\tlv2:minimum "
            << Number(minimum) << " ;\n\t\tlv2:maximum " << Number(maximum) << " ;\n";
        for (std::size_t i = 0; i < control.properties.size(); ++i) {
            out << (i == 0 ? "\t\tlv2:portProperty " : " ,\n\t\t\t") << control.properties[i];
        }
        if (!control.properties.empty()) {
            out << " ;\n";
        }
        if (control.control == Control::FilterType) {
            WriteScalePoints(out, kFilterChoices, kFilterChoiceCount);
        } else if (control.control == Control::Mode) {
            WriteScalePoints(out, kModeChoices, kModeCount);
        }
        out << control.extra;
        if (!control.unit.empty()) {
            out << "\t\tunits:unit " << control.unit << " ;\n";
        }
        out << "\t]";
    }
    out << " , [\n\t\ta lv2:InputPort ,\n\t\t\tlv2:ControlPort ;\n\t\tlv2:index " << kEnabledPort
        << " ;\n\t\tlv2:symbol \"enabled\" ;\n\t\tlv2:name \"Enabled\" ;\n"
        << "\t\trdfs:comment \"The host's bypass: off passes the input through after a "
        << Number(1000.0 * kCrossfadeSeconds) << " ms crossfade.\" ;\n"
        << "\t\tlv2:designation lv2:enabled ;\n"
        << "\t\tlv2:default 1 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n"
        << "\t\tlv2:portProperty lv2:integer ,\n\t\t\tlv2:toggled ;\n\t]";
    out << " , [\n\t\ta lv2:OutputPort ,\n\t\t\tlv2:ControlPort ;\n\t\tlv2:index "
        << kGainReductionPort
        << " ;\n\t\tlv2:symbol \"gain_reduction\" ;\n\t\tlv2:name \"Gain Reduction\" ;\n"
        << "\t\trdfs:comment \"The largest gain reduction of the last processing call, makeup "
           "gain taken out.\" ;\n"
        << "\t\tlv2:default 0 ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum "
        << Number(kGainReductionMeterTopDb) << " ;\n"
        << "\t\tunits:unit units:db ;\n\t]";
    const char* const stereoNames[2] = {"Left", "Right"};
    for (int direction = 0; direction < 2; ++direction) {
        for (int channel = 0; channel < variant.channels; ++channel) {
            const bool        input  = direction == 0;
            const std::string side   = variant.channels == 2 ? stereoNames[channel] : "";
            std::string       symbol = input ? "in" : "out";
            std::string       name   = input ? "In" : "Out";
            if (variant.channels == 2) {
                symbol += channel == 0 ? "_l" : "_r";
                name += std::string(" ") + (channel == 0 ? "L" : "R");
            }
            out << " , [\n\t\ta " << (input ? "lv2:InputPort" : "lv2:OutputPort")
                << " ,\n\t\t\tlv2:AudioPort ;\n\t\tlv2:index "
                << (input ? InputPort(channel) : OutputPort(variant.channels, channel))
                << " ;\n\t\tlv2:symbol " << Quoted(symbol) << " ;\n\t\tlv2:name " << Quoted(name)
                << "\n\t]";
        }
    }
    const struct {
        std::uint32_t index;
        const char*   symbol;
        const char*   name;
        const char*   what;
    } levels[] = {{LevelInPort(variant.channels), "level_in", "Input Level", "input"},
                  {LevelOutPort(variant.channels), "level_out", "Output Level", "output"}};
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
    out << " .\n";
}

} // namespace

std::string ManifestTtl(const BundleFacts& facts) {
    std::ostringstream out;
    out << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (const Variant& variant : kVariants) {
        out << "\n<" << facts.uriBase << variant.uriSuffix << ">\n"
            << "\ta lv2:Plugin ;\n\tlv2:binary <" << facts.binary << "> ;\n\trdfs:seeAlso <"
            << kDescriptionFileName << "> .\n";
    }
    out << PresetManifestTtl(facts);
    return out.str();
}

std::string PluginsTtl(const MachineDescription& description, const host::ValueText& texts,
                       const BundleFacts& facts, std::string* error) {
    const auto conversion = ControlConversion::For(description, texts, host::kMachineRateHz, error);
    if (!conversion) {
        return "";
    }
    const std::string rateNotes = RateNotes(*conversion, description, texts, error);
    if (rateNotes.empty()) {
        return "";
    }
    std::ostringstream out;
    out << "# Generated at build time from the machine's description and the units of its raw\n"
        << "# values; edit lv2/bundle_description.cpp, not this file.\n"
        << "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
        << "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
        << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        << "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
        << "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n";
    for (const Variant& variant : kVariants) {
        out << "\n";
        WritePlugin(out, description, *conversion, variant, facts, rateNotes);
    }
    return out.str();
}

} // namespace trevo::lv2
