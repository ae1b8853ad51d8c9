// trevo: the command-line host of the "nv trevo" compressor.
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "audio/standard_output.h"
#include "cli/build_id.h"
#include "cli/commands.h"
#include "cli/verbosity.h"
#include "host/suggestions.h"

namespace {

// The tool's version and the machine library's: where it is, what it calls itself and which
// build it is (the library's contract carries no version number).
std::string VersionText(const trevo::cli::GlobalOptions& global) {
    std::string       text = "trevo " TREVO_VERSION "\n";
    const std::string path =
        global.machine.empty() ? trevo::host::DefaultMachinePath() : global.machine;
    std::string                                        error;
    const std::unique_ptr<trevo::host::MachineLibrary> library =
        trevo::host::MachineLibrary::Open(path, &error);
    if (!library) {
        return text + "machine library: none loaded (" + error + ")";
    }
    const MachineDescription* description = library->Info();
    text += "machine library: " + path + "\n";
    if (description != nullptr && description->fullName != nullptr) {
        text += "  " + std::string(description->fullName) +
                (description->author != nullptr ? " by " + std::string(description->author) : "") +
                "\n";
    }
    const std::string buildId = trevo::cli::BuildIdOfModuleAt(description);
    text += "  build id " + (buildId.empty() ? std::string("(none)") : buildId);
    return text;
}

// The line when no command was given: "did you mean" for a misspelt command, the process
// command for what looks like files, else (for `required`) the list of commands; false when
// none of these fits.
bool PrintMissingCommand(const CLI::App& app, bool required) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        names.push_back(command->get_name());
    }
    std::vector<std::string> words;
    for (const std::string& word : app.remaining()) {
        if (!word.empty() && word[0] != '-') {
            words.push_back(word);
        }
    }
    if (words.empty()) {
        if (!required) {
            return false;
        }
        std::string list;
        for (const std::string& name : names) {
            list += (list.empty() ? "" : ", ") + name;
        }
        trevo::cli::PrintError("give a command: " + list + " ('trevo --help' says what each does)");
        return true;
    }
    const std::string nearest = trevo::host::Nearest(words.front(), names);
    if (!nearest.empty()) {
        trevo::cli::PrintError("unknown command '" + words.front() + "'; did you mean '" + nearest +
                               "'? ('trevo --help' lists the commands)");
        return true;
    }
    std::string files;
    for (const std::string& word : words) {
        files += " " + word;
    }
    trevo::cli::PrintError("'" + words.front() + "' is not a command; to process a file: trevo " +
                           "process" + files + " ('trevo --help' lists the commands)");
    return true;
}

// "did you mean" for a misspelt long option of the chosen command; false when there is none.
bool SuggestOption(const CLI::App& app, const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
    }
    for (const std::string& word : app.remaining(true)) {
        if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
            continue;
        }
        const std::string given   = word.substr(0, word.find('='));
        const std::string nearest = trevo::host::Nearest(given, names);
        if (!nearest.empty()) {
            trevo::cli::PrintError("unknown option '" + given + "'; did you mean '" + nearest +
                                   "'? ('trevo " + command.get_name() + " --help' lists them)");
            return true;
        }
        return false;
    }
    return false;
}

// The command a line names: its first word that is neither an option nor the value of
// --machine, the one option before the command that takes a value. Empty when there is none.
std::string NamedCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--machine") {
            ++i;
        } else if (word.empty() || word[0] != '-') {
            return word;
        }
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    using namespace trevo::cli;

    CLI::App app{"trevo: runs the \"nv trevo\" side-chain compressor over audio files through "
                 "its host driver, as a host application would, and shows what it did."};
    app.name("trevo");
    app.require_subcommand(1, 1);
    app.fallthrough();
    app.footer(
        "Examples:\n"
        "  trevo demo                       # the built-in example into ./trevo-demo\n"
        "  trevo process in.wav out.wav --set Treshold=-20dB --set Ratio=4:1 --set Knee=6dB\n"
        "  trevo info                       # the ten parameters and their ranges\n"
        "  trevo curve --set Ratio=4:1 --set Knee=6dB --plot curve.png\n"
        "  trevo presets                    # named settings to start from\n"
        "Run 'trevo COMMAND --help' for the options of each command.\n"
        "Exit status: 0 done, 1 the run failed, 2 the command line is wrong.");

    GlobalOptions global;
    app.add_option("--machine", global.machine,
                   "The machine library to load (default: this build's, or lib/trevo/\"nv "
                   "trevo.so\" beside the program, or $TREVO_MACHINE)")
        ->type_name("PATH")
        ->trigger_on_parse(); // so that --version after it reports that library
    app.set_version_flag(
        "--version", [&global] { return VersionText(global); },
        "Print the versions of trevo and of the machine library, and exit");
    bool quiet   = false;
    bool verbose = false;
    app.add_flag("-q,--quiet", quiet, "Print only errors");
    app.add_flag("-v,--verbose", verbose,
                 "Also print the details of a run: the machine library, the formats, the "
                 "resampler");

    // In the order of the help's list; each runs when the line names it. A line that names a
    // command sets up that command's options alone (forming every command's options and texts
    // was a third of a short run's own work before its file); the help's list, the guess at a
    // misspelt command and the completion scripts take them all.
    using CommandAdder = Command (*)(CLI::App&, const GlobalOptions&);
    const std::pair<const char*, CommandAdder> adders[] = {
        {"process", AddProcessCommand}, {"info", AddInfoCommand},
        {"curve", AddCurveCommand},     {"demo", AddDemoCommand},
        {"presets", AddPresetsCommand}, {"completion", AddCompletionCommand},
    };
    const std::string named = NamedCommand(argc, argv);
    bool              alone = false;
    for (const auto& [name, add] : adders) {
        alone = alone || (named == name && named != "completion");
    }
    std::vector<std::pair<std::string, Command>> commands;
    for (const auto& [name, add] : adders) {
        if (!alone || named == name) {
            commands.emplace_back(name, add(app, global));
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CommandLineError& error) {
        PrintError(error.what());
        return kExitBadUsage;
    } catch (const CLI::ParseError& error) {
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        if (chosen.empty()) {
            if (!PrintMissingCommand(app,
                                     dynamic_cast<const CLI::RequiredError*>(&error) != nullptr)) {
                PrintError(std::string(error.what()) + " ('trevo --help' lists the options)");
            }
        } else if (!SuggestOption(app, *chosen.front())) {
            PrintError(std::string(error.what()) + " ('trevo " + chosen.front()->get_name() +
                       " --help' lists the options)");
        }
        return kExitBadUsage;
    }
    SetVerbosity(quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal);
    if (quiet) {
        trevo::audio::SilenceStandardOutput();
    }
    for (CLI::App* chosen : app.get_subcommands()) {
        for (const auto& [name, run] : commands) {
            if (chosen->get_name() == name) {
                return run();
            }
        }
    }
    return kExitBadUsage;
}
