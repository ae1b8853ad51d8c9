// The bundle's Turtle description, made at build time from the machine's own description
// (names, ranges, defaults, labels) and the units module (what each raw value means), so that
// the ports can never disagree with the machine or with the wrapper's conversion.
#ifndef TREVO_LV2_BUNDLE_DESCRIPTION_H
#define TREVO_LV2_BUNDLE_DESCRIPTION_H

#include <string>

#include "host/machine_parameters.h"
#include "plugin/machine_interface.h"

namespace trevo::lv2 {

struct BundleFacts {
    std::string uriBase; // each plug-in's URI is this plus its variant's suffix
    std::string binary;  // the wrapper's file name
    std::string licenseUri;
    std::string projectVersion; // e.g. "0.1.0"
    int         minorVersion = 0;
    int         microVersion = 0;
};

// manifest.ttl: every plug-in of the bundle, its binary and its description file.
std::string ManifestTtl(const BundleFacts& facts);

// trevo.ttl: every plug-in with its ports; empty, with the reason in `error`, when the machine
// does not have what the ports need.
std::string PluginsTtl(const MachineDescription& description, const host::ValueText& texts,
                       const BundleFacts& facts, std::string* error);

constexpr const char* kDescriptionFileName = "trevo.ttl";
// The editor's module in the bundle, and its URI after a plug-in's.
constexpr const char* kEditorBinary    = "trevo_lv2_ui.so";
constexpr const char* kEditorUriSuffix = ":editor";

} // namespace trevo::lv2

#endif
