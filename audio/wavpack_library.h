// libwavpack, loaded when the first WavPack file is opened instead of at every program's start:
// most runs read WAV, FLAC or Ogg through libsndfile and never need it.
#ifndef TREVO_AUDIO_WAVPACK_LIBRARY_H
#define TREVO_AUDIO_WAVPACK_LIBRARY_H

#include <wavpack/wavpack.h>

#include <string>

namespace trevo::audio {

// The library's functions that the decoder calls.
struct WavpackLibrary {
    decltype(&WavpackOpenFileInput)     openFileInput;
    decltype(&WavpackCloseFile)         closeFile;
    decltype(&WavpackGetNumChannels)    numChannels;
    decltype(&WavpackGetSampleRate)     sampleRate;
    decltype(&WavpackGetNumSamples64)   numSamples;
    decltype(&WavpackGetMode)           mode;
    decltype(&WavpackGetBytesPerSample) bytesPerSample;
    decltype(&WavpackGetBitsPerSample)  bitsPerSample;
    decltype(&WavpackUnpackSamples)     unpackSamples;
    decltype(&WavpackGetNumErrors)      numErrors;
    decltype(&WavpackSeekSample64)      seekSample;
    decltype(&WavpackGetTagItem)        tagItem;
};

// Loads the library at the first call (one load, also when several threads call at once) and
// keeps it for the process. Null, with the reason in `error`, when it cannot be loaded.
const WavpackLibrary* LoadWavpack(std::string* error);

} // namespace trevo::audio

#endif
