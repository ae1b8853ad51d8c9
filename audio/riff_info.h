// The INFO list of a RIFF (WAV) file, read through libsndfile's chunk reader: the entries
// libsndfile does not turn into strings itself, such as the track number under the id other
// programs write ("IPRT"; libsndfile reads only "ITRK").
#ifndef TREVO_AUDIO_RIFF_INFO_H
#define TREVO_AUDIO_RIFF_INFO_H

#include <sndfile.h>

#include <cstddef>
#include <string>
#include <vector>

#include "audio/audio_file.h"

namespace trevo::audio {

struct RiffInfo {
    std::vector<Tag>         tags;   // entries with a libsndfile string id
    std::vector<std::string> unkept; // names of the others ("language"), which no writer takes
};

// The entries of a LIST chunk's data ("INFO" and then id, size, text, ...); anything else
// gives nothing. Empty texts are skipped.
RiffInfo ParseInfoList(const unsigned char* data, std::size_t size);

// Every INFO list of an open file; nothing for files without one.
RiffInfo ReadRiffInfo(SNDFILE* file);

} // namespace trevo::audio

#endif
