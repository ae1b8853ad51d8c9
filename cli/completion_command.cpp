// trevo completion: the bash completion script, made from the program's own commands and
// options, the control table's names and labels and the preset names, so it cannot drift from
// them.
#include <algorithm>
#include <cstdio>

#include "audio/audio_file.h"
#include "audio/output_format.h"
#include "audio/stream_endpoints.h"
#include "cli/commands.h"
#include "cli/presets.h"
#include "cli/transfer_curve.h"
#include "host/control_table.h"

namespace trevo::cli {

namespace {

// "F Type" as one shell word: the parameter syntax ignores spaces, '-' and '_' in names and
// labels alike.
std::string Word(std::string text) {
    // compgen -W splits its list at spaces, so "F Type=" left as it is would be offered as two
    // words, "F" and "Type=".
    std::replace(text.begin(), text.end(), ' ', '-');
    return text;
}

// No separator goes before the first word, and an empty list gives an empty text. With " | " the
// result is a bash case pattern: "process | info".
std::string Joined(const std::vector<std::string>& words, const char* separator) {
    std::string joined;
    for (const std::string& word : words) {
        joined += (joined.empty() ? "" : separator) + word;
    }
    return joined;
}

// Every control's NAME= (and its other name), and NAME=LABEL for each choice of a choice
// control, from the control table.
std::vector<std::string> ParameterWords() {
    std::vector<std::string> words;
    for (const host::ControlRow& row : host::ControlRows()) {
        const std::string name = Word(row.machineName) + "=";
        words.push_back(name);
        // The other name is offered only up to its '='; the choices below are listed under the
        // machine's name alone.
        if (row.cliAlias != nullptr) {
            words.push_back(Word(row.cliAlias) + "=");
        }
        for (int i = 0; i < row.choiceCount; ++i) {
            // A label "12dB bp" of "F Type" becomes the single word F-Type=12dB-bp.
            words.push_back(name + Word(row.choices[static_cast<std::size_t>(i)].machineLabel));
        }
    }
    return words;
}

struct OptionWords {
    std::vector<std::string> all;       // every option name of the command
    std::vector<std::string> fileValue; // options whose value is a file or folder
};

OptionWords OptionsOf(const CLI::App& command) {
    OptionWords words;
    for (const CLI::Option* option : command.get_options()) {
        // Options without a dashed name are positional arguments, which have no name to complete.
        if (!option->nonpositional()) {
            continue;
        }
        std::vector<std::string> names;
        // CLI11 stores the names without their dashes, so they are put back here: one for short
        // names, two for long ones.
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        words.all.insert(words.all.end(), names.begin(), names.end());
        const std::string type = option->get_type_name();
        // A maximum of 0 expected values means a flag, which is followed by no file. The type name
        // is searched rather than compared, because CLI11 appends the descriptions of validators
        // to it.
        if (option->get_expected_max() > 0 &&
            (type.find("PATH") != std::string::npos || type.find("FILE") != std::string::npos ||
             type.find("DIR") != std::string::npos)) {
            words.fileValue.insert(words.fileValue.end(), names.begin(), names.end());
        }
    }
    return words;
}

// The words between @ signs are placeholders that Run fills in; the rest is printed as it stands.
// Bash takes the first arm of a case that matches, so the options with an arm of their own must
// stay above the generated lists, which may name them too. `-n =:` keeps NAME=LABEL together as
// one word. When a single match ends in '=', nospace leaves the cursor right behind it for the
// value. The bash-completion helpers are used if loaded, with plain bash as the fallback.
const char* const kScript = R"(# bash completion for trevo; made by 'trevo completion'.
_trevo_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
    else
        COMPREPLY+=($(compgen -f -- "$cur"))
    fi
}

_trevo()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n =: || return
    else
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    fi
    COMPREPLY=()
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        @COMMAND_PATTERN@)
            command=${words[i]}
            break
            ;;
        esac
    done
    case $prev in
    -s | --set)
        COMPREPLY=($(compgen -W "@PARAMETERS@" -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
        ;;
    --signal)
        COMPREPLY=($(compgen -W "@SIGNALS@" -- "$cur"))
        return
        ;;
    --preset)
        _trevo_files
        COMPREPLY+=($(compgen -W "@PRESETS@" -- "$cur"))
        return
        ;;
    --format)
        COMPREPLY=($(compgen -W "@FORMATS@" -- "$cur"))
        return
        ;;
    --ext)
        COMPREPLY=($(compgen -W "@TYPES@" -- "$cur"))
        return
        ;;
    -t | --type)
        COMPREPLY=($(compgen -W "@STREAM_TYPES@" -- "$cur"))
        return
        ;;
    --input-type)
        COMPREPLY=($(compgen -W "raw @TYPES@" -- "$cur"))
        return
        ;;
    --input-format)
        COMPREPLY=($(compgen -W "u8 @FORMATS@" -- "$cur"))
        return
        ;;
    @FILE_OPTIONS@)
        _trevo_files
        return
        ;;
    @VALUE_OPTIONS@)
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        case $command in
@COMMAND_OPTIONS@        *) COMPREPLY=($(compgen -W "@GLOBAL_OPTIONS@" -- "$cur")) ;;
        esac
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "@COMMANDS@" -- "$cur"))
    else
        _trevo_files
    fi
}
complete -F _trevo trevo
)";

// Replaces the first occurrence only, so a placeholder needs one call for each place it stands in;
// one that is not found changes nothing.
void Replace(std::string& text, const std::string& placeholder, const std::string& value) {
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) {
        text.replace(at, placeholder.size(), value);
    }
}

int Run(const CLI::App& app) {
    std::vector<std::string> presets;
    for (const Preset& preset : BuiltInPresets()) {
        presets.push_back(preset.name);
    }
    std::vector<std::string> formats;
    const std::string        choices = audio::SampleFormatChoices(); // "pcm8, pcm16, ..."
    // Splits at ", ". For "pcm8, pcm16" the first comma is at 4, giving "pcm8", and `at` moves to
    // 6; no further comma is found, so the minimum makes the end 11, giving "pcm16", and `at`
    // becomes 13, which ends the loop.
    for (std::size_t at = 0; at < choices.size();) {
        const std::size_t comma = std::min(choices.find(", ", at), choices.size());
        formats.push_back(choices.substr(at, comma - at));
        at = comma + 2;
    }

    const OptionWords        global_ = OptionsOf(app);
    std::vector<std::string> commands;
    std::vector<std::string> fileOptions  = global_.fileValue;
    // The loop below collects long names only, so the short -j has to come from here. Starting
    // with two names also means the list is never empty, which would leave the script an arm
    // without a pattern.
    std::vector<std::string> valueOptions = {"-j", "--jobs"};
    std::string              commandOptions;
    // The empty filter asks CLI11 for every subcommand; without an argument the call returns only
    // those used on this command line, here just `completion`.
    for (const CLI::App* command : app.get_subcommands({})) {
        commands.push_back(command->get_name());
        OptionWords words = OptionsOf(*command);
        // The program's own options are offered after a command as well. A name that both have,
        // such as a help option, would appear twice; sorting first puts equal names side by side,
        // as std::unique drops only neighbours.
        words.all.insert(words.all.end(), global_.all.begin(), global_.all.end());
        std::sort(words.all.begin(), words.all.end());
        words.all.erase(std::unique(words.all.begin(), words.all.end()), words.all.end());
        // One whole arm of the script's case for each command. The line break at the end matters:
        // the placeholder stands at the start of the line that holds the default arm, which
        // follows directly.
        commandOptions += "        " + command->get_name() + ") COMPREPLY=($(compgen -W \"" +
                          Joined(words.all, " ") + "\" -- \"$cur\")) ;;\n";
        fileOptions.insert(fileOptions.end(), words.fileValue.begin(), words.fileValue.end());
        for (const CLI::Option* option : command->get_options()) {
            const std::string type = option->get_type_name();
            if (option->nonpositional() && option->get_expected_max() > 0 &&
                (type == "MS" || type == "DBFS" || type == "DB" || type == "N")) {
                for (const std::string& name : option->get_lnames()) {
                    valueOptions.push_back("--" + name);
                }
            }
        }
    }
    // Several commands may share an option such as an output file; its name is kept once in the
    // pattern.
    std::sort(fileOptions.begin(), fileOptions.end());
    fileOptions.erase(std::unique(fileOptions.begin(), fileOptions.end()), fileOptions.end());
    std::sort(valueOptions.begin(), valueOptions.end());
    valueOptions.erase(std::unique(valueOptions.begin(), valueOptions.end()), valueOptions.end());

    std::string script = kScript;
    Replace(script, "@COMMAND_PATTERN@", Joined(commands, " | "));
    Replace(script, "@PARAMETERS@", Joined(ParameterWords(), " "));
    Replace(script, "@PRESETS@", Joined(presets, " "));
    Replace(script, "@SIGNALS@", std::string(kSteadySignal) + " " + kSineSignal);
    Replace(script, "@FORMATS@", Joined(formats, " "));
    Replace(script, "@TYPES@", Joined(audio::OutputTypes(), " "));
    // Not a repeat by mistake: the list of types stands in two arms, --ext and --input-type, and
    // each call fills one. The formats are filled in twice for the same reason.
    Replace(script, "@TYPES@", Joined(audio::OutputTypes(), " "));
    Replace(script, "@STREAM_TYPES@", Joined(audio::StreamTypeNames(), " "));
    Replace(script, "@FORMATS@", Joined(formats, " "));
    Replace(script, "@FILE_OPTIONS@", Joined(fileOptions, " | "));
    Replace(script, "@VALUE_OPTIONS@", Joined(valueOptions, " | "));
    Replace(script, "@COMMAND_OPTIONS@", commandOptions);
    Replace(script, "@GLOBAL_OPTIONS@", Joined(global_.all, " "));
    Replace(script, "@COMMANDS@", Joined(commands, " "));
    std::fputs(script.c_str(), stdout);
    return kExitSuccess;
}

} // namespace

// The script needs no machine: its words come from the program and the control table.
Command AddCompletionCommand(CLI::App& app, const GlobalOptions& /*global*/) {
    CLI::App* command = app.add_subcommand(
        "completion", "Print the bash completion script (installed with trevo; or load it with "
                      "'source <(trevo completion)')");
    command->footer("Examples:\n"
                    "  source <(trevo completion)          # in this shell\n"
                    "  trevo completion > ~/.local/share/bash-completion/completions/trevo");
    // Holds a reference and walks the commands only when run, so those added after this one are
    // included. `app` must outlive the returned function.
    return [&app] { return Run(app); };
}

} // namespace trevo::cli
