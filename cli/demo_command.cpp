// trevo demo [DIR]: the built-in example, written into DIR.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/audio_file.h"
#include "cli/commands.h"
#include "cli/demo_signal.h"
#include "cli/level_summary.h"
#include "cli/plotting.h"
#include "cli/transfer_curve.h"
#include "file_processing/file_processor.h"
#include "file_processing/interruption.h"

namespace trevo::cli {

namespace {

struct DemoOptions {
    std::string folder = "trevo-demo";
};

// A setting that makes the compressor's work plain to hear and see on the demo's signal:
// a threshold well under the hits, a firm ratio, a knee 17.4 dB wide (raw 10), a fast attack
// and a quick release.
const std::vector<std::string> kDemoSettings = {
    "Treshold=-24dB", "Ratio=6:1", "Knee=17.4dB", "Attack=2ms", "Decay=120ms", "Gain=8dB",
};

// Makes the folder and each missing parent, working from the left. For "/tmp/trevo-demo" it tries
// "/tmp" and then the whole path; a plain name takes one pass. The loop ends once no further slash
// is found, after the full path has been tried.
bool MakeFolder(const std::string& folder, std::string* error) {
    std::string partial;
    for (std::size_t at = 0; at != std::string::npos;) {
        // The search starts one past the last slash, which moves it forward and also skips a
        // leading '/', so the root is not tried by itself.
        const std::size_t slash = folder.find('/', at + 1);
        partial                 = folder.substr(0, slash);
        at                      = slash;
        // errno is looked at only after mkdir has failed. A folder that exists is fine, but EEXIST
        // is also the answer for a plain file, which is why the stat below has the last word.
        if (partial.empty() || mkdir(partial.c_str(), 0777) == 0 || errno == EEXIST) {
            continue;
        }
        *error = "cannot make the folder '" + partial + "': " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    // stat follows symbolic links, so a link to a folder will do. An empty name fails here as
    // well, since the loop passes over it.
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        *error = "'" + folder + "' is not a folder";
        return false;
    }
    return true;
}

bool WriteSignal(const std::string& path, std::string* error) {
    const std::vector<float> samples = SynthesiseDemoSignal(host::kMachineRateHz);
    audio::AudioLayout       layout;
    layout.format                              = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    layout.channels                            = kDemoChannels;
    layout.sampleRate                          = host::kMachineRateHz;
    std::unique_ptr<audio::AudioWriter> writer = audio::AudioWriter::Create(path, layout, error);
    // Write takes frames, not samples: at 44100 Hz the 12 s are 1058400 samples, or 529200 stereo
    // frames. Each step runs only if the one before it succeeded, so a failed write is not
    // committed.
    return writer && writer->Write(samples.data(), samples.size() / kDemoChannels, error) &&
           writer->Commit(error);
}

// The machine and its settings come before the folder, so a library that does not load leaves
// nothing on the disk. The sound files come before the curve and the pictures and stay if those
// fail.
int Run(const GlobalOptions& global, const DemoOptions& options) {
    std::unique_ptr<host::MachineLibrary> library = LoadMachine(global);
    if (!library) {
        return kExitFailure;
    }
    const std::optional<std::vector<host::ParameterSetting>> settings =
        ParseSettings(*library, kDemoSettings);
    if (!settings) {
        return kExitFailure;
    }
    std::string error;
    if (!MakeFolder(options.folder, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    // back() needs a name that is not empty, and MakeFolder has already failed on an empty one.
    // "out" and "out/" both lead to "out/input.wav".
    const std::string folder  = options.folder + (options.folder.back() == '/' ? "" : "/");
    const std::string input   = folder + "input.wav";
    const std::string output  = folder + "output.wav";
    const std::string levels  = folder + "gain-reduction.png";
    const std::string picture = folder + "curve.png";

    std::printf("trevo demo: %.0f s of drum-like hits over a bass line, quiet from %.0f s to "
                "%.0f s\n",
                kDemoLength, kDemoQuietStart, kDemoQuietEnd);
    if (!WriteSignal(input, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    std::printf("wrote %s\n", input.c_str());

    file_processing::InstallInterruptionHandlers();
    file_processing::ProcessRequest request;
    request.inputPath   = input;
    request.outputPath  = output;
    request.settings    = *settings;
    // PlotLevels draws from the result below, so the picture's data has to be asked for before the
    // file is processed.
    request.collectPlot = true;
    file_processing::ProcessResult   result;
    // The parameters are printed from a callback, at the moment processing calls it, and not here.
    file_processing::ProcessObserver observer{PrintNote, PrintWarning,
                                              [&] { PrintParameters(*library, *settings); }};
    switch (file_processing::ProcessFile(*library, request, observer, &result, &error)) {
    case file_processing::ProcessOutcome::Done:
        break;
    case file_processing::ProcessOutcome::Interrupted:
        PrintError("interrupted");
        // The failure code below is returned only if this call comes back.
        file_processing::EndByInterruptingSignal();
        return kExitFailure;
    default:
        PrintError(error);
        return kExitFailure;
    }
    std::printf("wrote %s\n%s", output.c_str(), FormatSummary(result.summary).c_str());

    TransferCurve curve;
    // From -60 to 0 dBFS in steps of 0.5 dB: 121 levels, with the same settings as the sound file,
    // so the two pictures can be compared.
    if (!MeasureTransferCurve(*library, *settings, -60.0, 0.0, 0.5, {}, &curve, &error)) {
        PrintError(error);
        file_processing::EndByInterruptingSignal();
        return kExitFailure;
    }
    // Looked for only now, so that a missing interpreter costs the pictures and not the sound; the
    // message says which of the two exist.
    const std::optional<std::string> interpreter = FindPlotInterpreter(&error);
    if (!interpreter) {
        PrintError(error + "; the sound files are written, the pictures are not");
        return kExitFailure;
    }
    const std::string settingsTitle = SettingsTitle(*library, *settings);
    // The && leaves the curve undrawn when the levels picture fails, and either failure makes the
    // exit code a failure.
    const bool        drawn =
        DrawPicture(levels,
                    [&](std::string* plotError) {
                        return PlotLevels(*interpreter, result, levels,
                                          "trevo demo: input.wav -> output.wav\n" + settingsTitle,
                                          plotError);
                    }) &&
        DrawPicture(picture, [&](std::string* plotError) {
            return PlotCurve(*interpreter, curve, picture,
                             "trevo demo: static curve\n" + settingsTitle, plotError);
        });
    file_processing::EndByInterruptingSignal();
    return drawn ? kExitSuccess : kExitFailure;
}

} // namespace

// As with the curve command, the returned callable owns the options that the parser writes to, and
// global must outlive it.
Command AddDemoCommand(CLI::App& app, const GlobalOptions& global) {
    auto      options = std::make_shared<DemoOptions>();
    CLI::App* command = app.add_subcommand(
        "demo", "Synthesise an example, compress it, and write the sound and the pictures");
    // A name without dashes makes this a positional argument. Left out, the folder keeps its
    // default.
    command->add_option("DIR", options->folder, "Where to write the files")->capture_default_str();
    command->footer("Writes DIR/input.wav, DIR/output.wav, DIR/gain-reduction.png (waveforms,\n"
                    "levels and gain reduction over time) and DIR/curve.png (the static curve).\n"
                    "Examples:\n"
                    "  trevo demo\n"
                    "  trevo demo /tmp/trevo-demo");
    return [&global, options] { return Run(global, *options); };
}

} // namespace trevo::cli
