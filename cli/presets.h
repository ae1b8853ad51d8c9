// The --preset option's settings: a built-in preset or a preset file of NAME=VALUE lines.
#ifndef TREVO_CLI_PRESETS_H
#define TREVO_CLI_PRESETS_H

#include <optional>
#include <string>
#include <vector>

#include "host/presets.h"

namespace trevo::cli {

using host::BuiltInPresets;
using host::FindPreset;
using host::Preset;
using host::PresetNames;

// The preset a misspelt or shortened name most likely meant ("vocals": "vocal-level"), or
// empty.
std::string NearestPreset(const std::string& word);

// One value of a preset and where it came from, for messages about it.
struct PresetValue {
    std::string setting; // NAME=VALUE
    std::string origin;  // "my.txt:3", or "preset drum-punch" for a built-in one
};

// The settings of --preset NAME_OR_FILE: a built-in name, else a file of NAME=VALUE lines
// (blank lines and lines starting with '#' are skipped). None with a reason that names the
// file and line, or the nearest preset's name for a misspelt one.
std::optional<std::vector<PresetValue>> PresetSettings(const std::string& nameOrFile,
                                                       std::string*       error);

} // namespace trevo::cli

#endif
