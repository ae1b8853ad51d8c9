#include <cstdio>

#include "cli/commands.h"
#include "cli/machine_stage.h"
#include "cli/plotting.h"
#include "cli/verbosity.h"

namespace trevo::cli {

void PrintError(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "trevo: error: %s\n", message.c_str());
}

void PrintWarning(const std::string& message) {
    if (Quiet()) {
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "trevo: warning: %s\n", message.c_str());
}

void PrintNote(const std::string& message) {
    if (Quiet()) {
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "trevo: note: %s\n", message.c_str());
}

std::unique_ptr<host::MachineLibrary> LoadMachine(const GlobalOptions& global) {
    const std::string path = global.machine.empty() ? host::DefaultMachinePath() : global.machine;
    std::string       error;
    std::unique_ptr<host::MachineLibrary> library = host::MachineLibrary::Open(path, &error);
    if (!library) {
        PrintError(error + (global.machine.empty() ? " (give its place with --machine PATH)" : ""));
        return nullptr;
    }
    const MachineDescription* description = library->Info();
    if (description == nullptr || description->parameterCount <= 0 ||
        description->parameterList == nullptr) {
        PrintError("'" + path + "' describes no parameters");
        return nullptr;
    }
    if (Verbose()) {
        PrintNote("machine library: " + library->Path());
    }
    return library;
}

std::optional<CommandStart> StartCommand(const GlobalOptions&            global,
                                         const std::vector<std::string>& settingArguments,
                                         const std::string& plotPath, int* exitCode) {
    CommandStart start;
    *exitCode     = kExitFailure;
    start.library = LoadMachine(global);
    if (!start.library) {
        return std::nullopt;
    }
    std::optional<std::vector<host::ParameterSetting>> settings =
        ParseSettings(*start.library, settingArguments);
    if (!settings) {
        *exitCode = kExitBadUsage;
        return std::nullopt;
    }
    start.settings                         = std::move(*settings);
    std::optional<std::string> interpreter = PlotInterpreterFor(plotPath);
    if (!interpreter) {
        return std::nullopt;
    }
    start.interpreter = std::move(*interpreter);
    return start;
}

std::optional<std::string> PlotInterpreterFor(const std::string& plotPath) {
    if (plotPath.empty()) {
        return std::string();
    }
    std::string                      error;
    const std::optional<std::string> found = FindPlotInterpreter(&error);
    if (!found) {
        PrintError(error + "; run without --plot, or install it");
    }
    return found;
}

bool DrawPicture(const std::string& path, const std::function<bool(std::string* error)>& draw) {
    std::string error;
    if (!draw(&error)) {
        PrintError("no picture: " + error);
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

std::optional<std::vector<host::ParameterSetting>>
ParseSettings(const host::MachineLibrary& library, const std::vector<std::string>& arguments) {
    std::vector<host::ParameterSetting> settings;
    if (arguments.empty()) {
        return settings;
    }
    host::MachineSession texts(library);
    if (!texts.Valid()) {
        PrintError("the machine library made no machine");
        return std::nullopt;
    }
    const host::ParameterArguments parser(library.Info()[0], host::TextsOf(texts));
    for (const std::string& argument : arguments) {
        std::string                                 error;
        const std::optional<host::ParameterSetting> setting = parser.Parse(argument, &error);
        if (!setting) {
            PrintError(error);
            return std::nullopt;
        }
        settings.push_back(*setting);
    }
    return settings;
}

namespace {

// A session with the settings staged, for texts of the values that will run.
struct StagedSession {
    StagedSession(const host::MachineLibrary&                library,
                  const std::vector<host::ParameterSetting>& settings)
        : session(library) {
        for (const host::ParameterSetting& setting : settings) {
            session.Set(setting.index, setting.raw);
        }
    }
    host::MachineSession session;
};

} // namespace

void PrintParameters(const host::MachineLibrary&                library,
                     const std::vector<host::ParameterSetting>& settings) {
    StagedSession             staged(library, settings);
    host::MachineSession&     session     = staged.session;
    const MachineDescription& description = session.Description();
    std::printf("parameters:\n");
    for (int i = 0; i < description.parameterCount; ++i) {
        const std::int32_t raw  = session.Get(i);
        const auto         text = session.Text(i, raw);
        std::printf("  %-9s %6d  %s\n", description.parameterList[i]->shortName, raw,
                    text ? text->c_str() : "");
    }
}

std::string SettingsTitle(const host::MachineLibrary&                library,
                          const std::vector<host::ParameterSetting>& settings) {
    StagedSession             staged(library, settings);
    host::MachineSession&     session     = staged.session;
    const MachineDescription& description = session.Description();
    std::string               title;
    for (const char* name : {"F Type", "Treshold", "Ratio", "Knee", "Attack", "Decay", "Gain"}) {
        const int index = host::FindParameter(description, name);
        if (index < 0) {
            continue;
        }
        const auto text = session.Text(index, session.Get(index));
        title += (title.empty() ? "" : ", ") + std::string(name) + " " + text.value_or("?");
    }
    return title;
}

void AddSetOption(CLI::App& command, std::vector<std::string>* settings) {
    command
        .add_option("-s,--set", *settings,
                    "A parameter as NAME=VALUE, as a raw value or in the units of its text "
                    "(Treshold=-20dB, Ratio=4:1, Attack=10ms, \"F Cut=1200Hz\", "
                    "\"F Type=12dB bp\", Bypass=Envelope); repeat for more")
        ->expected(1)
        ->take_all()
        ->type_name("NAME=VALUE");
    AddPresetOption(command, settings);
}

} // namespace trevo::cli
