// One machine as a stream processor for arrays, through the engine: interleaved frames at full
// scale 1.0 in, the frames finished so far out. Where the machine runs at the signal's own
// rate the frames go straight through (at 44100 Hz as `trevo process` sends a file's, so the
// same samples give the same output bit for bit); at other rates in the exact mode the engine
// learns the gain on a 44100 Hz copy and applies it to the signal's own samples, holding back
// up to Latency() frames, which Flush gives out at the end.
#ifndef TREVO_PYTHON_COMPRESSOR_H
#define TREVO_PYTHON_COMPRESSOR_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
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
    Compressor(std::shared_ptr<const LoadedMachine> machine, StartState start,
               engine::RateMode rateMode);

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
    bool             Started() const { return engine_ != nullptr; }
    int              Channels() const { return channels_; }
    int              RateHz() const { return rateHz_; }
    engine::RateMode RateMode() const { return rateMode_; }
    // The frames Process may hold back at most, for a stream at `rateHz`.
    static std::size_t Latency(engine::RateMode mode, int rateHz);

    // `frames` interleaved frames of 1 or 2 channels at `rateHz`, full scale 1.0, from
    // `input`; the frames finished so far, no more than `frames`, into `output` (which may be
    // the input's buffer), their number into `*given`. Floats go in as a float file's samples do,
    // doubles rounded to float first (as a double file is read) and written back exactly. The
    // first call of a stream fixes its layout. False with a reason when the machine or a
    // converter cannot be had.
    bool Process(const float* input, float* output, std::size_t frames, int channels, int rateHz,
                 std::size_t* given, std::string* error);
    bool Process(const double* input, double* output, std::size_t frames, int channels, int rateHz,
                 std::size_t* given, std::string* error);
    // The frames still held, so that the stream's output is as long as its input; the stream
    // then ends (the next Process starts a new one, as after Reset).
    bool Flush(std::vector<float>& rest, std::string* error);

    // The largest gain reduction of the last Process or Flush call in dB, makeup gain taken
    // out; none unless "Bypass" is "Off".
    std::optional<double> GainReductionDb() const;

    const LoadedMachine& Machine() const { return *machine_; }

private:
    bool Begin(int channels, int rateHz, std::string* error);
    // What both Process overloads do: start the stream on its first call, then run the frames.
    template <typename Sample>
    bool ProcessFrames(const Sample* input, Sample* output, std::size_t frames, int channels,
                       int rateHz, std::size_t* given, std::string* error);

    std::shared_ptr<const LoadedMachine> machine_;
    StartState                           start_;
    engine::RateMode                     rateMode_;
    std::vector<std::int32_t>            values_; // every raw value, in host order
    bool                                 compressing_ = false;
    double                               makeupDb_    = 0.0;
    std::unique_ptr<engine::Engine>      engine_;
    int                                  channels_ = 0;
    int                                  rateHz_   = 0;
    double smallestGain_ = std::numeric_limits<double>::infinity(); // last call's, full scale 1.0
    std::vector<float> floats_;                                     // a call's input as floats
    std::vector<float> finished_; // frames finished and not yet given, from finishedStart_
    std::size_t        finishedStart_ = 0;
};

} // namespace trevo::python

#endif
