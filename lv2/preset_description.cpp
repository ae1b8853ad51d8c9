#include "lv2/preset_description.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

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
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
    std::string number = text;
    if (number.find_first_of(".e") == std::string::npos) {
        number += ".0";
    }
    return number;
}

} // namespace

std::string PresetUri(const BundleFacts& facts, const Variant& variant,
                      const host::Preset& preset) {
    return facts.uriBase + variant.uriSuffix + ":preset:" + preset.name;
}

std::string PresetManifestTtl(const BundleFacts& facts) {
    std::ostringstream out;
    for (const Variant& variant : kVariants) {
        for (const host::Preset& preset : host::BuiltInPresets()) {
            if (!preset.ForPlugins()) {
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
        if (!preset.ForPlugins()) {
            continue;
        }
        const std::optional<std::vector<host::ParameterSetting>> settings =
            parser.ParseAll(preset.settings, error);
        if (!settings) {
            *error = "preset " + preset.name + ": " + *error;
            return "";
        }
        host::MachineValues raw = conversion->DefaultRaw();
        for (const host::ParameterSetting& setting : *settings) {
            raw[static_cast<std::size_t>(setting.index)] = setting.raw;
        }
        const host::ControlValues controls = conversion->ToPhysical(raw);
        for (const Variant& variant : kVariants) {
            out << "\n<" << PresetUri(facts, variant, preset) << ">\n"
                << "\ta pset:Preset ;\n\tlv2:appliesTo <" << facts.uriBase << variant.uriSuffix
                << "> ;\n\trdfs:label " << Quoted(preset.name) << " ;\n\trdfs:comment "
                << Quoted(preset.use) << " ;\n\tlv2:port ";
            for (const host::ControlRow& row : host::ControlRows()) {
                if (!row.parameter) {
                    continue;
                }
                const std::uint32_t port = PortOf(row.control);
                out << (port == 0 ? "" : " , ") << "[\n\t\tlv2:symbol \"" << row.portSymbol
                    << "\" ;\n\t\tpset:value " << ExactFloat(controls[port]) << "\n\t]";
            }
            out << " .\n";
        }
    }
    return out.str();
}

} // namespace trevo::lv2
