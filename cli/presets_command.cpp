// trevo presets: the built-in presets with their values; and the --preset option.
#include <cstdio>

#include "cli/commands.h"
#include "cli/presets.h"
#include "host/parameter_arguments.h"

namespace trevo::cli {

namespace {

struct PresetsOptions {
    bool names = false;
};

// With --names the list is printed before any machine is opened, so it works where none can be.
// Otherwise each preset goes through the parser for the opened machine, and the raw numbers shown
// are the ones that machine would get.
int Run(const GlobalOptions& global, const PresetsOptions& options) {
    if (options.names) {
        for (const Preset& preset : BuiltInPresets()) {
            std::printf("%s\n", preset.name.c_str());
        }
        return kExitSuccess;
    }
    const std::optional<OpenedMachine> opened = OpenMachine(global);
    if (!opened) {
        return kExitFailure;
    }
    host::MachineSession&          session = *opened->session;
    const host::ParameterArguments parser(session.Description(), host::TextsOf(session));
    for (const Preset& preset : BuiltInPresets()) {
        std::printf("%s\n  %s\n", preset.name.c_str(), preset.use.c_str());
        // As a whole, so that "F Q" in units is taken at the preset's own filter.
        std::string                                              error;
        const std::optional<std::vector<host::ParameterSetting>> settings =
            parser.ParseAll(preset.settings, &error);
        // The lines below pair the parsed settings with the preset's texts by index, so a list of
        // another length stops the listing as a parse error does.
        if (!settings || settings->size() != preset.settings.size()) {
            PrintError("preset " + preset.name + ": " + error);
            return kExitFailure;
        }
        for (std::size_t i = 0; i < settings->size(); ++i) {
            const host::ParameterSetting& setting = (*settings)[i];
            // The text is optional: a value without one shows its raw number alone.
            const auto                    text    = session.Text(setting.index, setting.raw);
            std::printf("    %-20s raw %5d  %s\n", preset.settings[i].c_str(), setting.raw,
                        text ? text->c_str() : "");
        }
        // These are not the machine's parameters, so they skip the parser and are printed as the
        // preset writes them, with no raw value.
        for (const std::string& setting : preset.detector) {
            std::printf("    %-20s (the host's detector)\n", setting.c_str());
        }
        if (preset.needsKey) {
            std::printf("    %-20s the voice or signal the music ducks under\n", "--key KEY");
        }
    }
    std::printf("\nUse one with --preset NAME; later --set values change it. A preset file holds\n"
                "NAME=VALUE lines as --set takes them ('#' starts a comment line):\n"
                "  trevo process in.wav out.wav --preset vocal-level --set Gain=3dB\n"
                "  trevo process in.wav out.wav --preset my-setting.txt\n");
    return kExitSuccess;
}

} // namespace

// The options are shared because the app fills them while parsing, after this function has
// returned, and the returned Command reads them later still. `global` is held by reference and
// must outlive the Command.
Command AddPresetsCommand(CLI::App& app, const GlobalOptions& global) {
    auto      options = std::make_shared<PresetsOptions>();
    CLI::App* command = app.add_subcommand(
        "presets", "List the built-in presets, what each is for and the values it sets");
    command->add_flag("--names", options->names, "Only the names, one a line");
    command->footer("Examples:\n"
                    "  trevo presets\n"
                    "  trevo process mix.wav mix-out.wav --preset bus-glue\n"
                    "  trevo process voice.wav out.wav --preset de-ess --set Treshold=-30dB");
    return [&global, options] { return Run(global, *options); };
}

// `arguments` is a bare pointer that the callback writes through at the end of parsing, so it must
// still exist then.
void AddPresetOption(CLI::App& command, SettingArguments* arguments) {
    auto preset = std::make_shared<std::string>();
    command
        .add_option("--preset", *preset,
                    "Start from a built-in preset ('trevo presets' lists them) or a file of "
                    "NAME=VALUE lines; --set values change it")
        ->type_name("NAME|FILE");
    // After every option has its value, so that the preset comes before the --set values
    // wherever it stood on the line: a later value of a parameter wins.
    command.final_callback([preset, arguments] {
        if (preset->empty()) {
            return;
        }
        std::string                                   error;
        const std::optional<std::vector<PresetValue>> values = PresetSettings(*preset, &error);
        if (!values) {
            // The callback has no result to return, so a bad preset leaves the parsing as an
            // exception.
            throw CommandLineError("--preset " + error);
        }
        std::vector<std::string> settings;
        std::vector<std::string> origins;
        for (const PresetValue& value : *values) {
            settings.push_back(value.setting);
            origins.push_back(value.origin);
        }
        // Preset values go in front and origins gets one entry for each of them, so an index below
        // origins.size() marks a preset's value. Two preset values and one --set Gain=3dB make
        // three values and two origins.
        arguments->values.insert(arguments->values.begin(), settings.begin(), settings.end());
        arguments->origins = std::move(origins);
    });
}

} // namespace trevo::cli
