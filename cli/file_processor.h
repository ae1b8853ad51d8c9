// One audio file through the machine, as a host runs it: full scale 32768, blocks of at most
// 256 frames, mono files on the mono path and stereo files on the stereo path, at 44100 Hz.
#ifndef TREVO_CLI_FILE_PROCESSOR_H
#define TREVO_CLI_FILE_PROCESSOR_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/audio_file.h"
#include "cli/level_summary.h"
#include "host/machine_format.h"
#include "host/machine_library.h"
#include "host/parameter_arguments.h"

namespace trevo::cli {

struct ProcessRequest {
    std::string                         inputPath;
    std::string                         outputPath;
    std::vector<host::ParameterSetting> settings;     // applied over the machine's defaults
    std::string                         sampleFormat; // --format; empty keeps the input's
    bool                                nativeRate  = false;
    double                              prerollMs   = 0.0;
    bool                                collectPlot = false; // also run the side-chain listener
    bool                                progress    = false;
};

// One column of the levels picture: a span of frames at the machine's rate.
struct PlotBin {
    float  inputMin = 0.0f, inputMax = 0.0f; // full scale 1.0, over both channels
    float  outputMin = 0.0f, outputMax = 0.0f;
    float  sideChainPeak = 0.0f; // the filtered side-chain signal
    double smallestGain  = 0.0;  // out/in, +inf when nothing could be measured
};

struct ProcessResult {
    AudioLayout          input;
    AudioLayout          output;
    int                  machineRateHz  = host::kMachineRateHz;
    std::int64_t         clippedSamples = 0;
    RunSummary           summary;
    double               thresholdDbfs = 0.0;   // from the machine's "Treshold" text
    double               makeupDb      = 0.0;   // from the machine's "Gain" text
    bool                 compressing   = false; // "Bypass" is "Off"
    std::vector<PlotBin> bins;
    double               binSeconds = 0.0;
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
};

ProcessOutcome ProcessFile(const host::MachineLibrary& library, const ProcessRequest& request,
                           const ProcessObserver& observer, ProcessResult* result,
                           std::string* error);

// The number at the start of a value text ("-20.0 dB" gives -20), or `otherwise`.
double TextNumber(const std::optional<std::string>& text, double otherwise);

} // namespace trevo::cli

#endif
