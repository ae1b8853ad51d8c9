// One machine as a stream processor for arrays: interleaved frames at full scale 1.0 in, new
// frames out, through the command-line host's machine stage. At 44100 Hz the samples go
// through as `trevo process` sends a file's, so the same samples give the same output bit for
// bit; at other rates each call goes through the command-line host's stages for other rates
// (the machine learns its gain on a 44100 Hz copy, and the gain is applied to the call's own
// samples).
#ifndef TREVO_PYTHON_COMPRESSOR_H
#define TREVO_PYTHON_COMPRESSOR_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/machine_stage.h"
#include "host/parameter_arguments.h"
#include "python/loaded_machine.h"

namespace trevo::python {

enum class StartState {
    AfterSilence, // as after a long silence: the detector settled, nothing pulled down
    HostStart,    // as a host's AdapterStart leaves it: the envelope at full scale
};

// What a parameter holds now: its raw value, the machine's text of it, what the sound does
// with it physically (the text itself where it says so), and its value in its unit beside
// the raw one (none for a choice).
struct ParameterState {
    std::string           shortName;
    std::string           longName;
    std::int32_t          raw = 0;
    std::string           text;
    std::string           meaning;
    std::optional<double> value;
    std::string           unit;
};

class Compressor {
public:
    Compressor(std::shared_ptr<const LoadedMachine> machine, StartState start);

    // The current raw values in host order.
    const std::vector<std::int32_t>& Values() const { return values_; }
    // Settings over the current values; they reach the machine before the next frame.
    void Set(const std::vector<host::ParameterSetting>& settings);
    // Every parameter as it will run.
    std::vector<ParameterState> Parameters() const;

    // The stream starts again: the next Process makes a new machine with the current values,
    // started as the first one was.
    void Reset();

    // Whether the stream has started, and its layout.
    bool Started() const { return stage_ != nullptr; }
    int  Channels() const { return channels_; }
    int  RateHz() const { return rateHz_; }

    // `frames` interleaved frames of 1 or 2 channels at `rateHz`, full scale 1.0, from `input`
    // to `output` (which may be the same buffer). Floats go in as a float file's samples do,
    // doubles rounded to float first (as a double file is read) and written back exactly.
    // The first call of a stream fixes its layout. False with a reason when the machine or a
    // converter cannot be had.
    bool Process(const float* input, float* output, std::size_t frames, int channels, int rateHz,
                 std::string* error);
    bool Process(const double* input, double* output, std::size_t frames, int channels, int rateHz,
                 std::string* error);

    // The largest gain reduction of the last Process call in dB, makeup gain taken out; none
    // unless "Bypass" is "Off".
    std::optional<double> GainReductionDb() const;

    const LoadedMachine& Machine() const { return *machine_; }

private:
    bool Begin(int channels, int rateHz, std::string* error);
    // What both Process overloads do: start the stream on its first call, then run the frames.
    template <typename Sample>
    bool ProcessFrames(const Sample* input, Sample* output, std::size_t frames, int channels,
                       int rateHz, std::string* error);
    // Frames at the machine's rate: one chunk at a time into `output`.
    template <typename Sample>
    void RunAtMachineRate(const Sample* input, Sample* output, std::size_t frames);
    // Frames at another rate: the whole call through the command-line host's rate stages.
    template <typename Sample>
    bool RunAtOtherRate(const Sample* input, Sample* output, std::size_t frames,
                        std::string* error);

    std::shared_ptr<const LoadedMachine>  machine_;
    StartState                            start_;
    std::vector<std::int32_t>             values_; // every raw value, in host order
    bool                                  compressing_ = false;
    double                                makeupDb_    = 0.0;
    std::unique_ptr<engine::MachineStage> stage_;
    int                                   channels_ = 0;
    int                                   rateHz_   = 0;
    double smallestGain_ = std::numeric_limits<double>::infinity(); // last call's, full scale 1.0
    std::vector<float> chunk_;                                      // one chunk of input as floats
    std::vector<float> work_;                                       // one chunk at full scale 32768
};

} // namespace trevo::python

#endif
