#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "host/gain_meter.h"
#include "host/machine_format.h"
#include "host/machine_parameters.h"

namespace trevo::engine {

namespace {

// The machine's frames a chunk of the signal's gives at most, and the frames the converter
// may hold back between its input and its output, in its output's frames (measured far below
// this: a few hundred at very high quality).
constexpr std::size_t kConverterHoldFrames = 2 * kChunkFrames;

// Frames at a rate from frames at another, rounded up.
std::size_t AtRate(std::size_t frames, int fromRateHz, int toRateHz) {
    return static_cast<std::size_t>(
        (static_cast<std::int64_t>(frames) * toRateHz + fromRateHz - 1) / fromRateHz);
}

} // namespace

Engine::Engine(const host::MachineLibrary& library, const EngineSetup& setup)
    : library_(library), setup_(setup),
      machineRateHz_(engine::MachineRateHz(setup.rateMode, setup.signalRateHz)),
      machine_(library, setup.channels) {}

bool Engine::Prepare(std::string* error) {
    std::vector<host::ParameterSetting> settings = setup_.settings;
    // The real-time part's host stages raw values of its rate itself.
    if (setup_.rateMode == RateMode::HostRate && setup_.signalRateHz != host::kMachineRateHz &&
        !setup_.deferStart) {
        hostRate_ = HostRateSettings::For(library_, setup_.signalRateHz, error);
        if (!hostRate_) {
            return false;
        }
        givenSettings_ = settings;
        settings       = hostRate_->AtRate(settings);
    }
    const bool configured =
        setup_.deferStart ? machine_.ConfigureUnstarted(settings, error)
                          : machine_.Configure(settings, setup_.listen, setup_.hostStart, error);
    if (!configured) {
        return false;
    }
    const int channels = setup_.channels;
    if (machineRateHz_ != setup_.signalRateHz) {
        path_ = machine_.SendsSideChain() ? RatePath::RoundTrip : RatePath::GainTransfer;
    }
    up_   = std::make_unique<ChannelRateConversion>(setup_.signalRateHz, machineRateHz_, channels);
    down_ = std::make_unique<RateConversionStage>(
        machineRateHz_, path_ == RatePath::RoundTrip ? setup_.signalRateHz : machineRateHz_,
        channels);
    if (!up_->Valid(error) || !down_->Valid(error)) {
        return false;
    }
    if (path_ == RatePath::Same && (setup_.deferStart || setup_.keyChannels > 0)) {
        // The real-time part's side-chain, ready for the longest lookahead.
        if (setup_.keyChannels < 0 || setup_.keyChannels > 2) {
            *error = "a key has 1 or 2 channels";
            return false;
        }
        const std::size_t longest =
            static_cast<std::size_t>(std::ceil(kLongestLookaheadMs * setup_.signalRateHz / 1000.0));
        sideChain_ = std::make_unique<SideChainFrames>(library_, channels, setup_.keyChannels);
        if (!sideChain_->Prepare(settings, setup_.hostStart, !setup_.deferStart, longest,
                                 longest + 1, &machine_, error)) {
            return false;
        }
        SetRealtimeSideChain(Link::Linked, 0.0, 1.0);
        host::MachineSession&     session             = machine_.Main();
        const MachineDescription& description         = session.Description();
        filterIndex_                                  = host::FindParameter(description, "F Type");
        const std::optional<std::int32_t> passthrough = host::RawForLabel(
            description, host::TextsOf(session), filterIndex_, host::kPassthroughLabel);
        passthroughRaw_ = passthrough.value_or(-1);
        sideChain_->SetPeakHold(filterIndex_ >= 0 && session.Get(filterIndex_) == passthroughRaw_);
    }
    if (path_ == RatePath::GainTransfer) {
        transfer_ = std::make_unique<GainTransferStage>(setup_.signalRateHz, machineRateHz_,
                                                        channels, machine_.QuietGain());
    }
    metering_ =
        std::make_unique<MeteringStage>(channels, machine_.Compressing(), machine_.MakeupDb(),
                                        setup_.binFrames, path_ == RatePath::GainTransfer);

    // In "Bypass" On the output is the input: the machine can be left out while the settings
    // stay, and with nothing to draw the input goes straight to the output where the output
    // clips as the machine's scale would (that scale there and back is exact but for overflow
    // to infinity).
    const bool passing = setup_.fixedSettings && machine_.Passing();
    runsMachine_       = !passing;
    untouched_         = passing && !Converts() && !machine_.Listening() && setup_.binFrames == 0 &&
                 setup_.outputClips;
    steps_.clear();
    steps_.push_back({StepKind::Input});
    for (int channel = 0; Converts() && channel < channels; ++channel) {
        steps_.push_back({StepKind::Convert, channel});
    }
    if (runsMachine_) {
        steps_.push_back({StepKind::Machine});
    }
    if (machine_.Listening()) {
        steps_.push_back({StepKind::Listener});
    }
    if (!untouched_) {
        steps_.push_back({StepKind::Meter});
    }
    if (transfer_) {
        steps_.push_back({StepKind::Transfer});
    }
    return true;
}

bool Engine::Interleave(Chunk& chunk, std::string* error) {
    if (!ChannelRateConversion::Interleave(chunk.channels, setup_.channels, host::kFullScale,
                                           chunk.converted, chunk.machineOutput, error)) {
        return false;
    }
    if (machine_.Listening()) {
        chunk.sideChain = chunk.machineOutput;
    }
    return true;
}

bool Engine::Run(const Step& step, Chunk& chunk, std::string* error) {
    const std::size_t channels = static_cast<std::size_t>(setup_.channels);
    switch (step.kind) {
    case StepKind::Input:
        if (Converts() || untouched_) {
            inputLevels_.Add(chunk.input.data(), chunk.input.size());
        } else {
            // The machine's copy at its scale in the pass that meters the input.
            chunk.machineOutput.resize(chunk.input.size());
            inputLevels_.AddScaled(chunk.input.data(), chunk.input.size(), host::kFullScale,
                                   chunk.machineOutput.data());
            if (machine_.Listening()) {
                chunk.sideChain = chunk.machineOutput;
            }
        }
        return true;
    case StepKind::Convert:
        // The machine's step interleaves the channels, or the last channel's step when there
        // is no machine to run.
        return up_->Convert(step.channel, chunk.input, chunk.last, chunk.channels[step.channel],
                            error) &&
               (step.channel + 1 < setup_.channels || runsMachine_ || Interleave(chunk, error));
    case StepKind::Machine:
        if (Converts() && !Interleave(chunk, error)) {
            return false;
        }
        machine_.RunMain(chunk.machineOutput, chunk.machineOutput.size() / channels);
        return true;
    case StepKind::Listener:
        machine_.RunListener(chunk.sideChain, chunk.sideChain.size() / channels);
        return true;
    case StepKind::Meter: {
        const std::vector<float>& input = MachineInput(chunk);
        // Without a transfer the output at full scale, made as metering reads the samples.
        if (!transfer_) {
            chunk.output.resize(chunk.machineOutput.size());
        }
        metering_->Add(input.data(), chunk.machineOutput.data(),
                       machine_.Listening() ? chunk.sideChain.data() : nullptr,
                       input.size() / channels, transfer_ ? nullptr : chunk.output.data());
        if (transfer_) {
            chunk.gains = metering_->FrameGains();
            return true;
        }
        return !down_->Converts() || down_->Convert(chunk.output, chunk.last, chunk.back, error);
    }
    case StepKind::Transfer:
        transfer_->Hold(chunk.input);
        transfer_->Learn(chunk.gains, chunk.last);
        transfer_->Take(chunk.back);
        return true;
    }
    return false;
}

bool Engine::Process(Chunk& chunk, std::string* error) {
    for (const Step& step : steps_) {
        if (!Run(step, chunk, error)) {
            return false;
        }
    }
    return true;
}

const std::vector<float>& Engine::Result(const Chunk& chunk) const {
    return untouched_ ? chunk.input : transfer_ || down_->Converts() ? chunk.back : chunk.output;
}

bool Engine::Preroll(const std::vector<float>& samples, bool last, std::int64_t* frames,
                     std::string* error) {
    if (!prerollUp_) {
        prerollUp_ = std::make_unique<RateConversionStage>(setup_.signalRateHz, machineRateHz_,
                                                           setup_.channels);
        if (!prerollUp_->Valid(error)) {
            return false;
        }
    }
    std::vector<float>& block = streamChunk_.converted;
    if (!prerollUp_->Convert(samples, last, block, error)) {
        return false;
    }
    const std::size_t available = block.size() / static_cast<std::size_t>(setup_.channels);
    const std::size_t take      = static_cast<std::size_t>(
        std::min<std::int64_t>(*frames, static_cast<std::int64_t>(available)));
    machine_.Run(block.data(), take);
    *frames -= static_cast<std::int64_t>(take);
    return true;
}

void Engine::Set(const std::vector<host::ParameterSetting>& settings) {
    if (hostRate_) {
        // The rate's steps of every control, from all the settings given so far.
        Merge(givenSettings_, settings);
        machine_.Restage(hostRate_->AtRate(givenSettings_));
    } else {
        machine_.Restage(settings);
    }
    if (metering_) {
        metering_->SetCompressing(machine_.Compressing(), machine_.MakeupDb());
    }
}

bool Engine::Emit(Chunk& chunk, std::vector<float>& finished, std::string* error) {
    if (!Process(chunk, error)) {
        return false;
    }
    // Never more frames than went in, whatever the converters round to.
    const std::size_t         channels = static_cast<std::size_t>(setup_.channels);
    const std::vector<float>& result   = Result(chunk);
    const std::size_t         give     = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(result.size() / channels), framesIn_ - framesOut_));
    finished.insert(finished.end(), result.begin(),
                    result.begin() + static_cast<std::ptrdiff_t>(give * channels));
    framesOut_ += static_cast<std::int64_t>(give);
    return true;
}

bool Engine::Feed(const float* samples, std::size_t frames, std::vector<float>& finished,
                  std::string* error) {
    const std::size_t channels = static_cast<std::size_t>(setup_.channels);
    framesIn_ += static_cast<std::int64_t>(frames);
    if (!Converts()) {
        // Nothing here depends on where the chunks end: the frames go through at once.
        streamChunk_.input.assign(samples, samples + frames * channels);
        streamChunk_.last = false;
        return Emit(streamChunk_, finished, error);
    }
    // At another rate the steps' results depend on where the chunks end (the converters'
    // blocks, the gain transfer's gaps): the frames go through in chunks of kChunkFrames.
    const float* end = samples + frames * channels;
    while (samples != end) {
        const std::size_t want = kChunkFrames * channels - pending_.size();
        const std::size_t take =
            std::min<std::size_t>(want, static_cast<std::size_t>(end - samples));
        pending_.insert(pending_.end(), samples, samples + take);
        samples += take;
        if (pending_.size() == kChunkFrames * channels) {
            streamChunk_.input.swap(pending_);
            pending_.clear();
            streamChunk_.last = false;
            if (!Emit(streamChunk_, finished, error)) {
                return false;
            }
        }
    }
    return true;
}

bool Engine::Finish(std::vector<float>& rest, std::string* error) {
    const std::size_t channels = static_cast<std::size_t>(setup_.channels);
    if (Converts()) {
        // As a file ends: its part chunk, then an empty last one.
        if (!pending_.empty()) {
            streamChunk_.input.swap(pending_);
            pending_.clear();
            streamChunk_.last = false;
            if (!Emit(streamChunk_, rest, error)) {
                return false;
            }
        }
        streamChunk_.input.clear();
        streamChunk_.last = true;
        if (!Emit(streamChunk_, rest, error)) {
            return false;
        }
    }
    // Exactly the frames that went in: silence for what the converters did not give.
    rest.resize(rest.size() + static_cast<std::size_t>(framesIn_ - framesOut_) * channels, 0.0f);
    framesOut_ = framesIn_;
    return true;
}

std::size_t Engine::Latency() const {
    return path_ == RatePath::Same ? 0 : StreamLatency(setup_.rateMode, setup_.signalRateHz);
}

std::size_t Engine::StreamLatency(RateMode mode, int signalRateHz) {
    const int machineRateHz = engine::MachineRateHz(mode, signalRateHz);
    if (machineRateHz == signalRateHz) {
        return 0;
    }
    // A part chunk waits for its end; the converters there and back hold some frames; the
    // gain transfer waits across a gap of unknown gains (silent input) for the gain after it,
    // for at most its longest gap and one chunk beyond.
    const std::size_t machineChunk = AtRate(kChunkFrames, signalRateHz, machineRateHz);
    return kChunkFrames - 1 + AtRate(kConverterHoldFrames, machineRateHz, signalRateHz) +
           kConverterHoldFrames +
           AtRate(static_cast<std::size_t>(kLongestGapFrames) + machineChunk + 1, machineRateHz,
                  signalRateHz);
}

double Engine::SmallestGain() const {
    return std::fmin(directSmallest_, metering_->SmallestGain());
}

void Engine::StartMeasuring() {
    directSmallest_ = std::numeric_limits<double>::infinity();
    metering_->RestartSmallestGain();
}

void Engine::StageRealtime(int index, std::int32_t raw) {
    machine_.Main().Set(index, raw);
    if (sideChain_) {
        sideChain_->Stage(index, raw);
        if (index == filterIndex_) {
            sideChain_->SetPeakHold(raw == passthroughRaw_);
        }
    }
}

void Engine::StartRealtime() {
    machine_.Main().StartAsAfterSilence();
    if (sideChain_) {
        sideChain_->Start();
    }
}

void Engine::SetRealtimeSideChain(Link link, double lookaheadMs, double mix) {
    if (!sideChain_) {
        return;
    }
    const double lookahead =
        std::isnan(lookaheadMs) ? 0.0 : std::clamp(lookaheadMs, 0.0, kLongestLookaheadMs);
    const double      compressed = std::isnan(mix) ? 1.0 : std::clamp(mix, 0.0, 1.0);
    const std::size_t frames     = LookaheadFrames(lookahead, setup_.signalRateHz);
    sideChain_->SetLink(link);
    sideChain_->SetLookahead(frames, frames + 1);
    sideChain_->SetMix(compressed);
    sideChainOn_ = setup_.keyChannels > 0 || sideChain_->CurrentLink() != Link::Linked ||
                   frames > 0 || compressed != 1.0;
}

std::size_t Engine::RealtimeLatency() const {
    return sideChainOn_ ? sideChain_->Lookahead() : 0;
}

void Engine::RunSlice(const float* const* inputs, const float* const* keys, std::size_t offset,
                      std::size_t frames, host::GainMeter& meter, float& inputPeak) {
    const std::size_t stride = static_cast<std::size_t>(setup_.channels);
    // The peak in a local: through the reference every store to the buffers could change it,
    // and the loop would read and write it in memory at every frame.
    float peak = inputPeak;
    if (!sideChainOn_) {
        for (int channel = 0; channel < setup_.channels; ++channel) {
            const float* input = inputs[channel] + offset;
            float*       dry   = dry_[channel];
            for (std::size_t i = 0; i < frames; ++i) {
                dry[i] = input[i];
                slice_[i * stride + static_cast<std::size_t>(channel)] =
                    input[i] * host::kFullScale;
                peak = std::max(peak, std::fabs(input[i]));
            }
        }
        inputPeak = peak;
        if (sideChain_) {
            // The delay line keeps the latest input, for when the side-chain joins.
            for (int channel = 0; channel < setup_.channels; ++channel) {
                for (std::size_t i = 0; i < frames; ++i) {
                    program_[i * stride + static_cast<std::size_t>(channel)] = dry_[channel][i];
                }
            }
            sideChain_->Pass(program_, frames);
        }
        host::MachineSession& session = machine_.Main();
        if (stride == 2) {
            session.ProcessStereo(slice_, static_cast<std::int32_t>(frames));
            for (std::size_t i = 0; i < frames; ++i) {
                meter.AddStereo(dry_[0][i], dry_[1][i], slice_[2 * i], slice_[2 * i + 1]);
            }
        } else {
            session.ProcessMono(slice_, static_cast<std::int32_t>(frames));
            for (std::size_t i = 0; i < frames; ++i) {
                meter.AddMono(dry_[0][i], slice_[i]);
            }
        }
        return;
    }
    for (int channel = 0; channel < setup_.channels; ++channel) {
        const float* input = inputs[channel] + offset;
        for (std::size_t i = 0; i < frames; ++i) {
            program_[i * stride + static_cast<std::size_t>(channel)] = input[i];
            peak = std::max(peak, std::fabs(input[i]));
        }
    }
    inputPeak                   = peak;
    const float*      detector  = program_;
    const std::size_t keyStride = static_cast<std::size_t>(setup_.keyChannels);
    if (keyStride > 0) {
        for (std::size_t channel = 0; channel < keyStride; ++channel) {
            const float* key = keys != nullptr ? keys[channel] : nullptr;
            for (std::size_t i = 0; i < frames; ++i) {
                key_[i * keyStride + channel] = key != nullptr ? key[offset + i] : 0.0f;
            }
        }
        detector = key_;
    }
    sideChain_->Run(program_, detector, frames, result_);
    const float* delayed = sideChain_->Delayed();
    const float* wet     = sideChain_->Compressed();
    for (std::size_t i = 0; i < frames * stride; ++i) {
        slice_[i] = result_[i] * host::kFullScale;
    }
    for (int channel = 0; channel < setup_.channels; ++channel) {
        for (std::size_t i = 0; i < frames; ++i) {
            dry_[channel][i] = delayed[i * stride + static_cast<std::size_t>(channel)];
        }
    }
    // The meter sees what the compressor did: the compressed part against the dry program.
    if (stride == 2) {
        for (std::size_t i = 0; i < frames; ++i) {
            meter.AddStereo(delayed[2 * i], delayed[2 * i + 1], wet[2 * i] * host::kFullScale,
                            wet[2 * i + 1] * host::kFullScale);
        }
    } else {
        for (std::size_t i = 0; i < frames; ++i) {
            meter.AddMono(delayed[i], wet[i] * host::kFullScale);
        }
    }
}

namespace {

// The scalings of the machine stage, in loops the compiler can vectorise: no aliasing between
// the buffers (the caller's arrays never overlap the engine's own).
template <typename Sample>
void ToMachineScale(const Sample* __restrict input, float* __restrict rounded,
                    float* __restrict work, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float sample = static_cast<float>(input[i]);
        rounded[i]         = sample;
        work[i]            = sample * host::kFullScale;
    }
}

void ToMachineScale(const float* __restrict input, float* __restrict work, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        work[i] = input[i] * host::kFullScale;
    }
}

template <typename Sample>
void FromMachineScale(const float* __restrict work, Sample* __restrict output, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        output[i] = static_cast<Sample>(work[i] * host::kInverseFullScale);
    }
}

// Asks the processor to bring samples [from, end) into its cache, one request per cache line
// of 64 bytes, without waiting for them.
template <typename Sample> void Prefetch(const Sample* samples, std::size_t from, std::size_t end) {
    constexpr std::size_t kCacheLineBytes = 64;
    for (std::size_t i = from; i < end; i += kCacheLineBytes / sizeof(Sample)) {
        __builtin_prefetch(samples + i, /*rw=*/0, /*locality=*/3);
    }
}

} // namespace

template <typename Sample>
void Engine::RunDirect(const Sample* input, Sample* output, std::size_t frames) {
    // The machine stage's own arithmetic, on chunks that stay in the cache, straight from and
    // into the caller's arrays: input * 32768, the machine in host blocks, output * 2^-15.
    // (MachineSession::RunStereo and RunMono cut a chunk into the same host blocks.)
    const std::size_t     channels = static_cast<std::size_t>(setup_.channels);
    host::MachineSession& session  = machine_.Main();
    host::GainMeter       meter(1.0f, host::kFullScale);
    const bool            compressing = machine_.Compressing();
    rounded_.resize(kChunkFrames * channels);
    work_.resize(kChunkFrames * channels);
    for (std::size_t done = 0; done < frames; done += kChunkFrames) {
        const std::size_t take  = std::min(kChunkFrames, frames - done);
        const std::size_t first = done * channels;
        const std::size_t count = take * channels;
        const float*      in    = nullptr;
        if constexpr (std::is_same_v<Sample, float>) {
            ToMachineScale(input + first, work_.data(), count);
            in = input + first;
        } else {
            ToMachineScale(input + first, rounded_.data(), work_.data(), count);
            in = rounded_.data();
        }
        // The machine in host blocks, each block's turn also asking for its share of the next
        // chunk's input and of this chunk's output (a store, too, waits for its line): the
        // memory then arrives while the machine computes, where the scalings would wait for it
        // (a whole chunk asked for at once waits as long).
        const std::size_t next    = first + count;
        const std::size_t nextEnd = std::min(done + take + kChunkFrames, frames) * channels;
        for (std::size_t block = 0; block < take; block += host::kHostBlockFrames) {
            const std::size_t blockFrames = std::min(host::kHostBlockFrames, take - block);
            Prefetch(input, std::min(next + block * channels, nextEnd),
                     std::min(next + (block + blockFrames) * channels, nextEnd));
            Prefetch(output, first + block * channels, first + (block + blockFrames) * channels);
            float* samples = work_.data() + block * channels;
            if (channels == 1) {
                session.RunMono(samples, blockFrames);
            } else {
                session.RunStereo(samples, blockFrames);
            }
        }
        if (compressing) {
            meter.Add(in, work_.data(), take, setup_.channels);
        }
        FromMachineScale(work_.data(), output + first, count);
    }
    directSmallest_ = std::fmin(directSmallest_, meter.SmallestGain());
}

template void Engine::RunDirect<float>(const float*, float*, std::size_t);
template void Engine::RunDirect<double>(const double*, double*, std::size_t);

} // namespace trevo::engine
