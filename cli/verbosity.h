// How much `trevo` says: -q only errors, -v also the details of a run.
#ifndef TREVO_CLI_VERBOSITY_H
#define TREVO_CLI_VERBOSITY_H

namespace trevo::cli {

enum class Verbosity { Quiet, Normal, Verbose };

void        SetVerbosity(Verbosity verbosity);
Verbosity   CurrentVerbosity();
inline bool Quiet() {
    return CurrentVerbosity() == Verbosity::Quiet;
}
inline bool Verbose() {
    return CurrentVerbosity() == Verbosity::Verbose;
}

} // namespace trevo::cli

#endif
