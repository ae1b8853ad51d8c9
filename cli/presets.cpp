/*
 * Turns the text given to --preset into a list of settings, each with its origin for later
 * messages. PresetSettings tries the built-in presets first and otherwise reads the text as a file
 * name, line by line; when neither fits, NearestPreset supplies a suggestion for the error. A
 * file's line is checked here only for its '=', not for a known name or a valid value.
 */
#include "cli/presets.h"

#include "host/ascii_text.h"
#include "host/suggestions.h"

#include <fstream>

#include <sys/stat.h>

namespace trevo::cli {

namespace {

// Letters a misspelt preset name must share with the start of a name to be taken for it.
constexpr std::size_t kShortestCommonStart = 4;

} // namespace

std::string NearestPreset(const std::string& word) {
    std::vector<std::string> names;
    for (const Preset& preset : BuiltInPresets()) {
        names.push_back(preset.name);
    }
    const std::string nearest = host::Nearest(word, names);
    if (!nearest.empty()) {
        return nearest;
    }
    // Else the one name that begins as the word does ("vocals", "drum"): a name's first word
    // is what people remember of it.
    const std::string key = host::Lowercase(word);
    std::string       best;
    // One below the minimum, so that the plain > below asks for four shared letters: "drum" shares
    // four with "drum-punch" and is taken, "dru" is not.
    std::size_t       bestLength = kShortestCommonStart - 1;
    bool              tied       = false;
    for (const std::string& name : names) {
        std::size_t length = 0;
        while (length < key.size() && length < name.size() && key[length] == name[length]) {
            ++length;
        }
        // A longer match clears an earlier tie. Names sharing just three letters set tied too, but
        // best is still empty then, so the result is the same.
        if (length > bestLength) {
            best       = name;
            bestLength = length;
            tied       = false;
        } else if (length == bestLength) {
            tied = true;
        }
    }
    return tied ? std::string() : best;
}

std::optional<std::vector<PresetValue>> PresetSettings(const std::string& nameOrFile,
                                                       std::string*       error) {
    std::vector<PresetValue> settings;
    // A built-in name wins over a file of the same name.
    if (const Preset* preset = FindPreset(nameOrFile)) {
        for (const std::string& setting : preset->settings) {
            settings.push_back({setting, "preset " + preset->name});
        }
        for (const std::string& setting : preset->detector) {
            settings.push_back({setting, "preset " + preset->name});
        }
        return settings;
    }
    struct stat   status {};
    std::ifstream file(nameOrFile);
    // On Linux an ifstream can open a folder, so stat has to confirm a regular file.
    if (stat(nameOrFile.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || !file) {
        const std::string nearest = NearestPreset(nameOrFile);
        *error                    = "'" + nameOrFile + "' is neither a preset nor a readable file" +
                 (nearest.empty() ? "; the presets are: "
                                  : "; did you mean '" + nearest + "'? The presets are: ") +
                 PresetNames() + " ('trevo presets' shows them)";
        return std::nullopt;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        const std::string setting = host::Trim(line, " \t\r");
        if (setting.empty() || setting[0] == '#') {
            continue;
        }
        if (setting.find('=') == std::string::npos) {
            *error = nameOrFile + ":" + std::to_string(number) + ": '" + setting +
                     "' is not NAME=VALUE (for example Ratio=4:1)";
            return std::nullopt;
        }
        settings.push_back({setting, nameOrFile + ":" + std::to_string(number)});
    }
    // getline stops at the end of the file and on a read error alike; bad() tells them apart, so a
    // half-read preset is refused.
    if (file.bad()) {
        *error = "cannot read the preset file '" + nameOrFile + "'";
        return std::nullopt;
    }
    return settings;
}

} // namespace trevo::cli
