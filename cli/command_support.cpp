/*
 * Gives the subcommands their common steps: messages, opening the machine, turning NAME=VALUE
 * arguments into raw settings, describing those settings, and checking option values. StartCommand
 * ties the first steps together: it loads the library, parses the settings against it, notes a
 * wide default knee and looks for the plot interpreter, stopping at the first step that fails. A
 * step that fails prints its own reason and returns null or none, so callers only pass the failure
 * on. Texts about settings come from a temporary session with those settings staged, so they show
 * the machine's own values for whatever was not given.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "host/control_table.h"
#include "host/parameter_sentences.h"
#include "host/parameter_units.h"

#include "cli/commands.h"
#include "cli/plotting.h"
#include "cli/verbosity.h"
#include "engine/machine_stage.h"
#include "host/suggestions.h"

namespace trevo::cli {

void PrintError(const std::string& message) {
    // Standard output is buffered and standard error is not: without the flush, a message could
    // appear ahead of lines printed before it when both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "trevo: error: %s\n", message.c_str());
}

void PrintWarning(const std::string& message) {
    // Quiet silences warnings and notes; PrintError has no such test, so the reason for a failure
    // is still printed.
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
        // The hint about --machine is added only when the default place was tried; with a path
        // given, the user knows the option already.
        PrintError(error + (global.machine.empty() ? " (give its place with --machine PATH)" : ""));
        return nullptr;
    }
    // The rest of the file takes Info()[0] and walks parameterList without testing them, so a
    // library without a usable description must be turned away here.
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

std::unique_ptr<host::MachineSession> OpenSession(const host::MachineLibrary& library) {
    auto session = std::make_unique<host::MachineSession>(library);
    // A constructor cannot return a failure, so the session is asked afterwards whether it got a
    // machine.
    if (!session->Valid()) {
        PrintError("the machine library made no machine");
        return nullptr;
    }
    return session;
}

std::optional<OpenedMachine> OpenMachine(const GlobalOptions& global) {
    OpenedMachine opened;
    opened.library = LoadMachine(global);
    if (!opened.library) {
        return std::nullopt;
    }
    opened.session = OpenSession(*opened.library);
    if (!opened.session) {
        return std::nullopt;
    }
    // Returning moves the two pointers, not the objects they own, so the session still belongs to
    // a library at the same address.
    return opened;
}

namespace {

// The machine's default knee is wide (104 dB: compression from 52 dB below the threshold), so a
// threshold or ratio set without a knee compresses far more than those two promise.
void NoteDefaultKnee(const host::MachineLibrary&                library,
                     const std::vector<host::ParameterSetting>& settings) {
    const MachineDescription& description = library.Info()[0];
    const int                 threshold =
        host::FindParameter(description, host::ShortName(host::Parameter::Threshold));
    const int  ratio = host::FindParameter(description, host::ShortName(host::Parameter::Ratio));
    const int  knee  = host::FindParameter(description, host::ShortName(host::Parameter::Knee));
    const auto given = [&](int index) {
        return std::any_of(settings.begin(), settings.end(),
                           [index](const host::ParameterSetting& setting) {
                               // FindParameter gives a negative index for a name the machine
                               // lacks; the test makes such a parameter count as not given.
                               return index >= 0 && setting.index == index;
                           });
    };
    // Speaks up only when a threshold or ratio was set and the knee was left alone: Ratio=4:1 by
    // itself brings the note, Ratio=4:1 with Knee=6dB does not.
    if (knee < 0 || given(knee) || !(given(threshold) || given(ratio))) {
        return;
    }
    host::MachineSession session(library);
    // The note is only advice, so without a machine it is dropped silently and the command goes
    // on.
    if (!session.Valid()) {
        return;
    }
    for (const host::ParameterSetting& setting : settings) {
        session.Set(setting.index, setting.raw);
    }
    const host::RawValues values  = host::StagedValues(session);
    // The knee lies half below and half above the threshold. With a threshold of -20 dBFS and a
    // width of 104.2 dB, compression starts 52.1 dB lower, at -72.1 dBFS.
    const double          widthDb = host::KneeWidthDb(values[host::Parameter::Knee]);
    const double          startDbfs =
        host::ThresholdDbfs(values[host::Parameter::Threshold]) - widthDb / 2.0;
    char text[320];
    // snprintf cuts the text at the buffer's size, so a longer wording may need a larger buffer.
    std::snprintf(text, sizeof text,
                  "Knee is the machine's default, %.1f dB wide: compression starts %.1f dB below "
                  "the threshold, at %.1f dBFS; give the knee with --set Knee=6dB (Knee=0dB for "
                  "a hard knee)",
                  widthDb, widthDb / 2.0, startDbfs);
    PrintNote(text);
}

} // namespace

std::optional<CommandStart> StartCommand(const GlobalOptions&    global,
                                         const SettingArguments& arguments,
                                         const std::string& plotPath, int* exitCode) {
    // The exit code is set to failure at the start and changed to bad usage only when the settings
    // are refused. It still says failure when the start succeeds, so the caller should read it
    // only when none comes back.
    CommandStart start;
    *exitCode     = kExitFailure;
    start.library = LoadMachine(global);
    if (!start.library) {
        return std::nullopt;
    }
    std::optional<std::vector<host::ParameterSetting>> settings =
        ParseSettings(*start.library, arguments.values, arguments.origins);
    if (!settings) {
        *exitCode = kExitBadUsage;
        return std::nullopt;
    }
    start.settings = std::move(*settings);
    // Comes after parsing because it needs the settings as raw values, with the preset's and those
    // of --set together.
    NoteDefaultKnee(*start.library, start.settings);
    // Looked for here, before the command's own work, so that a missing interpreter ends the run
    // at once rather than after the processing.
    std::optional<std::string> interpreter = PlotInterpreterFor(plotPath);
    if (!interpreter) {
        return std::nullopt;
    }
    start.interpreter = std::move(*interpreter);
    return start;
}

// Three results to tell apart: an empty string when no picture was asked for, the interpreter when
// one was found, and none when one was needed but not found. Testing the string alone would mix up
// the first and the last.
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
    // `draw` has to put its reason in `error` when it returns false, as that is all the user gets
    // to see of the failure.
    if (!draw(&error)) {
        PrintError("no picture: " + error);
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

// Works in two passes. The first looks only at the names, to suggest a spelling for a near miss
// and to refuse a parameter given twice with --set; the second hands the whole list to the parser,
// which checks the values and converts them. The first problem found ends the call.
std::optional<std::vector<host::ParameterSetting>>
ParseSettings(const host::MachineLibrary& library, const std::vector<std::string>& arguments,
              const std::vector<std::string>& origins) {
    // No arguments is a success with no settings, and needs no machine to be made.
    if (arguments.empty()) {
        return std::vector<host::ParameterSetting>();
    }
    // The parser takes the machine's texts from this session, which is declared first and so is
    // destroyed after the parser.
    const std::unique_ptr<host::MachineSession> texts = OpenSession(library);
    if (!texts) {
        return std::nullopt;
    }
    const host::ParameterArguments parser(library.Info()[0], host::TextsOf(*texts));
    const MachineDescription&      description = library.Info()[0];
    // Kept in the order of the parameter list, so that a parameter's index also finds its name
    // here. The extra spelling goes at the end, where it shifts none of them.
    std::vector<std::string>       names;
    for (int i = 0; i < description.parameterCount; ++i) {
        names.emplace_back(description.parameterList[i]->shortName);
    }
    names.emplace_back("Threshold"); // the usual spelling of "Treshold", which it finds too
    // The preset's values come first: with 2 origins and 5 arguments, 0 and 1 are the preset's and
    // 2 to 4 came from --set. The minimum keeps the count within the arguments.
    const std::size_t fromPreset = std::min(origins.size(), arguments.size());
    // "my.txt:3: " before a message about a preset's value.
    const auto where = [&](std::size_t i) {
        return i < fromPreset ? origins[i] + ": " : std::string();
    };
    std::vector<std::string> given(names.size()); // the --set argument of each parameter
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const std::size_t  equals   = argument.find('=');
        if (equals == std::string::npos) {
            continue; // the parser says what is wrong with it
        }
        const std::string name  = argument.substr(0, equals);
        const int         index = parser.FindParameter(name);
        // A near miss gets a suggestion; anything else the parser's own message below.
        const std::string suggestion = index < 0 ? host::DidYouMean(name, names) : std::string();
        if (!suggestion.empty()) {
            PrintError(where(i) + "unknown parameter '" + name + "'" + suggestion +
                       " The parameters are: " + parser.Names());
            return std::nullopt;
        }
        // Values from a preset are not recorded, so a --set may change one of them without being
        // taken for a repeat. A name that is unknown and resembles nothing goes on to the parser.
        if (index < 0 || i < fromPreset) {
            continue;
        }
        std::string& earlier = given[static_cast<std::size_t>(index)];
        // A recorded argument contains at least its '=', so an empty string can only mean "not
        // given yet". The comparison is by index, so Treshold=-20 and Threshold=-10 count as the
        // same parameter given twice.
        if (!earlier.empty()) {
            PrintError(names[static_cast<std::size_t>(index)] + " is given twice: --set '" +
                       earlier + "' and --set '" + argument + "'; give each parameter once");
            return std::nullopt;
        }
        earlier = argument;
    }
    std::string                                        error;
    std::vector<std::string>                           notes;
    std::optional<std::vector<host::ParameterSetting>> settings =
        parser.ParseAll(arguments, &error, &notes);
    if (!settings) {
        // The first argument the parser refuses, for the file and line of a preset's value.
        std::size_t culprit = 0;
        std::string ignored;
        // Parses ever longer beginnings of the list until one fails; its last argument is the
        // culprit. With the second of three wrong, the first alone parses, the first two do not,
        // and the loop stops at index 1. The full list is not tried again, as it is known to fail.
        // The messages go to `ignored` so that `error` keeps the one to print.
        while (culprit + 1 < arguments.size() &&
               parser.ParseAll({arguments.begin(), arguments.begin() + culprit + 1}, &ignored)) {
            ++culprit;
        }
        PrintError(where(culprit) + error);
        return std::nullopt;
    }
    // Printed only once every argument has been accepted, so a refused command line shows its
    // error without notes around it.
    for (const std::string& note : notes) {
        PrintNote(note);
    }
    return settings;
}

namespace {

// `text` padded with spaces to `width` characters, on the left when `right`.
std::string Padded(const std::string& text, std::size_t width, bool right = false) {
    // The sizes are unsigned, so subtracting without the test would wrap to a huge count for a
    // text wider than the column. Such a text is neither cut nor padded.
    const std::string fill(text.size() < width ? width - text.size() : 0, ' ');
    return right ? fill + text : text + fill;
}

// `format` must hold exactly one conversion for a double; the result is cut at 63 characters.
std::string Figure(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A session with the settings staged, for texts of the values that will run.
struct StagedSession {
    StagedSession(const host::MachineLibrary&                library,
                  const std::vector<host::ParameterSetting>& settings)
        : session(library) {
        // Parameters that `settings` leaves out keep the value the new machine started with, so
        // reading the session back gives a value for each parameter, not just for those given.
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
    const host::ParameterMap  map(description);
    const host::RawValues     values = host::StagedValues(session);
    std::printf("parameters:\n");
    for (int i = 0; i < description.parameterCount; ++i) {
        const std::int32_t                   raw   = session.Get(i);
        const std::string                    text  = session.Text(i, raw).value_or("");
        // None for a parameter the program does not know: its line then shows just the raw value
        // and the machine's text.
        const std::optional<host::Parameter> known = map.At(i);
        // Beside the machine's own text, what the sound does where the text does not say it.
        const std::string sound =
            known && !host::TextSaysIt(*known) ? host::WhatTheSoundDoes(*known, values) : "";
        // Name, raw value and text stand in columns, the text starting after 2 + 9 + 1 + 6 + 2 =
        // 20 characters. The text is padded only when something follows it, so lines do not end in
        // filling spaces.
        const std::string line = "  " + Padded(description.parameterList[i]->shortName, 9) + " " +
                                 Padded(std::to_string(raw), 6, true) + "  " +
                                 (sound.empty() ? text : Padded(text, 11) + "  " + sound);
        std::printf("%s\n", line.c_str());
    }
}

std::string SettingsTitle(const host::MachineLibrary&                library,
                          const std::vector<host::ParameterSetting>& settings) {
    StagedSession             staged(library, settings);
    host::MachineSession&     session     = staged.session;
    const MachineDescription& description = session.Description();
    const host::RawValues     values      = host::StagedValues(session);
    const auto                text        = [&](host::Parameter parameter) {
        const int index = host::FindParameter(description, host::ShortName(parameter));
        // A question mark stands in for a parameter the machine lacks or a value it has no text
        // for, so the title can still be made.
        return index < 0 ? std::string("?") : session.Text(index, session.Get(index)).value_or("?");
    };
    // The side-chain filter on a line of its own, then the gain computer and the ballistics:
    // two lines that fit a picture's width.
    const host::FilterShape shape  = host::ShapeOf(values[host::Parameter::FilterType]);
    const std::int32_t      cutoff = values[host::Parameter::FilterCutoff];
    const std::int32_t      q      = values[host::Parameter::FilterQ];
    std::string             filter = "F Type " + text(host::Parameter::FilterType);
    // A filter that passes everything through has no cutoff or Q worth showing, so its line ends
    // after the type.
    if (shape != host::FilterShape::Passthrough) {
        filter += Figure(", F Cut %.0f Hz", host::CutoffHz(cutoff));
        // The same raw value is read as a Q for some shapes and as a bandwidth in octaves for the
        // others. Both conversions need the cutoff as well.
        filter += host::TakesQ(shape) ? Figure(", F Q %.2f", host::FilterQ(cutoff, q))
                                      : Figure(", F Q %.2f oct", host::BandwidthOctaves(cutoff, q));
    }
    const std::int32_t knee = values[host::Parameter::Knee];
    // Threshold and knee are worked out in dB here, while the other values use the machine's own
    // text. A raw knee of 0 is called "hard" instead of "0.0 dB wide".
    const std::string  gain =
        Figure("Treshold %.1f dBFS", host::ThresholdDbfs(values[host::Parameter::Threshold])) +
        ", Ratio " + text(host::Parameter::Ratio) + ", Knee " +
        (knee == 0 ? std::string("hard") : Figure("%.1f dB wide", host::KneeWidthDb(knee))) +
        ", Attack " + text(host::Parameter::Attack) + ", Decay " + text(host::Parameter::Decay) +
        " (to 95 %), Gain " + text(host::Parameter::Gain);
    return filter + "\n" + gain;
}

// CLI11 takes an empty string from a validator as acceptance and anything else as the message to
// show; the same holds for CountValidator.
CLI::Validator MillisecondsValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const char*  begin  = text.c_str();
            char*        end    = nullptr;
            const double number = std::strtod(begin, &end);
            // strtod stops at the first character it cannot use, so the end must be the end of the
            // text: "500" passes, "500ms" and "abc" do not.
            if (text.empty() || end == begin || *end != '\0') {
                return "'" + text + "' is not a number (give milliseconds, e.g. 500)";
            }
            // strtod also reads "inf" and "nan", and turns 1e999 into infinity. This has to be
            // tested apart, since a NaN is not below zero and would pass the next check.
            if (!std::isfinite(number)) {
                return "'" + text + "' is not a finite number of milliseconds";
            }
            if (number < 0.0) {
                return "'" + text + "' is negative; give 0 or more milliseconds";
            }
            return std::string();
        },
        "MS");
}

CLI::Validator CountValidator(const std::string& what) {
    // `what` is captured by value, because the validator is used long after this call has
    // returned.
    return CLI::Validator(
        [what](std::string& text) -> std::string {
            const char* begin = text.c_str();
            char*       end   = nullptr;
            // strtol sets errno when a number overflows but does not clear it on success, so a
            // value left from an earlier call would refuse a good number.
            errno             = 0;
            const long count  = std::strtol(begin, &end, 10);
            // Refuses "0", "2.5" and "4x" alike. The upper limit matters where long is wider than
            // int: a larger count would not fit the int it is meant for.
            if (text.empty() || end == begin || *end != '\0' || errno != 0 || count < 1 ||
                count > std::numeric_limits<int>::max()) {
                return "'" + text + "' is not a number of " + what +
                       "; give a whole number, 1 or more";
            }
            return std::string();
        },
        "N");
}

void AddSetOption(CLI::App& command, SettingArguments* arguments) {
    // CLI11 keeps a reference to the vector and fills it while parsing, so `arguments` must live
    // at least until then. Each --set takes one value and repeated ones are all kept, in the order
    // given.
    command
        .add_option("-s,--set", arguments->values,
                    "A parameter as NAME=VALUE, a plain number in its unit (" +
                        host::PlainNumberUnits() +
                        "), or with a unit (Treshold=-20dB, Ratio=4:1, Attack=0.01s, "
                        "\"F Cut=1.2kHz\", \"F Q=2oct\" a bandwidth for band-pass and notch); "
                        "labels as the machine shows them (\"F Type=12dB bp\", Bypass=Envelope); "
                        "raw:N for the machine's raw value N; repeat for more")
        ->expected(1)
        ->take_all()
        ->allow_extra_args(false) // one value each, so "--" after one still ends the options
        ->type_name("NAME=VALUE");
    AddPresetOption(command, arguments);
}

} // namespace trevo::cli
