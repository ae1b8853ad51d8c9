// trevo curve: the static transfer curve, measured through the machine.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/path_checks.h"
#include "cli/plotting.h"
#include "cli/transfer_curve.h"
#include "engine/side_chain_options.h"
#include "file_processing/interruption.h"
#include "host/machine_format.h"

namespace trevo::cli {

namespace {

// Filled in by the command-line parser before Run reads it. An empty plot or csv means that output
// was not asked for. The default range and step give 193 levels: 96 dB / 0.5 dB, plus one for the
// starting level.
struct CurveOptions {
    SettingArguments settings;
    std::string      plot;
    double           fromDbfs = -96.0;
    double           toDbfs   = 0.0;
    double           stepDb   = 0.5;
    std::string      csv;
    std::string      signal      = kSteadySignal;
    double           frequencyHz = 0.0; // --frequency; 0 when not given
};

// Put in by Run only once sine is chosen. The option itself stays 0 until then, which is how
// RangeProblem tells a given --frequency from none.
constexpr double kDefaultToneHz = 1000.0;

// The arguments without the host's side-chain controls (Link, Lookahead, Mix, a preset's or
// --set's), each said in a note: the curve is the machine's static curve, which they do not
// draw on.
SettingArguments MachineArguments(const SettingArguments& arguments) {
    // In the arguments, origins runs beside the first entries of values and may be shorter: the
    // entries it covers come from a preset, those after it from --set. The copy has to keep that
    // layout.
    SettingArguments machine;
    for (std::size_t i = 0; i < arguments.values.size(); ++i) {
        const std::string&       text   = arguments.values[i];
        const std::size_t        equals = text.find('=');
        engine::SideChainOptions ignored;
        std::string              error;
        const bool               preset = i < arguments.origins.size();
        // The setter serves as a test here: its parsed option and its error text are both thrown
        // away. Whatever it turns down, and any text without '=', goes on to the machine's own
        // settings unchanged.
        if (equals != std::string::npos &&
            engine::SetSideChainOption(text.substr(0, equals), text.substr(equals + 1), &ignored,
                                       &error)) {
            PrintNote((preset ? arguments.origins[i] + ": " : std::string()) + text +
                      " is a host control, not part of the machine's static curve: left out");
            continue;
        }
        machine.values.push_back(text);
        // An origin is copied only together with its value, so the two lists stay in step. With
        // three values and two origins, dropping the first value leaves two values and one origin,
        // and the last value still counts as a --set.
        if (preset) {
            machine.origins.push_back(arguments.origins[i]);
        }
    }
    return machine;
}

constexpr double kPrintedStepDb = 6.0; // the table shows every 6 dB; the picture every step

constexpr double kMostPoints = 100000; // a measurement of minutes, not of days

// Why the range cannot be measured, or empty.
std::string RangeProblem(const CurveOptions& options) {
    // Finiteness comes first because the tests below rely on it: a --to of infinity would pass as
    // lying above --from, and then make the number of levels infinite.
    if (!std::isfinite(options.fromDbfs) || !std::isfinite(options.toDbfs) ||
        !std::isfinite(options.stepDb)) {
        return "--from, --to and --step must be finite numbers";
    }
    // The step is a divisor in the count of levels below, so zero must be turned away before that.
    if (!(options.toDbfs > options.fromDbfs) || !(options.stepDb > 0.0)) {
        return "--from must lie below --to, and --step must be above 0";
    }
    if (options.signal != kSteadySignal && options.signal != kSineSignal) {
        return "--signal " + options.signal + " is unknown; give steady (the static curve) or sine";
    }
    if (options.frequencyHz != 0.0 && options.signal != kSineSignal) {
        return "--frequency is the tone's; give it with --signal sine";
    }
    const double nyquistHz = host::kMachineRateHz / 2.0;
    // The upper bound is written as a negated "less than" so that NaN fails it too: no comparison
    // with NaN is true. The default of 0 passes, as it must for steady levels.
    if (options.frequencyHz < 0.0 || !(options.frequencyHz < nyquistHz)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--frequency %g is not a tone the machine can take at %d Hz; give one "
                      "above 0 and below %g Hz",
                      options.frequencyHz, host::kMachineRateHz, nyquistHz);
        return text;
    }
    // Both ends count when the step divides the range. From -60 to 0 in steps of 7 the quotient is
    // 8.57, so there are 9 levels and the last is -4. The count stays a double, so a minute step
    // gives a huge number to compare and no integer overflow.
    const double points = std::floor((options.toDbfs - options.fromDbfs) / options.stepDb) + 1.0;
    if (points > kMostPoints) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--from %g --to %g --step %g gives %.0f levels; at most %.0f are measured",
                      options.fromDbfs, options.toDbfs, options.stepDb, points, kMostPoints);
        return text;
    }
    // Run takes the empty string as leave to go on.
    return std::string();
}

// Every measured point, one line each: input, output and reduction in dB.
bool WriteCsv(const std::string& path, const TransferCurve& curve, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        *error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fprintf(file, "input_dbfs,output_dbfs,gain_reduction_db\n");
    for (const CurvePoint& point : curve.points) {
        // Seventeen significant digits are enough to read back the same double, so the file loses
        // nothing to rounding, unlike the table on the screen.
        std::fprintf(file, "%.17g,%.17g,%.17g\n", point.inputDbfs, point.outputDbfs,
                     point.gainReductionDb);
    }
    // Closing flushes what is still buffered, so an error in writing the last block can first show
    // here.
    if (std::fclose(file) != 0) {
        *error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

// The paths of the run, before any work; false after printing the first problem.
bool CheckPaths(const CurveOptions& options) {
    std::string error;
    // An output that was not asked for is skipped. The || stops at the first failure, so the error
    // printed belongs to that check and a later one cannot overwrite it.
    if ((!options.plot.empty() && !CheckPicturePath(options.plot, {}, &error)) ||
        (!options.csv.empty() &&
         !CheckSideFilePath("--csv", options.csv, {options.plot}, &error))) {
        PrintError(error);
        return false;
    }
    return true;
}

// Options and paths are checked before the machine is loaded and end in the bad-usage code; later
// failures of the measurement or the outputs end in the failure code. The table comes first, then
// the CSV, then the picture, so a failed picture still leaves the numbers.
int Run(const GlobalOptions& global, const CurveOptions& options) {
    const std::string problem = RangeProblem(options);
    if (!problem.empty()) {
        PrintError(problem);
        return kExitBadUsage;
    }
    if (!CheckPaths(options)) {
        return kExitBadUsage;
    }
    // Starts as a failure and is handed to StartCommand, whose word on it is returned when there
    // is no start.
    int                               exitCode = kExitFailure;
    const std::optional<CommandStart> start =
        StartCommand(global, MachineArguments(options.settings), options.plot, &exitCode);
    if (!start) {
        return exitCode;
    }
    // These are references into start, which therefore has to live until Run ends.
    const host::MachineLibrary&                library     = *start->library;
    const std::vector<host::ParameterSetting>& settings    = start->settings;
    const std::string&                         interpreter = start->interpreter;
    std::string                                error;
    PrintParameters(library, settings);

    file_processing::InstallInterruptionHandlers();
    TransferCurve     curve;
    // A tone of 0 Hz stands for steady levels. Sine with --frequency 100 gives 100, sine alone
    // gives 1000, steady gives 0; the table's heading and the picture's title branch on the same
    // value.
    const CurveSignal signal{
        options.signal == kSineSignal
            ? (options.frequencyHz > 0.0 ? options.frequencyHz : kDefaultToneHz)
            : 0.0};
    if (!MeasureTransferCurve(library, settings, options.fromDbfs, options.toDbfs, options.stepDb,
                              signal, &curve, &error)) {
        PrintError(error);
        file_processing::EndByInterruptingSignal();
        return kExitFailure;
    }
    for (const std::string& adjustment : curve.adjustments) {
        PrintNote(adjustment);
    }
    if (signal.toneHz > 0.0) {
        std::printf("\ncurve with a %g Hz sine: the output's peak level once settled, against "
                    "the tone's peak level:\n",
                    signal.toneHz);
    } else {
        std::printf("\nstatic curve, measured with steady levels (--signal sine measures with a "
                    "tone):\n");
    }
    std::printf("  %12s %13s %16s\n", "input dBFS", "output dBFS", "reduction dB");
    // The next level due in the table, counted from the last one printed and not from a fixed
    // grid. With a step of 4 dB from -96, -92 falls short of -90, -88 is printed, and the next due
    // is -82: a row every 8 dB.
    double nextPrinted = options.fromDbfs;
    for (std::size_t i = 0; i < curve.points.size(); ++i) {
        const CurvePoint& point = curve.points[i];
        // Multiplied out from the start rather than summed, so rounding errors do not pile up over
        // many steps. The 1e-9 lets through a level that rounding left a hair under the one due,
        // and the second condition prints the last point wherever it falls.
        const double      level = options.fromDbfs + static_cast<double>(i) * options.stepDb;
        if (level + 1e-9 >= nextPrinted || i + 1 == curve.points.size()) {
            std::printf("  %12.1f %13.2f %16.2f\n", point.inputDbfs, point.outputDbfs,
                        point.gainReductionDb);
            nextPrinted = level + kPrintedStepDb;
        }
    }
    if (!options.csv.empty()) {
        if (!WriteCsv(options.csv, curve, &error)) {
            PrintError(error);
            return kExitFailure;
        }
        std::printf("wrote %s\n", options.csv.c_str());
    }
    // No picture asked for counts as drawn, so the exit code is then success. The title is put
    // together inside the callback, and the tone's text is used only when there was a tone.
    const bool drawn =
        options.plot.empty() || DrawPicture(options.plot, [&](std::string* plotError) {
            char tone[64];
            std::snprintf(tone, sizeof tone, "trevo curve with a %g Hz sine\n", signal.toneHz);
            const std::string title =
                (signal.toneHz > 0.0 ? std::string(tone) : std::string("trevo static curve\n")) +
                SettingsTitle(library, settings);
            return PlotCurve(interpreter, curve, options.plot, title, plotError);
        });
    file_processing::EndByInterruptingSignal();
    return drawn ? kExitSuccess : kExitFailure;
}

} // namespace

// The parser keeps references to the fields of options and writes to them after this function has
// returned. The returned command holds the shared pointer that keeps them alive, so it must exist
// until parsing is over; global is held by reference and must outlive it too.
Command AddCurveCommand(CLI::App& app, const GlobalOptions& global) {
    auto      options = std::make_shared<CurveOptions>();
    CLI::App* command = app.add_subcommand(
        "curve", "Measure the transfer curve (output against input level) through the machine: "
                 "with steady levels, the static curve; or with a tone (--signal sine)");
    AddSetOption(*command, &options->settings);
    command->add_option("--plot", options->plot, "Draw the curve and its gain reduction")
        ->type_name("FILE.png");
    command
        ->add_option("--csv", options->csv,
                     "Also write every measured point to FILE.csv (input, output and gain "
                     "reduction in dB, full precision)")
        ->type_name("FILE.csv");
    // Any text is accepted at parsing; RangeProblem turns away an unknown signal later.
    command
        ->add_option("--signal", options->signal,
                     "steady: each level a steady signal, the static curve the gain law draws; "
                     "sine: each level a sine of that peak level (the output's peak once "
                     "settled), which a peak detector's ripple puts above the static curve, the "
                     "more the slower the attack")
        ->capture_default_str()
        ->type_name("steady|sine");
    // The default is spelled out in the help text because the field's own default is 0, the mark
    // for "not given".
    command
        ->add_option("--frequency", options->frequencyHz,
                     "The tone's frequency with --signal sine (default 1000)")
        ->type_name("HZ");
    command->add_option("--from", options->fromDbfs, "Lowest input level")
        ->capture_default_str()
        ->type_name("DBFS");
    command->add_option("--to", options->toDbfs, "Highest input level")
        ->capture_default_str()
        ->type_name("DBFS");
    command->add_option("--step", options->stepDb, "Level step")
        ->capture_default_str()
        ->type_name("DB");
    command->footer(
        "The machine is fed a steady level per step until its detector settles (the\n"
        "static curve); the side-chain filter is set to Passthrough and Bypass to Off\n"
        "for it. With --signal sine each step is a tone until its output peak settles;\n"
        "the filter stays as set and Bypass is set to Off.\n"
        "Examples:\n"
        "  trevo curve\n"
        "  trevo curve --set Treshold=-30dB --set Ratio=4:1 --set Knee=6dB "
        "--plot curve.png\n"
        "  trevo curve --set Treshold=-20dB --set Ratio=4:1 --set Knee=0dB "
        "--signal sine --frequency 100\n"
        "  trevo curve --set Ratio=10:1 --set Knee=0dB --from -60 --to 0 --step 1");
    return [&global, options] { return Run(global, *options); };
}

} // namespace trevo::cli
