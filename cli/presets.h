// Named starting points for the machine's parameters, and preset files of NAME=VALUE lines.
#ifndef TREVO_CLI_PRESETS_H
#define TREVO_CLI_PRESETS_H

#include <optional>
#include <string>
#include <vector>

namespace trevo::cli {

struct Preset {
    std::string              name;     // "bus-glue"
    std::string              use;      // one line on what it is for
    std::vector<std::string> settings; // NAME=VALUE in the --set syntax, in units where they exist
};

// The built-in presets, in the order `trevo presets` lists them.
const std::vector<Preset>& BuiltInPresets();

// The built-in preset of this name (any case), or null.
const Preset* FindPreset(const std::string& name);

// "bus-glue, vocal-level, ..." for messages.
std::string PresetNames();

// The settings of --preset NAME_OR_FILE: a built-in name, else a file of NAME=VALUE lines
// (blank lines and lines starting with '#' are skipped). None with a reason that names the
// file and line.
std::optional<std::vector<std::string>> PresetSettings(const std::string& nameOrFile,
                                                       std::string*       error);

} // namespace trevo::cli

#endif
