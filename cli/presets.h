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

// The settings of --preset NAME_OR_FILE: a built-in name, else a file of NAME=VALUE lines
// (blank lines and lines starting with '#' are skipped). None with a reason that names the
// file and line.
std::optional<std::vector<std::string>> PresetSettings(const std::string& nameOrFile,
                                                       std::string*       error);

} // namespace trevo::cli

#endif
