#include "python/compressor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "engine/gain_transfer_stage.h"
#include "engine/metering_stage.h"
#include "engine/rate_conversion_stage.h"
#include "file_processing/read_stage.h"
#include "host/control_conversion.h"
#include "host/gain_meter.h"
#include "host/machine_format.h"
#include "host/parameter_sentences.h"
#include "host/parameter_units.h"

namespace trevo::python {

Compressor::Compressor(std::shared_ptr<const LoadedMachine> machine, StartState start)
    : machine_(std::move(machine)), start_(start), values_(machine_->Defaults()) {
    Set({});
}

void Compressor::Set(const std::vector<host::ParameterSetting>& settings) {
    for (const host::ParameterSetting& setting : settings) {
        values_.at(static_cast<std::size_t>(setting.index)) = setting.raw;
        if (stage_) {
            stage_->Main().Set(setting.index, setting.raw);
        }
    }
    const host::ParameterMap& map    = machine_->Map();
    const int                 bypass = map.IndexOf(host::Parameter::Bypass);
    const int                 gain   = map.IndexOf(host::Parameter::Gain);
    compressing_ =
        bypass >= 0 && machine_->Text(bypass, values_[static_cast<std::size_t>(bypass)]) ==
                           std::string(host::kBypassOffLabel);
    makeupDb_ =
        gain >= 0
            ? engine::TextNumber(machine_->Text(gain, values_[static_cast<std::size_t>(gain)]), 0.0)
            : 0.0;
}

std::vector<ParameterState> Compressor::Parameters() const {
    const MachineDescription& description = machine_->Description();
    const host::ParameterMap& map         = machine_->Map();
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
        states.push_back({descriptor.shortName, descriptor.longName, raw, text,
                          explained ? host::WhatTheSoundDoes(*parameter, known) : text,
                          parameter ? host::PhysicalAtMachineRate(*parameter, known) : std::nullopt,
                          parameter ? host::RowOf(*parameter).unit : ""});
    }
    return states;
}

void Compressor::Reset() {
    stage_.reset();
    channels_ = 0;
    rateHz_   = 0;
}

bool Compressor::Begin(int channels, int rateHz, std::string* error) {
    if (stage_) {
        return true;
    }
    auto stage = std::make_unique<engine::MachineStage>(machine_->Library(), channels);
    std::vector<host::ParameterSetting> settings;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        settings.push_back({static_cast<int>(i), values_[i]});
    }
    if (!stage->Configure(settings, /*listen=*/false, start_ == StartState::HostStart, error)) {
        return false;
    }
    stage_    = std::move(stage);
    channels_ = channels;
    rateHz_   = rateHz;
    return true;
}

namespace {

// The scalings of the machine stage, in loops the compiler can vectorise: no aliasing between
// the buffers (the caller's arrays never overlap the Compressor's own).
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
void Compressor::RunAtMachineRate(const Sample* input, Sample* output, std::size_t frames) {
    // The machine stage's own arithmetic, on chunks that stay in the cache, straight from and
    // into the caller's arrays: input * 32768, the machine in host blocks, output * 2^-15.
    // (MachineSession::RunStereo and RunMono cut a chunk into the same host blocks.)
    const std::size_t     channels = static_cast<std::size_t>(channels_);
    host::MachineSession& session  = stage_->Main();
    host::GainMeter       meter(1.0f, host::kFullScale);
    chunk_.resize(file_processing::kChunkFrames * channels);
    work_.resize(file_processing::kChunkFrames * channels);
    for (std::size_t done = 0; done < frames; done += file_processing::kChunkFrames) {
        const std::size_t take  = std::min(file_processing::kChunkFrames, frames - done);
        const std::size_t first = done * channels;
        const std::size_t count = take * channels;
        const float*      in    = nullptr;
        if constexpr (std::is_same_v<Sample, float>) {
            ToMachineScale(input + first, work_.data(), count);
            in = input + first;
        } else {
            ToMachineScale(input + first, chunk_.data(), work_.data(), count);
            in = chunk_.data();
        }
        // The machine in host blocks, each block's turn also asking for its share of the next
        // chunk's input and of this chunk's output (a store, too, waits for its line): the
        // memory then arrives while the machine computes, where the scalings would wait for it
        // (a whole chunk asked for at once waits as long).
        const std::size_t next = first + count;
        const std::size_t nextEnd =
            std::min(done + take + file_processing::kChunkFrames, frames) * channels;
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
        if (compressing_) {
            meter.Add(in, work_.data(), take, channels_);
        }
        FromMachineScale(work_.data(), output + first, count);
    }
    smallestGain_ = meter.SmallestGain();
}

template <typename Sample>
bool Compressor::RunAtOtherRate(const Sample* input, Sample* output, std::size_t frames,
                                std::string* error) {
    // As `trevo process` runs a file at this rate: chunks of the file's frames to the
    // machine's rate, the machine, its frame gains back to this rate onto the call's own
    // samples (or, for the side-chain signal, the machine's output converted back).
    const std::size_t                          channels  = static_cast<std::size_t>(channels_);
    const bool                                 roundTrip = stage_->SendsSideChain();
    engine::RateConversionStage                up(rateHz_, host::kMachineRateHz, channels_);
    engine::RateConversionStage                down(host::kMachineRateHz,
                                     roundTrip ? rateHz_ : host::kMachineRateHz, channels_);
    std::unique_ptr<engine::GainTransferStage> transfer;
    if (!roundTrip) {
        transfer = std::make_unique<engine::GainTransferStage>(rateHz_, host::kMachineRateHz,
                                                               channels_, stage_->QuietGain());
    }
    engine::MeteringStage metering(channels_, compressing_, makeupDb_, 0, !roundTrip);
    if (!up.Valid(error) || !down.Valid(error)) {
        return false;
    }
    std::vector<float> converted;
    std::vector<float> back;
    std::size_t        read    = 0;
    std::size_t        written = 0;
    for (bool done = false; !done;) {
        const std::size_t take = std::min(file_processing::kChunkFrames, frames - read);
        chunk_.resize(take * channels);
        for (std::size_t i = 0; i < take * channels; ++i) {
            chunk_[i] = static_cast<float>(input[read * channels + i]);
        }
        read += take;
        done = take == 0;
        if (transfer) {
            transfer->Hold(chunk_);
        }
        if (!up.Convert(chunk_, done, converted, error)) {
            return false;
        }
        const std::size_t machineFrames = converted.size() / channels;
        stage_->Run(converted.data(), machineFrames);
        metering.Add(converted.data(), stage_->MachineOutput().data(), nullptr, machineFrames);
        if (transfer) {
            transfer->Learn(metering.FrameGains(), done);
            transfer->Take(back);
        } else if (!down.Convert(stage_->Output(), done, back, error)) {
            return false;
        }
        const std::size_t give = std::min(back.size() / channels, frames - written);
        for (std::size_t i = 0; i < give * channels; ++i) {
            output[written * channels + i] = static_cast<Sample>(back[i]);
        }
        written += give;
    }
    // Exactly the call's frames, whatever the converters round to.
    std::fill(output + written * channels, output + frames * channels, Sample(0));
    smallestGain_ = metering.SmallestGain();
    return true;
}

template <typename Sample>
bool Compressor::ProcessFrames(const Sample* input, Sample* output, std::size_t frames,
                               int channels, int rateHz, std::string* error) {
    if (!Begin(channels, rateHz, error)) {
        return false;
    }
    if (rateHz_ == host::kMachineRateHz) {
        RunAtMachineRate(input, output, frames);
        return true;
    }
    return RunAtOtherRate(input, output, frames, error);
}

bool Compressor::Process(const float* input, float* output, std::size_t frames, int channels,
                         int rateHz, std::string* error) {
    return ProcessFrames(input, output, frames, channels, rateHz, error);
}

bool Compressor::Process(const double* input, double* output, std::size_t frames, int channels,
                         int rateHz, std::string* error) {
    return ProcessFrames(input, output, frames, channels, rateHz, error);
}

std::optional<double> Compressor::GainReductionDb() const {
    if (!compressing_) {
        return std::nullopt;
    }
    return host::GainReductionDb(smallestGain_, makeupDb_);
}

} // namespace trevo::python
