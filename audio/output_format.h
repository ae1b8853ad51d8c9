// Which file type and sample format an output gets, from its extension and --format, and the
// rates a container's codec takes. Every pair that is accepted here is written and read back by
// the usual tools; every other pair is refused before any work, with the reason.
#ifndef TREVO_AUDIO_OUTPUT_FORMAT_H
#define TREVO_AUDIO_OUTPUT_FORMAT_H

#include <optional>
#include <string>
#include <vector>

namespace trevo::audio {

// The format of an output file (SF_FORMAT_* major | subtype): its container from the path's
// extension, the sample format from `requested` (one of SampleFormatChoices()) or else the
// input's. `note` receives a line when the input's sample format does not fit the container
// and another is written. Null with a reason when the extension or the requested format is
// unknown, or the container cannot hold it.
std::optional<int> ChooseOutputFormat(const std::string& path, int inputFormat,
                                      const std::string& requested, int channels, int sampleRate,
                                      std::string* note, std::string* error);

// The rate an output in `format` is written at for frames at `inputRateHz`: the same rate, or
// for a codec that takes only some rates (Opus, MP3) the nearest one it takes at or above it
// (else its highest). `note` receives a line when the rate changes.
int OutputRateHz(int format, int inputRateHz, std::string* note);

// The sample format names that --format accepts, for messages and help.
std::string SampleFormatChoices();

// The output file types by their usual extension ("wav", "aiff", ...), for completion.
std::vector<std::string> OutputTypes();

// The same for messages and help (".wav, .aiff, ... or .rf64").
std::string OutputExtensions();

} // namespace trevo::audio

#endif
