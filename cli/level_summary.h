// Levels and the run's summary as `trevo` prints them.
#ifndef TREVO_CLI_LEVEL_SUMMARY_H
#define TREVO_CLI_LEVEL_SUMMARY_H

#include <string>

#include "file_processing/run_summary.h"

namespace trevo::cli {

// A level in dBFS as the summaries align it: six characters, one decimal, "  -inf" for
// silence.
std::string DbfsFigure(double dbfs);

// A few aligned lines, e.g. "input      peak  -3.0 dBFS   RMS -18.1 dBFS".
std::string FormatSummary(const file_processing::RunSummary& summary);

} // namespace trevo::cli

#endif
