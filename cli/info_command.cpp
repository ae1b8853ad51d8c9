// trevo info: the machine's description and its parameters.
#include <cstdio>

#include "cli/commands.h"
#include "host/control_table.h"
#include "host/machine_parameters.h"

namespace trevo::cli {

namespace {

// The widest line of a meaning, its name and indent included.
constexpr std::size_t kMeaningColumns = 94;

// "  NAME       meaning...", the meaning folded at spaces into lines under its start.
void PrintMeaning(const char* name, const std::string& meaning) {
    // Width of what PrintLine puts before the text: two spaces, the name padded to ten and one
    // space. It must change together with that format string, and it leaves 94 - 13 = 81 columns
    // for the words. A name longer than ten characters would push its first line to the right.
    constexpr std::size_t kIndent   = 13;
    const auto            PrintLine = [](const char* label, const std::string& text) {
        std::printf("  %-10s %s\n", label, text.c_str());
    };
    std::string line;
    std::size_t from  = 0;
    bool        first = true;
    while (from < meaning.size()) {
        std::size_t end = meaning.find(' ', from);
        if (end == std::string::npos) {
            end = meaning.size();
        }
        const std::string word = meaning.substr(from, end - from);
        // The 1 is the space that would join the word to the line. The test for an empty line lets
        // a word wider than 81 columns stand on a line of its own, unsplit, and keeps a blank line
        // from being printed before it.
        if (!line.empty() && kIndent + line.size() + 1 + word.size() > kMeaningColumns) {
            PrintLine(first ? name : "", line);
            first = false;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // Steps over the space just found. After the last word, end is the size of the meaning, so
        // from passes it and the loop stops.
        from = end + 1;
    }
    // The loop prints a line only when the next word doesn't fit, so the last one is still waiting
    // here. A meaning that fits on one line, or an empty one, gets its name from this call.
    PrintLine(first ? name : "", line);
}

// Prints the table from the machine's own description, then the meanings from the host's table. No
// parameter is set on the session here: the value texts are asked for by raw value. Without a
// machine it returns the failure code before printing anything.
int Run(const GlobalOptions& global) {
    const std::optional<OpenedMachine> opened = OpenMachine(global);
    if (!opened) {
        return kExitFailure;
    }
    host::MachineSession&     session     = *opened->session;
    const MachineDescription& description = session.Description();
    std::printf("%s (short name %s) by %s\n", description.fullName, description.shortName,
                description.author);
    std::printf("library: %s\n", opened->library->Path().c_str());
    std::printf("%d parameters, in host order:\n\n", description.parameterCount);
    std::printf("  #  %-9s %-14s %-5s %-9s %7s %8s   %s\n", "name", "long name", "kind", "range",
                "default", "no value", "texts of minimum | default | maximum");
    for (int i = 0; i < description.parameterCount; ++i) {
        const ParameterDescriptor& parameter = *description.parameterList[i];
        const std::string          range =
            std::to_string(parameter.minimum) + ".." + std::to_string(parameter.maximum);
        const char* kind = parameter.kind == WordValue   ? "word"
                           : parameter.kind == ByteValue ? "byte"
                                                         : "?";
        std::string texts;
        // Text takes the raw value as an argument, so the minimum and maximum can be shown without
        // setting them. A value without a text still fills its place with "(none)", which keeps
        // the three in order.
        for (std::int32_t value : {parameter.minimum, parameter.defaultValue, parameter.maximum}) {
            texts += texts.empty() ? "" : " | ";
            texts += session.Text(i, value).value_or("(none)");
        }
        std::printf("  %d  %-9s %-14s %-5s %-9s %7d %8d   %s\n", i, parameter.shortName,
                    parameter.longName, kind, range.c_str(), parameter.defaultValue,
                    parameter.noValue, texts.c_str());
    }
    // The defaults as they run, with what the sound does, and what each unit means, once.
    std::printf("\nBy default, ");
    PrintParameters(*opened->library, {});
    std::printf("\nWhat the values mean:\n");
    // Links the machine's parameter positions to the ones the host knows. A position it can't
    // place is left out below, though the table above still lists it.
    const host::ParameterMap map(description);
    for (int i = 0; i < description.parameterCount; ++i) {
        const std::optional<host::Parameter> known = map.At(i);
        if (known) {
            std::printf("  %-9s %s\n", description.parameterList[i]->shortName,
                        host::RowOf(*known).meaning);
        }
    }
    std::printf("\nSet them with --set NAME=VALUE (see 'trevo process --help'). A plain number is "
                "in the unit above\n(Ratio=4 is 4:1, Attack=10 is 10 ms, Knee=6 is 6 dB wide); a "
                "label or its raw value picks a choice\n(\"F Type=bp\", Bypass=2 is On); raw:N "
                "gives any parameter the machine's raw value N (Ratio=raw:30).\n");
    std::printf(
        "\nThe host's own controls of the detector ('trevo process' and presets, --set or "
        "their option):\n"
        "  --key KEY  the detector hears KEY instead of the input (mono, or the input's "
        "channels;\n"
        "             converted to its rate; silence after its end, cut at the input's); the "
        "input gets\n"
        "             the gain with the makeup: music ducked under a voice\n");
    // Rows tied to a machine parameter are skipped, as the loop over the machine's parameters
    // deals with those; what remains are controls that exist only in the host.
    for (const host::ControlRow& row : host::ControlRows()) {
        if (!row.parameter) {
            PrintMeaning(row.machineName, row.meaning);
        }
    }
    std::printf(
        "A digitally silent key frame gets the gain the machine gives as its envelope decays "
        "through\n"
        "the silence, at once: no wait and no hold.\n");
    return kExitSuccess;
}

} // namespace

Command AddInfoCommand(CLI::App& app, const GlobalOptions& global) {
    // The "ten" is fixed text, while Run prints the count from the description.
    CLI::App* command =
        app.add_subcommand("info", "Show the machine's description and its ten parameters");
    command->footer("Examples:\n"
                    "  trevo info\n"
                    "  trevo info --machine \"/usr/local/lib/trevo/nv trevo.so\"");
    // Captures the options by reference, so the run sees the values they hold when it starts, not
    // those at registration. The options must therefore outlive the returned Command.
    return [&global] { return Run(global); };
}

} // namespace trevo::cli
