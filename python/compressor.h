// One machine as a stream processor for arrays, through the engine: interleaved frames at full
// scale 1.0 in, the frames finished so far out. Where the machine runs at the signal's own
// rate the frames go straight through (at 44100 Hz as `trevo process` sends a file's, so the
// same samples give the same output bit for bit); at other rates in the exact mode the engine
// learns the gain on a 44100 Hz copy and applies it to the signal's own samples, holding back
// up to Latency() frames, which Flush gives out at the end. With a key signal, a link other
// than linked, a lookahead, a mix or more than two channels the stream runs through the
// side-chain engine instead: the detector's machines on the key (or the program), their gain
// applied to the program, the output aligned with the input and the lookahead held back too.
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
#include "engine/side_chain.h"
#include "engine/side_chain_options.h"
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
    // Settings over the current values; they reach the machine before the next frame (on the
    // side-chain path, the detector's next frame). False with a reason, and nothing changed,
    // when a running side-chain stream cannot take them ("Bypass" into or out of "Envelope").
    bool Set(const std::vector<host::ParameterSetting>& settings, std::string* error);
    // Every parameter as it will run.
    std::vector<ParameterState> Parameters() const;

    // The detector's options (the key's channel count aside, which the first Process call
    // fixes): only while the stream has not started; false otherwise.
    const engine::SideChainOptions& SideChain() const { return options_; }
    bool                            SetSideChain(const engine::SideChainOptions& options);
    // Why a call with a key of `keyChannels` (0: none) cannot go on a stream whose key has
    // `streamKeyChannels`; empty when it can. A stream keeps its key, or its lack of one.
    static std::string KeyRefusal(int streamKeyChannels, int keyChannels);

    // The stream starts again: the next Process makes a new machine with the current values,
    // started as the first one was.
    void Reset();

    // Whether the stream has started, and its layout.
    bool             Started() const { return engine_ != nullptr || sideChain_ != nullptr; }
    int              Channels() const { return channels_; }
    int              KeyChannels() const { return keyChannels_; } // 0: no key
    int              RateHz() const { return rateHz_; }
    engine::RateMode RateMode() const { return rateMode_; }
    // The frames Process may hold back at most, for a stream at `rateHz` with this
    // Compressor's lookahead (non-finite samples aside, whose gain waits for a finite one).
    std::size_t Latency(int rateHz) const;

    // `frames` interleaved frames of 1 to engine::kMostChannels channels at `rateHz`, full
    // scale 1.0, from `input`, and as many frames of `keyChannels` channels from `key` (null
    // and 0 for no key); the frames finished so far, no more than `frames`, into `output`
    // (which may be the input's buffer), their number into `*given`. Floats go in as a float
    // file's samples do, doubles rounded to float first (as a double file is read) and written
    // back exactly. The first call of a stream fixes its layout, key or none. False with a
    // reason when the machine or a converter cannot be had or the layout cannot be run.
    bool Process(const float* input, const float* key, float* output, std::size_t frames,
                 int channels, int keyChannels, int rateHz, std::size_t* given, std::string* error);
    bool Process(const double* input, const double* key, double* output, std::size_t frames,
                 int channels, int keyChannels, int rateHz, std::size_t* given, std::string* error);
    // The frames still held, so that the stream's output is as long as its input; the stream
    // then ends (the next Process starts a new one, as after Reset).
    bool Flush(std::vector<float>& rest, std::string* error);

    // The largest gain reduction of the last Process or Flush call in dB, makeup gain taken
    // out (on the side-chain path, of the detector's frames the call ran); none unless
    // "Bypass" is "Off".
    std::optional<double> GainReductionDb() const;

    const LoadedMachine& Machine() const { return *machine_; }

private:
    bool Begin(int channels, int keyChannels, int rateHz, std::string* error);
    // What both Process overloads do: start the stream on its first call, then run the frames.
    template <typename Sample>
    bool ProcessFrames(const Sample* input, const Sample* key, Sample* output, std::size_t frames,
                       int channels, int keyChannels, int rateHz, std::size_t* given,
                       std::string* error);
    // The frames finished and not yet given, no more than `count` samples, into `output`.
    template <typename Sample> std::size_t Give(Sample* output, std::size_t count);

    std::shared_ptr<const LoadedMachine>     machine_;
    StartState                               start_;
    engine::RateMode                         rateMode_;
    std::vector<std::int32_t>                values_; // every raw value, in host order
    bool                                     compressing_ = false;
    double                                   makeupDb_    = 0.0;
    engine::SideChainOptions                 options_;
    std::unique_ptr<engine::Engine>          engine_;
    std::unique_ptr<engine::SideChainEngine> sideChain_; // instead of engine_, see above
    int                                      channels_    = 0;
    int                                      keyChannels_ = 0;
    int                                      rateHz_      = 0;
    double smallestGain_ = std::numeric_limits<double>::infinity(); // last call's, full scale 1.0
    std::vector<float> floats_;                                     // a call's input as floats
    std::vector<float> keyFloats_;                                  // and its key
    std::vector<float> finished_; // frames finished and not yet given, from finishedStart_
    std::size_t        finishedStart_ = 0;
};

} // namespace trevo::python

#endif
