/*
 * Holds one process-wide level, Normal until SetVerbosity replaces it, without locking.
 */
#include "cli/verbosity.h"

namespace trevo::cli {

namespace {

Verbosity verbosity = Verbosity::Normal;

} // namespace

void SetVerbosity(Verbosity chosen) {
    verbosity = chosen;
}

Verbosity CurrentVerbosity() {
    return verbosity;
}

} // namespace trevo::cli
