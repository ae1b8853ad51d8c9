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

// Points standard output at /dev/null so that no report reaches it (-q). The original
// standard output stays open for AudioOutputDescriptor.
void SilenceStandardOutput();

// A descriptor of the standard output the program was started with, for audio written to
// '-'; from then on, what the program prints on standard output goes to standard error (or
// nowhere, when silenced), so that nothing but the audio reaches the stream. -1 on failure.
int AudioOutputDescriptor();

} // namespace trevo::cli

#endif
