// A file through the side-chain engine: the detector on a key or with a link, lookahead or
// mix of its own, chunk after chunk, reading, the engine and writing each on its own thread.
#ifndef TREVO_FILE_PROCESSING_SIDE_CHAIN_RUN_H
#define TREVO_FILE_PROCESSING_SIDE_CHAIN_RUN_H

#include <chrono>
#include <string>

#include "audio/audio_file.h"
#include "file_processing/file_processor.h"
#include "file_processing/key_source.h"

namespace trevo::file_processing {

// `key` may be null (the detector hears the program). Fills `result` as ProcessFile does.
ProcessOutcome RunSideChain(const host::MachineLibrary& library, const ProcessRequest& request,
                            audio::AudioReader& reader, KeySource* key, audio::AudioWriter& writer,
                            const ProcessObserver&                observer,
                            std::chrono::steady_clock::time_point started, ProcessResult* result,
                            std::string* error);

} // namespace trevo::file_processing

#endif
