#include "engine/side_chain.h"

#include <algorithm>
#include <cmath>

#include "engine/host_rate_settings.h"
#include "host/machine_format.h"

namespace trevo::engine {

namespace {

// What a digitally silent detector frame is replaced by, at the machine's scale: about 150 dB
// under full scale, where the machine's floor holds the envelope, so the machine's gain there
// is its gain as the envelope decays through the silence.
constexpr float kProbeSample = 0.001f;

// Mid and side of a stereo frame, and back.
void ToMidSide(float* frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float left  = frames[2 * i];
        const float right = frames[2 * i + 1];
        frames[2 * i]     = (left + right) * 0.5f;
        frames[2 * i + 1] = (left - right) * 0.5f;
    }
}

void FromMidSide(float* frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float mid   = frames[2 * i];
        const float side  = frames[2 * i + 1];
        frames[2 * i]     = mid + side;
        frames[2 * i + 1] = mid - side;
    }
}

} // namespace

void TrailingMinimum::Apply(std::vector<double>& values) {
    if (window_ <= 1) {
        return;
    }
    for (double& value : values) {
        const std::int64_t index = next_++;
        if (std::isnan(value)) {
            continue; // unknown: the gain transfer fills it from its neighbours
        }
        while (!candidates_.empty() && candidates_.back().second >= value) {
            candidates_.pop_back();
        }
        candidates_.emplace_back(index, value);
        while (candidates_.front().first + static_cast<std::int64_t>(window_) <= index) {
            candidates_.pop_front();
        }
        value = candidates_.front().second;
    }
}

SideChainEngine::SideChainEngine(const host::MachineLibrary& library, const SideChainSetup& setup)
    : library_(library), setup_(setup),
      machineRateHz_(engine::MachineRateHz(setup.rateMode, setup.signalRateHz)) {}

SideChainEngine::~SideChainEngine() = default;

bool SideChainEngine::Prepare(std::string* error) {
    const SideChainOptions& options  = setup_.options;
    const int               channels = setup_.channels;
    if (channels < 1 || channels > kMostChannels) {
        *error = std::to_string(channels) + " channels: the machine takes 1 to " +
                 std::to_string(kMostChannels);
        return false;
    }
    detectorChannels_ = options.keyChannels > 0 ? options.keyChannels : channels;
    if (detectorChannels_ > kMostChannels) {
        *error = "the key has " + std::to_string(detectorChannels_) + " channels; at most " +
                 std::to_string(kMostChannels);
        return false;
    }
    if (options.link == Link::MidSide && (channels != 2 || detectorChannels_ > 2)) {
        *error = "mid-side needs a stereo signal (and a mono or stereo key)";
        return false;
    }
    if (!(options.lookaheadMs >= 0.0 && options.lookaheadMs <= kLongestLookaheadMs)) {
        *error = "the lookahead is 0 to 20 ms";
        return false;
    }
    if (!(options.mix >= 0.0 && options.mix <= 1.0)) {
        *error = "the mix is 0 to 100 %";
        return false;
    }
    // Which machines hear which of the detector's channels, and who gets their gain.
    std::vector<std::pair<int, int>> parts; // first channel, channels
    if (options.link == Link::Linked && detectorChannels_ <= 2) {
        parts.push_back({0, detectorChannels_});
    } else if (detectorChannels_ == 1) {
        parts.push_back({0, 1});
    } else {
        if (options.link != Link::Linked && detectorChannels_ != channels) {
            *error = "the key has " + std::to_string(detectorChannels_) +
                     " channels and the signal " + std::to_string(channels) +
                     ": unlinked, a key is mono or has the signal's channels";
            return false;
        }
        for (int channel = 0; channel < detectorChannels_; ++channel) {
            parts.push_back({channel, 1});
        }
    }
    sharedGain_ = options.link == Link::Linked || parts.size() == 1;

    std::vector<host::ParameterSetting> settings = setup_.settings;
    if (setup_.rateMode == RateMode::HostRate && setup_.signalRateHz != host::kMachineRateHz) {
        const std::optional<HostRateSettings> atRate =
            HostRateSettings::For(library_, setup_.signalRateHz, error);
        if (!atRate) {
            return false;
        }
        settings = atRate->AtRate(settings);
    }
    for (const auto& [first, count] : parts) {
        Detector detector;
        detector.stage        = std::make_unique<MachineStage>(library_, count);
        detector.firstChannel = first;
        detector.channels     = count;
        if (!detector.stage->Configure(settings, false, setup_.hostStart, error)) {
            return false;
        }
        machines_.push_back(std::move(detector));
    }
    MachineStage& first = *machines_.front().stage;
    if (first.SendsSideChain()) {
        *error = "Bypass Envelope outputs the side-chain signal itself: not with a key, link, "
                 "lookahead, mix or more than two channels";
        return false;
    }
    if (machineRateHz_ != setup_.signalRateHz) {
        converter_ = std::make_unique<RateConversionStage>(setup_.signalRateHz, machineRateHz_,
                                                           detectorChannels_);
        if (!converter_->Valid(error)) {
            return false;
        }
    }
    const double quietGain = first.Compressing() ? first.QuietGain() : 1.0;
    const int    groups    = sharedGain_ ? 1 : channels;
    for (int group = 0; group < groups; ++group) {
        transfers_.push_back(std::make_unique<GainTransferStage>(
            setup_.signalRateHz, machineRateHz_, sharedGain_ ? channels : 1, quietGain));
    }
    metering_ = std::make_unique<MeteringStage>(machines_.front().channels, first.Compressing(),
                                                first.MakeupDb(), 0, false);

    // The detector hears `lookahead_` frames ahead: the program waits that long behind it,
    // and each frame gets the smallest gain the detector gave over that time.
    lookahead_ = options.LookaheadFrames(setup_.signalRateHz);
    const std::size_t window =
        static_cast<std::size_t>(
            std::llround(static_cast<double>(lookahead_) * machineRateHz_ / setup_.signalRateHz)) +
        1;
    minima_.assign(transfers_.size(), TrailingMinimum(window));
    const std::vector<float> delay(lookahead_ * static_cast<std::size_t>(channels), 0.0f);
    HoldProgram(delay.data(), lookahead_);
    if (setup_.aligned) {
        toDrop_ = lookahead_;
    } else if (options.mix != 1.0) {
        dry_ = delay;
    }
    return true;
}

void SideChainEngine::HoldProgram(const float* program, std::size_t frames) {
    const std::size_t   channels = static_cast<std::size_t>(setup_.channels);
    std::vector<float>& work     = split_;
    work.assign(program, program + frames * channels);
    if (setup_.options.link == Link::MidSide) {
        ToMidSide(work.data(), frames);
    }
    if (sharedGain_) {
        transfers_.front()->Hold(work);
        return;
    }
    std::vector<float> channel(frames);
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            channel[i] = work[i * channels + c];
        }
        transfers_[c]->Hold(channel);
    }
}

bool SideChainEngine::RunDetectors(const float* samples, std::size_t frames, bool last,
                                   std::string* error) {
    const std::size_t detectorChannels = static_cast<std::size_t>(detectorChannels_);
    detector_.assign(samples, samples + frames * detectorChannels);
    if (setup_.options.link == Link::MidSide && detectorChannels == 2) {
        ToMidSide(detector_.data(), frames);
    }
    const std::vector<float>* atMachineRate = &detector_;
    if (converter_) {
        if (!converter_->Convert(detector_, last, converted_, error)) {
            return false;
        }
        atMachineRate = &converted_;
    }
    const std::size_t machineFrames = atMachineRate->size() / detectorChannels;
    const float*      from          = atMachineRate->data();
    for (Detector& detector : machines_) {
        const std::size_t count = static_cast<std::size_t>(detector.channels);
        detector.input.resize(machineFrames * count);
        detector.work.resize(machineFrames * count);
        detector.gains.resize(machineFrames);
        for (std::size_t i = 0; i < machineFrames; ++i) {
            bool silent = true;
            for (std::size_t c = 0; c < count; ++c) {
                const float sample            = from[i * detectorChannels +
                                          static_cast<std::size_t>(detector.firstChannel) + c];
                detector.input[i * count + c] = sample;
                silent                        = silent && sample == 0.0f;
            }
            for (std::size_t c = 0; c < count; ++c) {
                detector.work[i * count + c] =
                    silent ? kProbeSample : detector.input[i * count + c] * host::kFullScale;
                if (silent) {
                    detector.input[i * count + c] = kProbeSample * host::kInverseFullScale;
                }
            }
        }
        std::vector<float> in = detector.work;
        detector.stage->RunMain(detector.work, machineFrames);
        // out/in of the frame's louder channel; NaN where the input is not finite.
        for (std::size_t i = 0; i < machineFrames; ++i) {
            std::size_t louder = i * count;
            for (std::size_t c = 1; c < count; ++c) {
                if (std::fabs(in[i * count + c]) > std::fabs(in[louder])) {
                    louder = i * count + c;
                }
            }
            detector.gains[i] =
                static_cast<double>(detector.work[louder]) / static_cast<double>(in[louder]);
        }
    }
    const Detector& meteredOne = machines_.front();
    metering_->Add(meteredOne.input.data(), meteredOne.work.data(), nullptr, machineFrames);
    if (sharedGain_) {
        gains_ = machines_.front().gains;
        for (std::size_t m = 1; m < machines_.size(); ++m) {
            const std::vector<double>& other = machines_[m].gains;
            for (std::size_t i = 0; i < machineFrames; ++i) {
                gains_[i] = std::fmin(gains_[i], other[i]);
            }
        }
        minima_.front().Apply(gains_);
        transfers_.front()->Learn(gains_, last);
        return true;
    }
    for (std::size_t c = 0; c < transfers_.size(); ++c) {
        minima_[c].Apply(machines_[c].gains);
        transfers_[c]->Learn(machines_[c].gains, last);
    }
    return true;
}

void SideChainEngine::Emit(std::vector<float>& finished) {
    const std::size_t channels = static_cast<std::size_t>(setup_.channels);
    std::size_t       frames   = 0;
    if (sharedGain_) {
        transfers_.front()->Take(compressed_);
        frames = compressed_.size() / channels;
    } else {
        for (std::size_t c = 0; c < channels; ++c) {
            transfers_[c]->Take(taken_);
            if (c == 0) {
                frames = taken_.size();
                compressed_.resize(frames * channels);
            }
            frames = std::min(frames, taken_.size()); // the same count: one gain count each
            for (std::size_t i = 0; i < frames; ++i) {
                compressed_[i * channels + c] = taken_[i];
            }
        }
        compressed_.resize(frames * channels);
    }
    if (setup_.options.link == Link::MidSide) {
        FromMidSide(compressed_.data(), frames);
    }
    const std::size_t drop = std::min(toDrop_, frames);
    toDrop_ -= drop;
    const std::size_t give  = frames - drop;
    const float*      wet   = compressed_.data() + drop * channels;
    const double      mix   = setup_.options.mix;
    const std::size_t start = finished.size();
    if (mix == 1.0) {
        finished.insert(finished.end(), wet, wet + give * channels);
    } else {
        finished.resize(start + give * channels);
        const float* dry = dry_.data() + dryStart_;
        for (std::size_t i = 0; i < give * channels; ++i) {
            finished[start + i] =
                mix == 0.0 ? dry[i]
                           : static_cast<float>(mix * static_cast<double>(wet[i]) +
                                                (1.0 - mix) * static_cast<double>(dry[i]));
        }
        dryStart_ += give * channels;
        if (dryStart_ >= dry_.size() / 2) {
            dry_.erase(dry_.begin(), dry_.begin() + static_cast<std::ptrdiff_t>(dryStart_));
            dryStart_ = 0;
        }
    }
    framesOut_ += static_cast<std::int64_t>(give);
}

bool SideChainEngine::Feed(const float* program, const float* key, std::size_t frames,
                           std::vector<float>& finished, std::string* error) {
    const std::size_t channels = static_cast<std::size_t>(setup_.channels);
    inputLevels_.Add(program, frames * channels);
    framesIn_ += static_cast<std::int64_t>(frames);
    if (setup_.options.mix != 1.0) {
        dry_.insert(dry_.end(), program, program + frames * channels);
    }
    HoldProgram(program, frames);
    if (!RunDetectors(key != nullptr ? key : program, frames, false, error)) {
        return false;
    }
    Emit(finished);
    return true;
}

bool SideChainEngine::Finish(std::vector<float>& rest, std::string* error) {
    // The detector hears the silence after the end for the lookahead's last frames.
    const std::vector<float> silence(lookahead_ * static_cast<std::size_t>(detectorChannels_),
                                     0.0f);
    if (!RunDetectors(silence.data(), lookahead_, true, error)) {
        return false;
    }
    Emit(rest);
    // Exactly the frames that went in.
    const std::size_t channels = static_cast<std::size_t>(setup_.channels);
    if (framesOut_ < framesIn_) {
        rest.resize(rest.size() + static_cast<std::size_t>(framesIn_ - framesOut_) * channels,
                    0.0f);
        framesOut_ = framesIn_;
    }
    return true;
}

} // namespace trevo::engine
