// trevo: the command-line host of the "nv trevo" compressor.
#include <CLI/CLI.hpp>

#include "cli/commands.h"

int main(int argc, char** argv) {
    using namespace trevo::cli;

    CLI::App app{"trevo: runs the \"nv trevo\" side-chain compressor over audio files through "
                 "its host driver, as a host application would, and shows what it did."};
    app.name("trevo");
    app.set_version_flag("--version", "trevo 0.1.0");
    app.require_subcommand(1, 1);
    app.fallthrough();
    app.footer("Examples:\n"
               "  trevo demo                       # the built-in example into ./trevo-demo\n"
               "  trevo process in.wav out.wav --set Treshold=-20dB --set Ratio=4:1\n"
               "  trevo info                       # the ten parameters and their ranges\n"
               "  trevo curve --set Ratio=4:1 --plot curve.png\n"
               "Run 'trevo COMMAND --help' for the options of each command.\n"
               "Exit status: 0 done, 1 the run failed, 2 the command line is wrong.");

    GlobalOptions global;
    app.add_option("--machine", global.machine,
                   "The machine library to load (default: this build's, or lib/trevo/\"nv "
                   "trevo.so\" beside the program, or $TREVO_MACHINE)")
        ->type_name("PATH");

    const Command process = AddProcessCommand(app, global);
    const Command info    = AddInfoCommand(app, global);
    const Command curve   = AddCurveCommand(app, global);
    const Command demo    = AddDemoCommand(app, global);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? kExitSuccess : kExitBadUsage;
    }
    for (CLI::App* chosen : app.get_subcommands()) {
        const std::string name = chosen->get_name();
        if (name == "process") {
            return process();
        }
        if (name == "info") {
            return info();
        }
        if (name == "curve") {
            return curve();
        }
        if (name == "demo") {
            return demo();
        }
    }
    return kExitBadUsage;
}
