// The subcommands of `trevo` and what they share.
#ifndef TREVO_CLI_COMMANDS_H
#define TREVO_CLI_COMMANDS_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/machine_library.h"
#include "host/machine_session.h"
#include "host/parameter_arguments.h"

namespace trevo::cli {

constexpr int kExitSuccess  = 0;
constexpr int kExitFailure  = 1; // the run failed: unreadable input, unwritable output, ...
constexpr int kExitBadUsage = 2; // the command line is wrong

struct GlobalOptions {
    std::string machine; // --machine PATH; empty looks where DefaultMachinePath says
};

// Each adds its subcommand to `app` and returns what runs it once the line is parsed.
using Command = std::function<int()>;
Command AddProcessCommand(CLI::App& app, const GlobalOptions& global);
Command AddInfoCommand(CLI::App& app, const GlobalOptions& global);
Command AddCurveCommand(CLI::App& app, const GlobalOptions& global);
Command AddDemoCommand(CLI::App& app, const GlobalOptions& global);
Command AddPresetsCommand(CLI::App& app, const GlobalOptions& global);
// Walks `app` when it runs, for every command and option.
Command AddCompletionCommand(CLI::App& app, const GlobalOptions& global);

// Messages on standard error: "trevo: error: ...", "trevo: warning: ...", "trevo: note: ...".
void PrintError(const std::string& message);
void PrintWarning(const std::string& message);
void PrintNote(const std::string& message);

// The machine library from --machine or the default place; null after printing why.
std::unique_ptr<host::MachineLibrary> LoadMachine(const GlobalOptions& global);

// One machine of `library`, for its description and its texts; null after printing why.
std::unique_ptr<host::MachineSession> OpenSession(const host::MachineLibrary& library);

// What `info`, `presets` and `completion` begin with: the machine library and one machine of it.
struct OpenedMachine {
    std::unique_ptr<host::MachineLibrary> library;
    std::unique_ptr<host::MachineSession> session; // declared last: destroyed before its library
};
// None after printing why.
std::optional<OpenedMachine> OpenMachine(const GlobalOptions& global);

// The NAME=VALUE arguments of a command: a preset's first, then those of --set.
struct SettingArguments {
    std::vector<std::string> values;
    // Where each of the preset's values came from ("my.txt:3", "preset drum-punch"): the first
    // origins.size() values; the rest were given with --set.
    std::vector<std::string> origins;
};

// Every NAME=VALUE argument as a raw value, with a note for each plain integer whose raw
// value is not its unit; none after printing the first problem, with the file and line of a
// preset's value. Those given with --set must each name a parameter of their own (they may
// change a preset's values before them).
std::optional<std::vector<host::ParameterSetting>>
ParseSettings(const host::MachineLibrary& library, const std::vector<std::string>& arguments,
              const std::vector<std::string>& origins = {});

// The ten parameters as they will run on standard output: raw value, the machine's text and,
// where the text does not say it, what the sound does.
void PrintParameters(const host::MachineLibrary&                library,
                     const std::vector<host::ParameterSetting>& settings);

// A short description of the settings for a picture's title, in two lines: the side-chain
// filter, then the rest, e.g. "F Type 12dB hp, F Cut 31 Hz, F Q 0.38" and "Treshold -20.0 dBFS,
// Ratio 4.00:1, Knee 104.2 dB wide, Attack 10.0 ms, Decay 200.0 ms (to 95 %), Gain 0 dB".
std::string SettingsTitle(const host::MachineLibrary&                library,
                          const std::vector<host::ParameterSetting>& settings);

// What `process` and `curve` begin with: the machine library, the --set values as raw
// values, and the interpreter for --plot (empty without a picture).
struct CommandStart {
    std::unique_ptr<host::MachineLibrary> library;
    std::vector<host::ParameterSetting>   settings;
    std::string                           interpreter;
};
// None after printing the first problem, with the exit code it calls for in `exitCode`.
std::optional<CommandStart> StartCommand(const GlobalOptions&    global,
                                         const SettingArguments& arguments,
                                         const std::string& plotPath, int* exitCode);

// The interpreter that draws the picture of --plot FILE: empty when `plotPath` is empty (no
// picture asked for); none after printing why it cannot be had.
std::optional<std::string> PlotInterpreterFor(const std::string& plotPath);

// Draws the picture at `path` with `draw` and says so; false after printing why it failed.
bool DrawPicture(const std::string& path, const std::function<bool(std::string* error)>& draw);

// Checks an option's value is a finite number of milliseconds, 0 or more, and says which
// of these it is not.
CLI::Validator MillisecondsValidator();

// Checks an option's value is a whole number of `what` ("files at once"), 1 or more.
CLI::Validator CountValidator(const std::string& what);

// The --set option, the same on every subcommand that takes it.
void AddSetOption(CLI::App& command, SettingArguments* arguments);
// --preset NAME|FILE, whose settings go before those of --set; AddSetOption adds it.
void AddPresetOption(CLI::App& command, SettingArguments* arguments);

// A wrong command line found once its options were read: printed as it is, one line.
class CommandLineError : public CLI::ParseError {
public:
    explicit CommandLineError(const std::string& message)
        : CLI::ParseError("CommandLineError", message, CLI::ExitCodes::ValidationError) {}
};

} // namespace trevo::cli

#endif
