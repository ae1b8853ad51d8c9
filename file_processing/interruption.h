// SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1 and SIGUSR2 during a run: the handler
// only raises a flag, the run checks it between chunks, cleans up (no temporary file is left)
// and then ends by the same signal. SIGXFSZ is ignored: a write past a file-size limit fails.
#ifndef TREVO_FILE_PROCESSING_INTERRUPTION_H
#define TREVO_FILE_PROCESSING_INTERRUPTION_H

namespace trevo::file_processing {

void InstallInterruptionHandlers();
// The signal that asked the run to stop, or 0.
int InterruptingSignal();
// Ends the process by the interrupting signal with its default action, so that the caller
// (a shell, a script) sees how it ended; returns only if there was none.
void EndByInterruptingSignal();

} // namespace trevo::file_processing

#endif
