// One audio file through the machine, as a host runs it, at 44100 Hz: the file is read, brought
// to the machine's rate, run through the machine, metered and written, a chunk at a time (one
// stage file each); this is the entry point for every caller that processes a file.
#ifndef TREVO_FILE_PROCESSING_FILE_PROCESSOR_H
#define TREVO_FILE_PROCESSING_FILE_PROCESSOR_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_file.h"
#include "audio/stream_endpoints.h"
#include "engine/level_meter.h"
#include "engine/machine_stage.h"
#include "engine/metering_stage.h"
#include "engine/rate_mode.h"
#include "engine/side_chain_options.h"
#include "file_processing/run_summary.h"
#include "host/machine_format.h"
#include "host/machine_library.h"
#include "host/parameter_arguments.h"

namespace trevo::file_processing {

struct ProcessRequest {
    std::string                         inputPath;
    std::string                         outputPath;
    std::vector<host::ParameterSetting> settings;     // applied over the machine's defaults
    std::string                         sampleFormat; // --format; empty keeps the input's
    engine::RateMode                    rateMode    = engine::RateMode::Exact;
    double                              prerollMs   = 0.0;
    bool                                collectPlot = false; // also run the side-chain listener
    bool                                force       = false; // replace a read-only OUT
    bool                                noClobber   = false; // keep an OUT that exists when done
    bool                                keepTags    = true;  // copy IN's title, artist, ...
    std::string                         outputType;          // -t EXT: OUT's type as a stream
    audio::StreamInput                  streamInput;         // how a headerless IN is laid out
    bool hostStart = false; // the host's start (envelope at full scale), not after silence
    // Each stage on a thread of its own; false runs them all on the caller's thread (a batch
    // whose files keep every worker busy: more threads would only compete for processors).
    bool stageThreads = true;
    // OUT's temporary files left by runs that ended before finishing are removed first (a
    // batch removes those of all its OUTs at once before its files, and says false here).
    bool                     removeAbandoned = true;
    std::string              keyPath;   // the detector's key file; empty: the program itself
    std::string              keyFolder; // a batch's keys: the file of IN's name in this folder
    engine::SideChainOptions sideChain; // link, lookahead and mix (keyChannels from the key)
};

struct ProcessResult {
    audio::AudioLayout           input;
    audio::AudioLayout           output;
    int                          machineRateHz  = host::kMachineRateHz;
    std::int64_t                 clippedSamples = 0;
    RunSummary                   summary;
    double                       thresholdDbfs = 0.0;   // from the machine's "Treshold" text
    double                       makeupDb      = 0.0;   // from the machine's "Gain" text
    bool                         compressing   = false; // "Bypass" is "Off"
    std::vector<engine::PlotBin> bins;
    double                       binSeconds = 0.0;
    // How the file met the machine: "file rate" (the machine ran on the file's own frames),
    // "gain transfer" (its gain, learnt at the machine's rate, applied to the file's samples)
    // or "round trip" (its output converted back: the side-chain signal).
    std::string ratePath;
};

enum class ProcessOutcome {
    Done,
    BadUsage,    // the request itself is wrong: OUT is IN, unknown output type or --format
    Failed,      // the input cannot be read, the output cannot be written, ...
    Interrupted, // a signal asked to stop; nothing was left behind
};

// Notes and warnings as they arise ("resampling 48000 Hz ..."), without a prefix.
struct ProcessObserver {
    std::function<void(const std::string&)> note;
    std::function<void(const std::string&)> warning;
    // Once the files are open and the request is sound, before the first frame.
    std::function<void()> ready = [] {};
    // After each chunk is written, with the fraction of the input read, 0 to 1 (not for
    // streams); then once when the last frame is written or the run fails.
    std::function<void(double)> progress      = [](double) {};
    std::function<void()>       progressEnded = [] {};
};

ProcessOutcome ProcessFile(const host::MachineLibrary& library, const ProcessRequest& request,
                           const ProcessObserver& observer, ProcessResult* result,
                           std::string* error);

// The machine frames a preroll of `ms` takes: no more than the file holds (a longer preroll
// would only run out of frames).
std::int64_t PrerollFrames(double ms, int machineRateHz, const audio::AudioLayout& input);

} // namespace trevo::file_processing

#endif
