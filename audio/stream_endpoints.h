// IN and OUT as streams: standard input and output ("-"), pipes, FIFOs, process substitution,
// and headerless raw samples.
#ifndef TREVO_AUDIO_STREAM_ENDPOINTS_H
#define TREVO_AUDIO_STREAM_ENDPOINTS_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_file.h"

namespace trevo::audio {

// How a stream input is described when it carries no header (--input-type raw and the rest).
struct StreamInput {
    std::string type;         // --input-type: "raw", or a container to insist on
    int         rateHz   = 0; // --input-rate
    int         channels = 0; // --input-channels
    std::string format;       // --input-format: the raw samples' format, pcm16 unless given
};

// Whether IN is read as a stream: "-", a pipe or FIFO, or raw samples.
bool ReadsAsStream(const std::string& path, const StreamInput& described);
// Whether OUT is written as a stream: "-", a pipe or FIFO.
bool WritesAsStream(const std::string& path);

// "standard input" for "-", else the quoted path.
std::string InputName(const std::string& path);
std::string OutputName(const std::string& path);

// IN as a stream; null with a reason. `badUsage` turns true when the description itself is
// wrong (raw without rate and channels, an unknown format, a container other than the one
// insisted on).
std::unique_ptr<AudioReader> OpenInputStream(const std::string& path, const StreamInput& described,
                                             bool* badUsage, std::string* error);

// The format of OUT as a stream of container `type` (--type, else OUT's extension): the
// containers whose readers take a stream of unknown length. Null with a reason.
std::optional<int> StreamOutputFormat(const std::string& path, const std::string& type,
                                      int inputFormat, const std::string& requested, int channels,
                                      int sampleRate, std::string* note, std::string* error);

// OUT as a stream; standard output for "-" (from then on, what the program prints on standard
// output goes to standard error).
std::unique_ptr<AudioWriter> CreateOutputStream(const std::string& path, const AudioLayout& layout,
                                                int framesRateHz, std::string* error);

// The containers a stream can be written in, for messages and help.
std::string StreamTypes();
// The same as words ("wav", ..., "raw"), for completion.
std::vector<std::string> StreamTypeNames();

} // namespace trevo::audio

#endif
