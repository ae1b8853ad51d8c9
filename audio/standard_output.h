// The process's standard output when audio is written to it: the audio gets the original
// descriptor and everything printed goes to standard error (or nowhere, when silenced).
#ifndef TREVO_AUDIO_STANDARD_OUTPUT_H
#define TREVO_AUDIO_STANDARD_OUTPUT_H

namespace trevo::audio {

// Points standard output at /dev/null so that no report reaches it (-q). The original
// standard output stays open for AudioOutputDescriptor.
void SilenceStandardOutput();

// A descriptor of the standard output the program was started with, for audio written to
// '-'; from then on, what the program prints on standard output goes to standard error (or
// nowhere, when silenced), so that nothing but the audio reaches the stream. -1 on failure.
int AudioOutputDescriptor();

} // namespace trevo::audio

#endif
