/*
 * Runs one audio stream through the loaded machine, call by call, and keeps the settings that
 * outlive a stream. The first process call reaches Begin, which builds either a plain engine or a
 * side-chain engine from the stored values and options; later calls feed that same engine.
 * Finished samples the caller has no room for wait in a queue, which Give drains and Flush empties
 * before it ends the stream. Each successful process or flush call also records the smallest gain,
 * from which GainReductionDb answers.
 */
#include "python/compressor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "host/control_conversion.h"
#include "host/gain_meter.h"
#include "host/machine_format.h"
#include "host/parameter_sentences.h"
#include "host/parameter_units.h"

namespace trevo::python {

// The defaults are read through the machine_ member, since the parameter has been moved from by
// then; machine_ must therefore be declared before values_.
Compressor::Compressor(std::shared_ptr<const LoadedMachine> machine, StartState start,
                       engine::RateMode rateMode)
    : machine_(std::move(machine)), start_(start), rateMode_(rateMode),
      values_(machine_->Defaults()) {
    // With no settings and no engine yet, this call only derives compressing_ and makeupDb_ from
    // the defaults, and it cannot report an error.
    std::string error;
    Set({}, &error);
}

// The side-chain engine goes first because it can refuse; a refusal then leaves the stored values
// as they were. An index outside values_, negative ones included, makes at() throw.
bool Compressor::Set(const std::vector<host::ParameterSetting>& settings, std::string* error) {
    if (sideChain_ && !sideChain_->Set(settings, error)) {
        return false;
    }
    for (const host::ParameterSetting& setting : settings) {
        values_.at(static_cast<std::size_t>(setting.index)) = setting.raw;
    }
    if (engine_) {
        engine_->Set(settings);
    }
    const host::ParameterMap& map    = machine_->Map();
    const int                 bypass = map.IndexOf(host::Parameter::Bypass);
    const int                 gain   = map.IndexOf(host::Parameter::Gain);
    // The state is judged by the machine's own text for the value, not by a raw number. A machine
    // without this parameter, or without a text for the value, counts as not compressing.
    compressing_ =
        bypass >= 0 && machine_->Text(bypass, values_[static_cast<std::size_t>(bypass)]) ==
                           std::string(host::kBypassOffLabel);
    makeupDb_ =
        gain >= 0
            ? engine::TextNumber(machine_->Text(gain, values_[static_cast<std::size_t>(gain)]), 0.0)
            : 0.0;
    return true;
}

std::vector<ParameterState> Compressor::Parameters() const {
    const MachineDescription& description = machine_->Description();
    const host::ParameterMap& map         = machine_->Map();
    // Holds the values by host::Parameter instead of by machine index, because the host's reading
    // of one parameter is given the whole set. Parameters the machine lacks read as 0.
    host::RawValues           known;
    for (int i = 0; i < host::kKnownParameterCount; ++i) {
        const int index = map.IndexOf(static_cast<host::Parameter>(i));
        known.raw[i]    = index >= 0 ? values_[static_cast<std::size_t>(index)] : 0;
    }
    std::vector<ParameterState> states;
    for (int i = 0; i < description.parameterCount; ++i) {
        const ParameterDescriptor&           descriptor = *description.parameterList[i];
        const std::int32_t                   raw        = values_[static_cast<std::size_t>(i)];
        const std::optional<host::Parameter> parameter  = map.At(i);
        const std::string                    text       = machine_->Text(i, raw).value_or("");
        // Where the machine's text does not say what the sound does, the host's reading of
        // the raw value does (the same line `trevo` prints beside the text).
        const bool explained = parameter && !host::TextSaysIt(*parameter);
        // A parameter the map does not know still gets an entry, with the machine's text, no
        // physical value and an empty unit.
        states.push_back({descriptor.shortName, descriptor.longName, raw, text,
                          explained ? host::WhatTheSoundDoes(*parameter, known) : text,
                          parameter ? host::PhysicalAtMachineRate(*parameter, known) : std::nullopt,
                          parameter ? host::RowOf(*parameter).unit : ""});
    }
    return states;
}

// Refused during a stream, since Begin copies the options into the engine only once. The key's
// channel count is cleared because Begin takes it from the key actually given.
bool Compressor::SetSideChain(const engine::SideChainOptions& options) {
    if (Started()) {
        return false;
    }
    options_             = options;
    options_.keyChannels = 0;
    return true;
}

// Ends the stream but keeps the parameter values, the side-chain options and the last smallest
// gain, so GainReductionDb still answers after a flush.
void Compressor::Reset() {
    engine_.reset();
    sideChain_.reset();
    finished_.clear();
    finishedStart_ = 0;
    channels_      = 0;
    keyChannels_   = 0;
    rateHz_        = 0;
}

// An empty result means the key fits the stream. The zero cases come first so that they get their
// own wording: a stream with 2 key channels given 1 reaches the last message, but given 0 it is
// told to keep supplying the key.
std::string Compressor::KeyRefusal(int streamKeyChannels, int keyChannels) {
    if (keyChannels == streamKeyChannels) {
        return "";
    }
    if (streamKeyChannels == 0) {
        return "this stream started without a key; give none until flush() or reset()";
    }
    if (keyChannels == 0) {
        return "this stream started with a key; give it to every process() call until flush() "
               "or reset()";
    }
    return "this stream's key has " + std::to_string(streamKeyChannels) +
           " channels; call reset() before giving " + std::to_string(keyChannels);
}

// Worked out from the rate mode and the options, not from a running engine, so it can be asked
// before a stream starts.
std::size_t Compressor::Latency(int rateHz) const {
    return engine::Engine::StreamLatency(rateMode_, rateHz) + options_.LookaheadFrames(rateHz);
}

// On a running stream only the key is checked, and channels and rateHz take effect just on the
// call that starts it. A failed start stores nothing, so the caller can try again.
bool Compressor::Begin(int channels, int keyChannels, int rateHz, std::string* error) {
    if (Started()) {
        *error = KeyRefusal(keyChannels_, keyChannels);
        return error->empty();
    }
    // The full set of current values is passed on, so changes made through Set before the stream
    // began reach the new engine.
    std::vector<host::ParameterSetting> settings;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        settings.push_back({static_cast<int>(i), values_[i]});
    }
    engine::SideChainOptions options = options_;
    options.keyChannels              = keyChannels;
    if (options.NeedsGainPath(channels)) {
        engine::SideChainSetup setup;
        setup.channels     = channels;
        setup.signalRateHz = rateHz;
        setup.rateMode     = rateMode_;
        setup.settings     = std::move(settings);
        setup.hostStart    = start_ == StartState::HostStart;
        setup.options      = options;
        setup.aligned      = true;
        // Held in a local until Prepare succeeds; storing it earlier would leave a half-prepared
        // engine behind after a failure.
        auto running       = std::make_unique<engine::SideChainEngine>(machine_->Library(), setup);
        if (!running->Prepare(error)) {
            return false;
        }
        sideChain_ = std::move(running);
    } else {
        engine::EngineSetup setup;
        setup.channels     = channels;
        setup.signalRateHz = rateHz;
        setup.rateMode     = rateMode_;
        setup.settings     = std::move(settings);
        setup.hostStart    = start_ == StartState::HostStart;
        // Settings may change from call to call: the machine runs in "Bypass" On too.
        setup.fixedSettings = false;
        auto running        = std::make_unique<engine::Engine>(machine_->Library(), setup);
        if (!running->Prepare(error)) {
            return false;
        }
        engine_ = std::move(running);
    }
    channels_    = channels;
    keyChannels_ = keyChannels;
    rateHz_      = rateHz;
    return true;
}

namespace {

// `count` samples as floats: the samples themselves, or doubles rounded into `floats`.
template <typename Sample>
const float* AsFloats(const Sample* samples, std::size_t count, std::vector<float>& floats) {
    // Floats come back as the caller's own pointer. Doubles come back as a pointer into the
    // buffer, valid until that buffer is next resized, which is why the input and the key each
    // have their own.
    if constexpr (std::is_same_v<Sample, float>) {
        return samples;
    } else {
        floats.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            floats[i] = static_cast<float>(samples[i]);
        }
        return floats.data();
    }
}

} // namespace

// Counts samples, not frames, and moves a read offset instead of erasing on each call. With 1000
// samples queued and room for 400, the first call leaves the offset at 400; the second brings it
// to 800, past half, so those 800 are erased and 200 remain. An erase thus never moves more
// samples than have been read.
template <typename Sample> std::size_t Compressor::Give(Sample* output, std::size_t count) {
    const std::size_t ready = finished_.size() - finishedStart_;
    const std::size_t give  = std::min(ready, count);
    std::copy(finished_.begin() + static_cast<std::ptrdiff_t>(finishedStart_),
              finished_.begin() + static_cast<std::ptrdiff_t>(finishedStart_ + give), output);
    finishedStart_ += give;
    if (finishedStart_ > 0 && finishedStart_ >= finished_.size() / 2) {
        finished_.erase(finished_.begin(),
                        finished_.begin() + static_cast<std::ptrdiff_t>(finishedStart_));
        finishedStart_ = 0;
    }
    return give;
}

template <typename Sample>
bool Compressor::ProcessFrames(const Sample* input, const Sample* key, Sample* output,
                               std::size_t frames, int channels, int keyChannels, int rateHz,
                               std::size_t* given, std::string* error) {
    // A null key counts as zero key channels whatever keyChannels says.
    if (!Begin(channels, key != nullptr ? keyChannels : 0, rateHz, error)) {
        return false;
    }
    const std::size_t count = frames * static_cast<std::size_t>(channels_);
    if (sideChain_) {
        const float* in = AsFloats(input, count, floats_);
        const float* keyIn =
            key != nullptr
                ? AsFloats(key, frames * static_cast<std::size_t>(keyChannels_), keyFloats_)
                : nullptr;
        // Measuring restarts before the block is fed, so that the gain read afterwards belongs to
        // this call.
        sideChain_->StartMeasuring();
        if (!sideChain_->Feed(in, keyIn, frames, finished_, error)) {
            return false;
        }
        // No more frames than the call gave: the rest of those finished wait for the next call.
        *given        = Give(output, count) / static_cast<std::size_t>(channels_);
        smallestGain_ = sideChain_->SmallestGain();
        return true;
    }
    engine_->StartMeasuring();
    // Without a rate change the engine writes straight to the output, so the queue is bypassed and
    // the frames given equal the frames taken.
    if (engine_->Path() == engine::RatePath::Same) {
        engine_->RunDirect(input, output, frames);
        *given        = frames;
        smallestGain_ = engine_->SmallestGain();
        return true;
    }
    if (!engine_->Feed(AsFloats(input, count, floats_), frames, finished_, error)) {
        return false;
    }
    // No more frames than the call gave: the rest of those finished wait for the next call.
    *given        = Give(output, count) / static_cast<std::size_t>(channels_);
    smallestGain_ = engine_->SmallestGain();
    return true;
}

bool Compressor::Process(const float* input, const float* key, float* output, std::size_t frames,
                         int channels, int keyChannels, int rateHz, std::size_t* given,
                         std::string* error) {
    return ProcessFrames(input, key, output, frames, channels, keyChannels, rateHz, given, error);
}

bool Compressor::Process(const double* input, const double* key, double* output, std::size_t frames,
                         int channels, int keyChannels, int rateHz, std::size_t* given,
                         std::string* error) {
    return ProcessFrames(input, key, output, frames, channels, keyChannels, rateHz, given, error);
}

// Samples still queued go into rest before Finish adds the tail, which keeps them in stream order.
// Without a stream the result is empty and successful. If Finish fails, the stream is not reset.
bool Compressor::Flush(std::vector<float>& rest, std::string* error) {
    rest.clear();
    if (!Started()) {
        return true;
    }
    rest.assign(finished_.begin() + static_cast<std::ptrdiff_t>(finishedStart_), finished_.end());
    if (sideChain_) {
        sideChain_->StartMeasuring();
        if (!sideChain_->Finish(rest, error)) {
            return false;
        }
        // Must be read before Reset, which destroys the engine.
        smallestGain_ = sideChain_->SmallestGain();
        Reset();
        return true;
    }
    engine_->StartMeasuring();
    if (!engine_->Finish(rest, error)) {
        return false;
    }
    smallestGain_ = engine_->SmallestGain();
    Reset();
    return true;
}

// Combines the smallest gain of the last successful process or flush call with the makeup gain as
// currently set.
std::optional<double> Compressor::GainReductionDb() const {
    if (!compressing_) {
        return std::nullopt;
    }
    return host::GainReductionDb(smallestGain_, makeupDb_);
}

} // namespace trevo::python
