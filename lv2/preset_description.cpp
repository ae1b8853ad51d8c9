/*
 * Writes the built-in presets as Turtle text: PresetManifestTtl the short entries that point to
 * the presets file, PresetsTtl the port values themselves. Both walk the same presets and
 * variants, filter them with Offers and name them with PresetUri, so an entry and its definition
 * agree. A preset's machine settings pass through raw values to physical ones, and its detector
 * settings through HostSettingOf.
 */
#include "lv2/preset_description.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

#include "engine/side_chain_options.h"
#include "host/control_conversion.h"
#include "host/control_table.h"
#include "host/machine_format.h"
#include "host/parameter_arguments.h"
#include "lv2/port_layout.h"
#include "lv2/turtle_text.h"

namespace trevo::lv2 {
namespace {

// Nine significant digits give back the very float a port holds; always with a point, so that
// Turtle reads a decimal (a float value), never an integer.
std::string ExactFloat(float value) {
    // The longest finite result, such as -1.17549435e-38, has 15 characters.
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
    std::string number = text;
    // 4 becomes 4.0 and 0.1 is written 0.100000001; a number with an exponent cannot be taken for
    // an integer and stays as it is.
    if (number.find_first_of(".e") == std::string::npos) {
        number += ".0";
    }
    return number;
}

// The host control a NAME=VALUE of a preset's detector settings names, and its port value.
struct HostSetting {
    Control control;
    float   value;
};

std::optional<HostSetting> HostSettingOf(const std::string& setting, std::string* error) {
    const std::size_t        equals = setting.find('=');
    // Without an equals sign this is the whole text, since substr stops at the end.
    const std::string        name   = setting.substr(0, equals);
    const host::ControlRow*  row    = host::HostRowNamed(name);
    engine::SideChainOptions options;
    std::string              reason;
    // The test for npos has to precede the call: npos + 1 wraps to 0, and the whole text would
    // pass as the value. A reason left behind counts as a failure even if the call returns true.
    if (row == nullptr || equals == std::string::npos ||
        !engine::SetSideChainOption(name, setting.substr(equals + 1), &options, &reason) ||
        !reason.empty()) {
        *error = reason.empty() ? "'" + setting + "' sets no control of the host" : reason;
        return std::nullopt;
    }
    switch (row->control) {
    case Control::Link:
        return HostSetting{row->control, static_cast<float>(options.link)};
    case Control::Lookahead:
        return HostSetting{row->control, static_cast<float>(options.lookaheadMs)};
    // Any host control without a case of its own is taken as the mix, so a new one needs its case
    // here. The option is a share, the port a percentage.
    default:
        return HostSetting{row->control, static_cast<float>(options.mix * host::kFullMixPercent)};
    }
}

} // namespace

// A preset that needs a key is kept from variants without one, and a preset that sets a control
// the variant lacks is left out entirely: one that sets the link is not offered in mono.
bool Offers(const Variant& variant, const host::Preset& preset) {
    if (preset.needsKey && variant.keyChannels == 0) {
        return false;
    }
    for (const std::string& setting : preset.detector) {
        const host::ControlRow* row = host::HostRowNamed(setting.substr(0, setting.find('=')));
        if (row == nullptr || HostControlPort(variant, row->control) == kNoPort) {
            return false;
        }
    }
    return true;
}

std::string PresetUri(const BundleFacts& facts, const Variant& variant,
                      const host::Preset& preset) {
    return facts.uriBase + variant.uriSuffix + ":preset:" + preset.name;
}

// The entries use the lv2: and rdfs: prefixes without declaring them, so the text has to follow a
// document that does.
std::string PresetManifestTtl(const BundleFacts& facts) {
    std::ostringstream out;
    for (const Variant& variant : kVariants) {
        for (const host::Preset& preset : host::BuiltInPresets()) {
            if (!Offers(variant, preset)) {
                continue;
            }
            out << "\n<" << PresetUri(facts, variant, preset) << ">\n"
                << "\ta <http://lv2plug.in/ns/ext/presets#Preset> ;\n\tlv2:appliesTo <"
                << facts.uriBase << variant.uriSuffix << "> ;\n\trdfs:seeAlso <" << kPresetsFileName
                << "> .\n";
        }
    }
    return out.str();
}

// The first failure returns an empty text, never a partial one. The error must not be null, as its
// text is read back to put the preset's name in front.
std::string PresetsTtl(const MachineDescription& description, const host::ValueText& texts,
                       const BundleFacts& facts, std::string* error) {
    // The ports' units at the machine's own rate, where each raw value has its exact value.
    const auto conversion =
        host::ControlConversion::For(description, texts, host::kMachineRateHz, error);
    if (!conversion) {
        return "";
    }
    const host::ParameterArguments parser(description, texts);
    std::ostringstream             out;
    out << "# Generated at build time from the built-in presets (host/presets.cpp); edit them\n"
        << "# there, not this file.\n"
        << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
        << "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (const host::Preset& preset : host::BuiltInPresets()) {
        const std::optional<std::vector<host::ParameterSetting>> settings =
            parser.ParseAll(preset.settings, error);
        if (!settings) {
            *error = "preset " + preset.name + ": " + *error;
            return "";
        }
        // Starting from the defaults gives every parameter the preset does not name a definite
        // value, so loading it leaves nothing over from earlier settings.
        host::MachineValues raw = conversion->DefaultRaw();
        for (const host::ParameterSetting& setting : *settings) {
            raw[static_cast<std::size_t>(setting.index)] = setting.raw;
        }
        const host::ControlValues controls = conversion->ToPhysical(raw);
        // The host's controls at their defaults, then as the preset sets them.
        std::vector<HostSetting> hostControls;
        for (const host::ControlRow& row : host::ControlRows()) {
            if (!row.parameter) {
                hostControls.push_back({row.control, static_cast<float>(row.defaultValue)});
            }
        }
        // If a control is set twice, the later setting wins.
        for (const std::string& detector : preset.detector) {
            const std::optional<HostSetting> setting = HostSettingOf(detector, error);
            if (!setting) {
                *error = "preset " + preset.name + ": " + *error;
                return "";
            }
            for (HostSetting& control : hostControls) {
                if (control.control == setting->control) {
                    control.value = setting->value;
                }
            }
        }
        for (const Variant& variant : kVariants) {
            if (!Offers(variant, preset)) {
                continue;
            }
            out << "\n<" << PresetUri(facts, variant, preset) << ">\n"
                << "\ta pset:Preset ;\n\tlv2:appliesTo <" << facts.uriBase << variant.uriSuffix
                << "> ;\n\trdfs:label " << Quoted(preset.name) << " ;\n\trdfs:comment "
                << Quoted(preset.use) << " ;\n\tlv2:port ";
            // All the ports are objects of one lv2:port statement, so each but the first is
            // preceded by a comma.
            const auto port = [&out](const char* symbol, float value, bool first) {
                out << (first ? "" : " , ") << "[\n\t\tlv2:symbol \"" << symbol
                    << "\" ;\n\t\tpset:value " << ExactFloat(value) << "\n\t]";
            };
            for (const host::ControlRow& row : host::ControlRows()) {
                if (row.parameter) {
                    // Port 0 is the one written without a comma, which requires its row to be the
                    // first machine control in the table.
                    port(row.portSymbol, controls[PortOf(row.control)], PortOf(row.control) == 0);
                }
            }
            for (const HostSetting& control : hostControls) {
                // The list holds every host control, the link included, so mono has to skip the
                // one it has no port for.
                if (HostControlPort(variant, control.control) != kNoPort) {
                    port(host::RowOf(control.control).portSymbol, control.value, false);
                }
            }
            out << " .\n";
        }
    }
    return out.str();
}

} // namespace trevo::lv2
