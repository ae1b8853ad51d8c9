#include "cli/presets.h"

#include "host/ascii_text.h"

#include <fstream>

#include <sys/stat.h>

namespace trevo::cli {

std::optional<std::vector<std::string>> PresetSettings(const std::string& nameOrFile,
                                                       std::string*       error) {
    if (const Preset* preset = FindPreset(nameOrFile)) {
        return preset->settings;
    }
    struct stat   status {};
    std::ifstream file(nameOrFile);
    if (stat(nameOrFile.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || !file) {
        *error = "'" + nameOrFile +
                 "' is neither a preset nor a readable file; the presets are: " + PresetNames() +
                 " ('trevo presets' shows them)";
        return std::nullopt;
    }
    std::vector<std::string> settings;
    std::string              line;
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
        settings.push_back(setting);
    }
    if (file.bad()) {
        *error = "cannot read the preset file '" + nameOrFile + "'";
        return std::nullopt;
    }
    return settings;
}

} // namespace trevo::cli
