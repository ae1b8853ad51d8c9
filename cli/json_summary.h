// The run's summary for programs: `trevo process --json FILE`.
#ifndef TREVO_CLI_JSON_SUMMARY_H
#define TREVO_CLI_JSON_SUMMARY_H

#include <string>
#include <vector>

#include "file_processing/file_processor.h"
#include "host/machine_library.h"
#include "host/parameter_arguments.h"

namespace trevo::cli {

// Who made the summary, for its "tool" entry.
struct JsonSummaryOrigin {
    std::string toolVersion;    // trevo's
    std::string machinePath;    // the machine library's file
    std::string machineBuildId; // its build ID in hexadecimal, or empty
};

// A JSON object: the parameters (raw value, the machine's text, the physical value and what
// the sound does), the input and output formats, levels, gain-reduction statistics, clip and
// non-finite counts, timings and versions. Levels of silence (-inf dBFS) are null.
std::string JsonSummary(const host::MachineLibrary&                library,
                        const std::vector<host::ParameterSetting>& settings,
                        const file_processing::ProcessRequest&     request,
                        const file_processing::ProcessResult&      result,
                        const JsonSummaryOrigin&                   origin);

} // namespace trevo::cli

#endif
