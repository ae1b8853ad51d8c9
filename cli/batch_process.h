// Many files through the machine at once: each on a machine of its own, as a single run
// would process it, N at a time, with one overall progress bar.
#ifndef TREVO_CLI_BATCH_PROCESS_H
#define TREVO_CLI_BATCH_PROCESS_H

#include <optional>
#include <string>
#include <vector>

#include "file_processing/file_processor.h"

namespace trevo::cli {

struct BatchNaming {
    std::string folder; // -o DIR
    std::string suffix; // --suffix TEXT, before the extension
    std::string ext;    // --ext EXT, without the dot; empty keeps each input's
};

// OUT of each input: DIR/NAME+SUFFIX.EXT. None, with a reason naming both, when two inputs
// would write the same OUT or an OUT would be one of the inputs.
std::optional<std::vector<std::string>> BatchOutputs(const std::vector<std::string>& inputs,
                                                     const BatchNaming& naming, std::string* error);

struct BatchItem {
    std::string                     input;
    std::string                     output;
    file_processing::ProcessOutcome outcome = file_processing::ProcessOutcome::Failed;
    std::string                     error;
    file_processing::ProcessResult  result;
};

// Runs `common` on every input/output pair, `jobs` at a time; every file is attempted (unless
// a signal asks to stop), whatever happens to the others. Notes and warnings go to `observer`
// prefixed with the input's name.
std::vector<BatchItem>
ProcessBatch(const host::MachineLibrary& library, const std::vector<std::string>& inputs,
             const std::vector<std::string>& outputs, const file_processing::ProcessRequest& common,
             int jobs, bool progress, const file_processing::ProcessObserver& observer);

// The end table: each file's time, input and output peaks, largest reduction and status.
std::string FormatBatchTable(const std::vector<BatchItem>& items);

} // namespace trevo::cli

#endif
