// trevo process IN OUT: one file through the machine.
#include <sndfile.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "audio/output_format.h"
#include "audio/path_names.h"
#include "audio/standard_output.h"
#include "cli/batch_process.h"
#include "cli/build_id.h"
#include "cli/commands.h"
#include "cli/json_summary.h"
#include "cli/level_summary.h"
#include "cli/path_checks.h"
#include "cli/plotting.h"
#include "cli/presets.h"
#include "cli/progress_bar.h"
#include "cli/verbosity.h"
#include "engine/soxr_library.h"
#include "file_processing/file_processor.h"
#include "file_processing/interruption.h"
#include "host/control_table.h"

namespace trevo::cli {

namespace {

// The command line as parsed, before any of it is acted on. An empty text means the option was not
// given, which the checks in RunOne and RunBatch rely on. `files` holds the bare arguments; Run
// copies them into `input` and `output` when there is one file to process.
struct ProcessOptions {
    std::string              input;
    std::string              output;
    SettingArguments         settings;
    std::string              format;
    bool                     nativeRate = false; // --native-rate: the as-is mode
    // Kept as a name, not a mode, because the option's validator compares names; ChosenRateMode
    // turns it back into a mode.
    std::string              rateMode   = engine::RateModeName(engine::RateMode::Exact);
    double                   prerollMs  = 0.0;
    bool                     hostStart  = false;
    std::string              plot;
    std::string              json; // --json FILE, or "-" for standard output
    bool                     noProgress = false;
    bool                     force      = false;
    bool                     noTags     = false;
    bool                     noClobber  = false;
    std::vector<std::string> files;     // IN OUT, or the inputs with --output-dir
    std::string              outputDir; // -o DIR: many files
    std::string              suffix;
    std::string              ext;
    int                      jobs = 0; // 0: one per processor
    std::string              type;     // -t: OUT's type when it is a stream
    audio::StreamInput       streamInput;
    std::string              key;    // --key FILE: the detector's signal
    std::string              keyDir; // --key-dir DIR: each IN's key under its name
    std::string              link;
    std::string              lookahead;
    std::string              mix;
};

// Link, Lookahead and Mix among the NAME=VALUE arguments (a preset's or --set's) taken out
// into `sideChain`, then the shorthand options over them; false after printing a wrong one.
bool TakeSideChainSettings(ProcessOptions& options, engine::SideChainOptions* sideChain) {
    // The machine's parser is given what is left here, so the detector's own settings have to be
    // out of the list first. The list is rebuilt in order, since a later value of a parameter wins
    // over an earlier one.
    SettingArguments& arguments = options.settings;
    SettingArguments  machine;
    for (std::size_t i = 0; i < arguments.values.size(); ++i) {
        const std::string& text   = arguments.values[i];
        const std::size_t  equals = text.find('=');
        std::string        error;
        // Preset values stand first in the list and each has an origin, while --set values have
        // none. With two origins and three values, indices 0 and 1 are the preset's and 2 is from
        // --set.
        const bool         preset = i < arguments.origins.size();
        // The text is split at the first '=': "Link=mid-side" gives "Link" and "mid-side". A false
        // result leaves the text for the machine; true with an empty error means it was taken, and
        // true with an error means the name fits but the value is wrong, which ends the run.
        if (equals != std::string::npos &&
            engine::SetSideChainOption(text.substr(0, equals), text.substr(equals + 1), sideChain,
                                       &error)) {
            if (!error.empty()) {
                PrintError((preset ? arguments.origins[i] + ": " : std::string()) + error);
                return false;
            }
            continue;
        }
        // Text without '=' comes here too, so that the machine's parser is the one to judge it.
        // Values and origins are added together, so origins still covers exactly the leading
        // preset values after some have been taken out.
        machine.values.push_back(text);
        if (preset) {
            machine.origins.push_back(arguments.origins[i]);
        }
    }
    arguments                                                     = machine;
    // These run after the loop, so --mix 50 wins over a Mix from a preset or from --set. They
    // share the same setter, and with it the same rules for values.
    const std::pair<const char*, const std::string*> shorthands[] = {
        {"Link", &options.link}, {"Lookahead", &options.lookahead}, {"Mix", &options.mix}};
    for (const auto& [name, value] : shorthands) {
        std::string error;
        if (!value->empty() && engine::SetSideChainOption(name, *value, sideChain, &error) &&
            !error.empty()) {
            PrintError(error);
            return false;
        }
    }
    return true;
}

// A built-in preset among the arguments' origins that needs a key, or null.
const Preset* PresetNeedingKey(const SettingArguments& arguments) {
    for (const std::string& origin : arguments.origins) {
        // Origins of built-in presets read "preset drum-punch"; the seven characters of the prefix
        // are cut off to get the name. A file's origin, such as "my.txt:3", normally fails the
        // prefix test, and one that passes it is still looked up by name before it counts.
        const std::string prefix = "preset ";
        if (origin.rfind(prefix, 0) == 0) {
            const Preset* preset = FindPreset(origin.substr(prefix.size()));
            if (preset != nullptr && preset->needsKey) {
                return preset;
            }
        }
    }
    return nullptr;
}

// The side-chain options as a line of the run's report.
void PrintSideChain(const std::string& key, const engine::SideChainOptions& sideChain) {
    char text[300];
    // The joined key text is a temporary that lives until the call ends, so its c_str() must not
    // be kept past this statement. snprintf cuts a line too long for the buffer. Mix is held as a
    // fraction: 0.5 is shown as 50.0 %.
    std::snprintf(text, sizeof text, "detector: %s; Link %s, Lookahead %.2f ms, Mix %.1f %%",
                  key.empty() ? "the input itself" : ("the key " + key).c_str(),
                  engine::LinkName(sideChain.link), sideChain.lookaheadMs, sideChain.mix * 100.0);
    std::printf("%s\n", text);
}

// Gives the sample format, channels and rate in that order, ending for example in ", stereo, 44100
// Hz". One and two channels get words, other counts a number.
std::string Describe(const audio::AudioLayout& layout) {
    return audio::SampleFormatName(layout.format) + ", " +
           (layout.channels == 1   ? std::string("mono")
            : layout.channels == 2 ? std::string("stereo")
                                   : std::to_string(layout.channels) + " channels") +
           ", " + std::to_string(layout.sampleRate) + " Hz";
}

// --native-rate is decided first, and the parser refuses it together with --rate-mode, so it
// cannot hide a mode the user typed. The fallback to Exact covers a name that does not parse,
// which the option's validator already keeps out.
engine::RateMode ChosenRateMode(const ProcessOptions& options) {
    return options.nativeRate
               ? engine::RateMode::AsIs
               : engine::RateModeNamed(options.rateMode).value_or(engine::RateMode::Exact);
}

// The -v lines of a run: its formats and how its rate is converted.
void PrintDetails(const ProcessOptions& options, const file_processing::ProcessResult& result) {
    // Adds the container in front of what Describe gives, or "?" when the format has no container
    // name.
    const auto layout = [](const audio::AudioLayout& file) {
        const std::string container = audio::ContainerName(file.format);
        return (container.empty() ? "?" : container) + ", " + Describe(file);
    };
    PrintNote("input: " + layout(result.input) + ", " + std::to_string(result.input.frames) +
              " frames");
    PrintNote("output: " + layout(result.output));
    // The two rates tell whether a conversion took place, whatever mode was asked for: a 44100 Hz
    // file run in exact mode on a 44100 Hz machine is reported as not resampled. The other branch
    // names the option that kept the file's rate, or nothing when exact mode had nothing to
    // convert.
    if (result.machineRateHz != result.input.sampleRate) {
        PrintNote("resampler: " + engine::SoxrVersion() +
                  ", very high quality (28-bit, linear phase), " +
                  std::to_string(result.input.sampleRate) + " Hz to " +
                  std::to_string(result.machineRateHz) +
                  " Hz and back: the machine's gain is learnt on a converted copy and brought "
                  "back to the file's rate (with Bypass Envelope, the side-chain signal itself)");
    } else {
        PrintNote("resampler: none, the machine runs at the file's " +
                  std::to_string(result.input.sampleRate) + " Hz" +
                  (options.nativeRate ? " (--native-rate)"
                   : ChosenRateMode(options) != engine::RateMode::Exact
                       ? std::string(" (--rate-mode ") + options.rateMode + ")"
                       : std::string()));
    }
}

// Stands for standard output both as OUT and as the file of --json; CheckPaths refuses the two
// together.
constexpr const char* kStandardOutput = "-";
constexpr int         kStereoChannels = 2;

// Writes the --json summary into `path` or, for "-", into `descriptor` (the standard output
// the program was started with); false after printing why it could not.
bool WriteJson(const std::string& path, int descriptor, const std::string& text) {
    // The descriptor is duplicated because fclose closes what it is given; this way the caller's
    // own descriptor stays open. `descriptor` is used only for "-", so RunOne can pass -1 for a
    // named file.
    std::FILE* file =
        path == kStandardOutput ? fdopen(dup(descriptor), "w") : std::fopen(path.c_str(), "w");
    const bool written =
        file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fwrite may leave the text in the stream's buffer, so a full disk can show up only when
    // fclose flushes it. The file is therefore closed even after a failed write, and both results
    // have to be good.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed) {
        PrintError("cannot write the summary to '" + path + "': " + std::strerror(errno));
        return false;
    }
    // No "wrote" line for standard output, where the summary itself is what the reader gets.
    if (path != kStandardOutput) {
        std::printf("wrote %s\n", path.c_str());
    }
    return true;
}

// Every path of the run, before any work; false after printing the first problem.
bool CheckPaths(const ProcessOptions& options) {
    std::string error;
    // OUT itself is claimed before any work too, once its format is known.
    if (!options.plot.empty() &&
        !CheckPicturePath(options.plot, {options.input, options.output}, &error)) {
        PrintError(error);
        return false;
    }
    // Two writers on one stream would mix JSON into the audio, so this is refused before either is
    // opened.
    if (options.json == kStandardOutput && options.output == kStandardOutput) {
        PrintError("--json - and OUT - would both write to standard output; give one a file");
        return false;
    }
    // The picture's path is among those handed to the check, since one run can write a picture and
    // a summary beside OUT.
    if (!options.json.empty() && options.json != kStandardOutput &&
        !CheckSideFilePath("--json", options.json, {options.input, options.output, options.plot},
                           &error)) {
        PrintError(error);
        return false;
    }
    return true;
}

// What every file of a run is processed with; a run adds its paths and what only one file
// can have (a picture, a stream's type).
file_processing::ProcessRequest RequestOf(const ProcessOptions&                      options,
                                          const std::vector<host::ParameterSetting>& settings) {
    // Used for one file and for a batch alike, so that an option added here reaches both. Paths,
    // key and side-chain are left for the caller to fill in, because RunOne and RunBatch get them
    // from different places.
    file_processing::ProcessRequest request;
    request.settings     = settings;
    request.sampleFormat = options.format;
    request.rateMode     = ChosenRateMode(options);
    request.prerollMs    = options.prerollMs;
    request.hostStart    = options.hostStart;
    request.force        = options.force;
    request.keepTags     = !options.noTags;
    request.noClobber    = options.noClobber;
    return request;
}

// Processes one file in a fixed order: the checks of the command line, then the start of the
// machine, then the audio, the summary and last the picture. Wrong usage is thus reported before
// the machine is started, and a failure to write the summary or the picture comes after OUT has
// been written.
int RunOne(const GlobalOptions& global, const ProcessOptions& options) {
    if (!CheckPaths(options)) {
        return kExitBadUsage;
    }
    // With the summary on standard output, every report goes to standard error.
    const int jsonDescriptor =
        options.json == kStandardOutput ? audio::AudioOutputDescriptor() : -1;
    struct stat existing {};
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone. A stream such as a pipe is left out, because it has to exist to be written into.
    if (options.noClobber && !audio::WritesAsStream(options.output) &&
        lstat(options.output.c_str(), &existing) == 0) {
        PrintError("'" + options.output + "' exists; not replaced (--no-clobber)");
        return kExitFailure;
    }
    // The type of OUT comes from its extension, and "-" has none.
    if (options.output == "-" && options.type.empty()) {
        PrintError("OUT '-' is standard output: give its type with -t EXT (" +
                   audio::StreamTypes() + ")");
        return kExitBadUsage;
    }
    engine::SideChainOptions sideChain;
    // Taking out the side-chain settings changes the list, so it is done on a copy. The untouched
    // `options` are needed below to find which preset was named.
    ProcessOptions           machineOptions = options;
    if (!TakeSideChainSettings(machineOptions, &sideChain)) {
        return kExitBadUsage;
    }
    if (!options.keyDir.empty()) {
        PrintError("--key-dir gives each file of a batch its key; for one file give --key FILE");
        return kExitBadUsage;
    }
    // Looks at the original settings, not at the copy: a preset whose values were all Link,
    // Lookahead or Mix would have lost its origins there, and its need for a key would go
    // unnoticed.
    if (const Preset* preset = PresetNeedingKey(options.settings);
        preset != nullptr && options.key.empty()) {
        PrintError("the " + preset->name + " preset turns IN down under a key: give it with " +
                   "--key KEY (the voice or signal to duck under)");
        return kExitBadUsage;
    }
    if (options.key == "-") {
        PrintError("the key is a file: standard input carries IN at most");
        return kExitBadUsage;
    }
    int                               exitCode = kExitFailure;
    // The side-chain settings are already out of the list handed over here. When there is no
    // start, exitCode holds the status to end with.
    const std::optional<CommandStart> start =
        StartCommand(global, machineOptions.settings, options.plot, &exitCode);
    if (!start) {
        return exitCode;
    }
    // These are references into `start`, which therefore has to live until the picture is drawn at
    // the end.
    const host::MachineLibrary&                library     = *start->library;
    const std::vector<host::ParameterSetting>& settings    = start->settings;
    const std::string&                         interpreter = start->interpreter;
    file_processing::ProcessRequest            request     = RequestOf(options, settings);

    request.inputPath   = options.input;
    request.outputPath  = options.output;
    // The data for the picture is collected only when one was asked for; PlotLevels later draws
    // from the same result.
    request.collectPlot = !options.plot.empty();
    request.outputType  = options.type;
    request.streamInput = options.streamInput;
    request.keyPath     = options.key;
    request.sideChain   = sideChain;
    file_processing::ProcessResult   result;
    // Optional because whether to show a bar depends on the file's length, which is known only
    // once processing has opened the input.
    std::optional<ProgressBar>       bar;
    // The third function reports the run's settings and makes the bar. It reads `result` while
    // ProcessFile is still at work, so it relies on the input's layout having been filled in by
    // the time it is called.
    file_processing::ProcessObserver observer{
        PrintNote, PrintWarning, [&] {
            if (Verbose()) {
                PrintDetails(options, result);
            }
            PrintSideChain(options.key, sideChain);
            PrintParameters(library, settings);
            // A stream's length shows only at its end: no bar for it.
            const bool   known = result.input.frames >= 0;
            // 480000 frames at 48000 Hz make 10 seconds. A negative frame count means the length
            // is unknown; the duration is then 0 and `known` keeps the bar off.
            const double duration =
                known ? static_cast<double>(result.input.frames) / result.input.sampleRate : 0.0;
            bar.emplace(!options.noProgress && !Quiet() && known &&
                            ProgressBar::ShouldShow(duration),
                        "processing");
        }};
    // Both functions use the bar without testing for it, so the function that makes it above must
    // have run first. A bar that is not to be shown is still made, with a false first argument, so
    // that these calls have an object.
    observer.progress      = [&](double fraction) { bar->Update(fraction); };
    observer.progressEnded = [&] { bar->Finish(); };
    std::string error;

    // Installed before the work begins, so that an interruption becomes an outcome of ProcessFile
    // and can be reported instead of ending the program at once.
    file_processing::InstallInterruptionHandlers();
    // Python and matplotlib are slow to load, so the script is started now and gets ready while
    // the audio is processed.
    if (!options.plot.empty()) {
        PreparePlotting(interpreter);
    }
    // Only Done goes on to the reports; each other outcome prints its message and returns from
    // inside the switch.
    switch (file_processing::ProcessFile(library, request, observer, &result, &error)) {
    case file_processing::ProcessOutcome::Done:
        break;
    case file_processing::ProcessOutcome::BadUsage:
        PrintError(error);
        return kExitBadUsage;
    case file_processing::ProcessOutcome::Failed:
        PrintError(error + "; no output was written");
        return kExitFailure;
    case file_processing::ProcessOutcome::Interrupted:
        PrintError("interrupted; no output was written");
        // Comes after the message, because the call may end the program. The return gives the exit
        // status should it come back.
        file_processing::EndByInterruptingSignal();
        return kExitFailure;
    }
    std::printf("wrote %s (%s)\n",
                options.output == kStandardOutput ? "standard output" : options.output.c_str(),
                Describe(result.output).c_str());
    std::printf("%s", FormatSummary(result.summary).c_str());
    if (!options.json.empty()) {
        // Records which machine the numbers came from: the program's version, the path of the
        // machine, with the default one named when none was given, and the module's build id.
        const JsonSummaryOrigin origin{
            TREVO_VERSION, global.machine.empty() ? host::DefaultMachinePath() : global.machine,
            BuildIdOfModuleAt(library.Info())};
        if (!WriteJson(options.json, jsonDescriptor,
                       JsonSummary(library, settings, request, result, origin))) {
            // OUT is already written here. A signal that arrived since then is dealt with before
            // the summary's failure is returned.
            file_processing::EndByInterruptingSignal();
            return kExitFailure;
        }
    }
    // True when no picture was asked for, since the || then skips the drawing. A picture that
    // fails changes the exit status but leaves OUT and the summary in place.
    const bool drawn =
        options.plot.empty() || DrawPicture(options.plot, [&](std::string* plotError) {
            const std::string title = audio::NameOf(options.input) + " -> " +
                                      audio::NameOf(options.output) + "\n" +
                                      SettingsTitle(library, settings);
            return PlotLevels(interpreter, result, options.plot, title, plotError);
        });
    // An interruption that came too late to stop the processing is still honoured, once the
    // reports and the picture are finished.
    file_processing::EndByInterruptingSignal();
    return drawn ? kExitSuccess : kExitFailure;
}

// Processes many files with one set of options. Usage errors are found first, then the machine is
// started, and only then is the output folder made, so a mistyped option leaves nothing on the
// disk. One file's failure shows in the table and the exit status while the others keep their
// results.
int RunBatch(const GlobalOptions& global, const ProcessOptions& options) {
    for (const std::string& file : options.files) {
        if (file == "-") {
            PrintError("'-' (standard input) has no name to write under; process it on its own");
            return kExitBadUsage;
        }
    }
    if (!options.plot.empty()) {
        PrintError("--plot draws one file; run it without --output-dir");
        return kExitBadUsage;
    }
    if (!options.json.empty()) {
        PrintError("--json describes one file; run it without --output-dir");
        return kExitBadUsage;
    }
    struct stat folder {};
    // `present` is used again further down to decide whether the folder must be made. stat follows
    // links, so a link to a folder will do. A path that cannot be examined counts as missing, and
    // making it then gives the reason.
    const bool  present = stat(options.outputDir.c_str(), &folder) == 0;
    if (present && !S_ISDIR(folder.st_mode)) {
        PrintError("'" + options.outputDir +
                   "' is not a folder; -o names the folder to write the files into");
        return kExitBadUsage;
    }
    std::string                                   error;
    // Gives one output for each input in the same order; the loops below pair them by index.
    const std::optional<std::vector<std::string>> outputs =
        BatchOutputs(options.files, {options.outputDir, options.suffix, options.ext}, &error);
    if (!outputs) {
        PrintError(error);
        return kExitBadUsage;
    }
    // The type of every OUT, as one file's run checks it, so that a wrong --ext or --format is
    // a wrong command line here too (the formats of any input fit, when one file's do).
    for (const std::string& output : *outputs) {
        std::string note;
        // The inputs have not been opened yet, so the check supposes a 16-bit stereo WAV at the
        // machine's rate. Its note is dropped, because it would describe that supposed input and
        // not a real one.
        if (!audio::ChooseOutputFormat(output, SF_FORMAT_WAV | SF_FORMAT_PCM_16, options.format,
                                       kStereoChannels, host::kMachineRateHz, &note, &error)) {
            PrintError(error);
            return kExitBadUsage;
        }
    }
    engine::SideChainOptions sideChain;
    ProcessOptions           machineOptions = options;
    if (!TakeSideChainSettings(machineOptions, &sideChain)) {
        return kExitBadUsage;
    }
    // As for one file, the original settings are searched, not the copy with the side-chain
    // settings removed. Here either --key or --key-dir meets the need.
    if (const Preset* preset = PresetNeedingKey(options.settings);
        preset != nullptr && options.key.empty() && options.keyDir.empty()) {
        PrintError("the " + preset->name + " preset turns each IN down under a key: give it " +
                   "with --key KEY or --key-dir DIR");
        return kExitBadUsage;
    }
    if (!options.key.empty() && !options.keyDir.empty()) {
        PrintError("give --key (one key for every file) or --key-dir (a key for each), not both");
        return kExitBadUsage;
    }
    int                               exitCode = kExitFailure;
    // The picture's path is empty because --plot was refused above.
    const std::optional<CommandStart> start =
        StartCommand(global, machineOptions.settings, "", &exitCode);
    if (!start) {
        return exitCode;
    }
    // A missing folder is made, as for `python3 -m trevo.batch`, once the line is known good.
    if (!present) {
        // Missing parent folders are made too. With the error code given, a failure in the file
        // system is reported through `made` and not thrown.
        std::error_code made;
        std::filesystem::create_directories(options.outputDir, made);
        if (made) {
            PrintError("cannot make the output folder '" + options.outputDir +
                       "': " + made.message());
            return kExitFailure;
        }
        PrintNote("made the output folder '" + options.outputDir + "'");
    }
    file_processing::ProcessRequest common = RequestOf(options, start->settings);
    common.keyPath                         = options.key;
    common.keyFolder                       = options.keyDir;
    common.sideChain                       = sideChain;
    // With --key-dir the key differs from file to file, so the line shows a pattern: "keys"
    // becomes "keys/<IN's name>".
    PrintSideChain(options.keyDir.empty() ? options.key : options.keyDir + "/<IN's name>",
                   sideChain);
    PrintParameters(*start->library, start->settings);

    // Outputs that exist are refused before the work (and at the rename, should one appear);
    // the table keeps the order of the line.
    std::vector<BatchItem>   items(options.files.size());
    // Maps a place in the batch back to a place on the command line. If the second of three files
    // is refused, work is {0, 2}, and the second result belongs to items[2].
    std::vector<std::size_t> work;
    std::vector<std::string> inputs;
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        struct stat existing {};
        items[i].input  = options.files[i];
        items[i].output = (*outputs)[i];
        // A refused file keeps its row, with the reason, but does not enter the three work lists,
        // which must stay equally long.
        if (options.noClobber && lstat((*outputs)[i].c_str(), &existing) == 0) {
            items[i].error = "'" + items[i].output + "' exists; not replaced (--no-clobber)";
            continue;
        }
        work.push_back(i);
        inputs.push_back(options.files[i]);
        targets.push_back((*outputs)[i]);
    }
    // hardware_concurrency may return 0 when the number is not known; the max then gives one job.
    const unsigned processors = std::thread::hardware_concurrency();
    const int jobs = options.jobs > 0 ? options.jobs : static_cast<int>(std::max(1u, processors));
    file_processing::InstallInterruptionHandlers();
    // The results come back in the order of `inputs`, which the loop below depends on. The
    // observer's last function is empty because the settings were printed once above, not for each
    // file.
    std::vector<BatchItem> done =
        ProcessBatch(*start->library, inputs, targets, common, jobs,
                     !options.noProgress && !Quiet(), {PrintNote, PrintWarning, [] {}});
    // Only the files that were handed over are replaced; the refused ones keep the items filled in
    // earlier.
    for (std::size_t k = 0; k < work.size(); ++k) {
        items[work[k]] = std::move(done[k]);
    }
    bool interrupted = false;
    bool failed      = false;
    for (const BatchItem& item : items) {
        interrupted = interrupted || item.outcome == file_processing::ProcessOutcome::Interrupted;
        // An interrupted file counts as failed as well, so the exit status is a failure even if
        // the signal does not end the program.
        failed      = failed || item.outcome != file_processing::ProcessOutcome::Done;
        // Interrupted files get no line each; the single message after the table speaks for them.
        if (item.outcome != file_processing::ProcessOutcome::Done &&
            item.outcome != file_processing::ProcessOutcome::Interrupted) {
            PrintError(item.input + ": " + item.error + "; no output was written");
        }
    }
    std::printf("%s", FormatBatchTable(items).c_str());
    // The table is printed first, since ending by the signal would otherwise lose the list of
    // files that were written.
    if (interrupted) {
        PrintError("interrupted; the files not marked 'wrote' were not written");
        file_processing::EndByInterruptingSignal();
    }
    return failed ? kExitFailure : kExitSuccess;
}

// Takes the options by value because it fills in `input` and `output`. --output-dir alone decides
// between the two ways to run: with it even a single file is a batch, without it there must be
// exactly two names.
int Run(const GlobalOptions& global, ProcessOptions options) {
    if (!options.outputDir.empty()) {
        return RunBatch(global, options);
    }
    if (options.files.size() != 2) {
        PrintError(options.files.size() < 2
                       ? std::string("give IN and OUT, or IN... --output-dir DIR")
                       : "several inputs need --output-dir DIR (OUT is one file)");
        return kExitBadUsage;
    }
    options.input  = options.files[0];
    options.output = options.files[1];
    return RunOne(global, options);
}

} // namespace

// Declares the options and returns the function that runs the command. The parser writes straight
// into `options`, so the shared pointer captured at the end keeps them alive until the run;
// `global` is only referred to and must outlive the Command.
Command AddProcessCommand(CLI::App& app, const GlobalOptions& global) {
    auto      options = std::make_shared<ProcessOptions>();
    CLI::App* command = app.add_subcommand(
        "process", "Process an audio file through the machine and write the result");
    command
        ->add_option("FILES", options->files,
                     "IN OUT: the audio file to process (WAV, AIFF, FLAC, Ogg, ... mono or "
                     "stereo) and where to write the result, whose extension chooses the file "
                     "type; or IN... with --output-dir")
        ->type_name("IN [OUT]")
        ->required();
    command
        ->add_option("-o,--output-dir", options->outputDir,
                     "Process every IN and write each into DIR under its own name")
        ->type_name("DIR");
    command
        ->add_option("--suffix", options->suffix,
                     "With -o: add TEXT to each name before its extension")
        ->type_name("TEXT");
    command
        ->add_option("--ext", options->ext, "With -o: write each file as type EXT (wav, flac, ...)")
        ->type_name("EXT");
    // Left out, this stays 0, which RunBatch replaces by the number of processors.
    command
        ->add_option("-j,--jobs", options->jobs,
                     "With -o: process N files at once (default: one per processor)")
        ->type_name("N")
        ->check(CountValidator("files at once"));
    command
        ->add_option("-t,--type", options->type,
                     "OUT's type when OUT is a stream ('-' for standard output, a pipe): " +
                         audio::StreamTypes())
        ->type_name("EXT");
    command
        ->add_option("--input-type", options->streamInput.type,
                     "raw: IN is headerless samples (with --input-rate, --input-channels and "
                     "--input-format); or the container IN must be")
        ->type_name("TYPE");
    command->add_option("--input-rate", options->streamInput.rateHz, "Raw IN's sample rate")
        ->type_name("HZ")
        ->check(CountValidator("frames a second"));
    command
        ->add_option("--input-channels", options->streamInput.channels,
                     "Raw IN's channels (1 or 2)")
        ->type_name("N")
        ->check(CLI::Range(1, 2));
    command
        ->add_option("--input-format", options->streamInput.format,
                     "Raw IN's sample format: pcm8, u8, pcm16 (default), pcm24, pcm32, float, "
                     "double (little-endian)")
        ->type_name("FORMAT");
    AddSetOption(*command, &options->settings);
    command
        ->add_option("--format", options->format,
                     "Sample format of OUT: " + audio::SampleFormatChoices() +
                         " (default: the input's, or the nearest OUT's type holds; .ogg, .opus "
                         "and .mp3 hold their codec only)")
        ->type_name("FORMAT");
    // The pointer is kept so that --native-rate can exclude this option below. The names come from
    // RateModeName, so what the validator accepts and what the default holds are spelt alike.
    CLI::Option* rateMode =
        command
            ->add_option("--rate-mode", options->rateMode,
                         "How a file at another rate than 44100 Hz meets the machine: exact (the "
                         "default: the machine at 44100 Hz on a converted copy, its gain applied "
                         "to the file's own samples), host-rate (the machine at the file's rate, "
                         "times and frequencies converted to its steps, as the LV2 plug-in runs "
                         "it) or as-is (at the file's rate with the raw values as they are)")
            ->type_name("MODE")
            ->check(CLI::IsMember({engine::RateModeName(engine::RateMode::Exact),
                                   engine::RateModeName(engine::RateMode::HostRate),
                                   engine::RateModeName(engine::RateMode::AsIs)}));
    // The exclusion concerns options given on the line; the default of --rate-mode does not
    // trigger it.
    command
        ->add_flag("--native-rate", options->nativeRate,
                   "The same as --rate-mode as-is: process at the file's own rate instead of "
                   "resampling to 44100 Hz (times and frequencies then scale with the rate)")
        ->excludes(rateMode);
    command
        ->add_option("--preroll", options->prerollMs,
                     "Run the opening MS milliseconds of what the detector hears (IN, or the "
                     "key) through the machine first and discard them, so the detector has "
                     "settled when the file starts")
        ->type_name("MS")
        ->check(MillisecondsValidator());
    command->add_flag("--host-start", options->hostStart,
                      "Start the machine as a host's adapter does, with its detector at full "
                      "scale (the opening is pulled down for about the decay time), instead of "
                      "as after a long silence");
    command
        ->add_option("--plot", options->plot,
                     "Also draw waveforms, side-chain level and gain reduction into FILE.png")
        ->type_name("FILE.png");
    command
        ->add_option("--json", options->json,
                     "Also write the summary for programs into FILE (- for standard output, "
                     "the reports then going to standard error): parameters, formats, levels, "
                     "gain reduction, clip and non-finite counts, timings, versions")
        ->type_name("FILE");
    command->add_flag("--no-progress", options->noProgress, "No progress bar");
    command->add_flag("--force", options->force,
                      "Replace OUT even when it is read-only (its permissions are kept)");
    command->add_flag("--no-tags", options->noTags,
                      "Do not copy IN's title, artist, album, date, comment, ... to OUT");
    command
        ->add_option("--key", options->key,
                     "The detector hears KEY instead of IN (mono, or IN's channels; converted to "
                     "IN's rate; silence after its end, cut at IN's): IN gets the gain, e.g. "
                     "music ducked under a voice")
        ->type_name("KEY");
    command
        ->add_option("--key-dir", options->keyDir,
                     "With -o: each IN's key is the file of IN's name in DIR")
        ->type_name("DIR");
    // --link, --lookahead and --mix are stored as plain text. Empty means not given, and the text
    // is judged later by the setter that also handles --set, so both spellings accept the same
    // values.
    command
        ->add_option("--link", options->link,
                     "How the channels share the gain: linked (one gain, the default), unlinked "
                     "(each its own) or mid-side (mid and side each their own); --set Link=...")
        ->type_name("LINK");
    command
        ->add_option("--lookahead", options->lookahead,
                     "The detector hears 0 to 20 ms ahead of the signal (e.g. 5ms), so the gain "
                     "is down when a peak arrives; OUT stays aligned with IN; --set Lookahead=...")
        ->type_name("TIME");
    command
        ->add_option("--mix", options->mix,
                     "The compressed part of OUT, 0 to 100 % (the default), the rest the dry IN: "
                     "parallel compression; --set Mix=...")
        ->type_name("PERCENT");
    command->add_flag("-n,--no-clobber", options->noClobber,
                      "Refuse to replace an OUT that exists (exit status 1)");
    command->footer(
        "Examples:\n"
        "  trevo process in.wav out.wav --set Treshold=-20dB --set Ratio=4:1 --set Knee=6dB "
        "--set Attack=10ms\n"
        "  trevo process voice.flac voice-out.flac --set \"F Type=12dB hp\" --set \"F Cut=200Hz\"\n"
        "  trevo process drums.wav out.wav --set threshold=-30dB --set Knee=6dB --preroll 500 "
        "--plot out.png\n"
        "  trevo process in.wav out.wav --set Bypass=Envelope    # hear the side-chain signal\n"
        "  trevo process in48k.wav out.wav --format float        # 48 kHz float; the gain is "
        "found at 44.1 kHz\n"
        "  trevo process takes/*.wav -o done --suffix -comp -j 4 # many files, 4 at a time\n"
        "  sox in.flac -t wav - | trevo process - -t flac - | ffplay -   # in a pipeline\n"
        "  trevo process in.wav out.wav --set Knee=6dB --set \"F Type=bp\" --set \"F Cut=1k\" "
        "--set \"F Q=2oct\"\n"
        "Values: a plain number is in the parameter's unit:\n  " +
        host::PlainNumberUnits() +
        ";\nor give the unit (dB(FS), :1, ms or s, Hz or k(Hz), oct for a band-pass or notch\n"
        "bandwidth); a label is taken as the machine shows it; raw:N is the machine's raw\n"
        "value N. Each value goes to the machine's step whose quantity is nearest. 'trevo info'\n"
        "lists names, ranges and what each unit means.");
    // Nothing runs here: Run gets its own copy of the options when the returned function is called
    // after parsing.
    return [&global, options] { return Run(global, *options); };
}

} // namespace trevo::cli
