#include "engine/side_chain_frames.h"

#include <algorithm>
#include <cmath>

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

TrailingMinimum::TrailingMinimum(std::size_t longestWindow) : ring_(longestWindow + 1) {}

double TrailingMinimum::Next(double value) {
    const std::int64_t index = next_++;
    if (std::isnan(value)) {
        return value;
    }
    const std::size_t size = ring_.size();
    // Candidates no smaller than the new value can never be the smallest again.
    while (count_ > 0 && ring_[(head_ + count_ - 1) % size].value >= value) {
        --count_;
    }
    ring_[(head_ + count_) % size] = {index, value};
    ++count_;
    while (ring_[head_].index + static_cast<std::int64_t>(window_) <= index) {
        head_ = (head_ + 1) % size;
        --count_;
    }
    return ring_[head_].value;
}

SideChainFrames::SideChainFrames(const host::MachineLibrary& library, int channels, int keyChannels)
    : library_(library), channels_(channels), keyChannels_(keyChannels),
      detectorChannels_(keyChannels > 0 ? keyChannels : channels) {}

SideChainFrames::~SideChainFrames() = default;

bool SideChainFrames::Fits(int channels, int detectorChannels, Link link) {
    return !(link == Link::MidSide && (channels != 2 || detectorChannels > 2)) &&
           !(link == Link::Unlinked && detectorChannels > 1 && detectorChannels != channels);
}

bool SideChainFrames::CanLink(int channels, int detectorChannels, Link link, std::string* error) {
    if (link == Link::MidSide && (channels != 2 || detectorChannels > 2)) {
        *error = "mid-side needs a stereo signal (and a mono or stereo key)";
        return false;
    }
    if (link == Link::Unlinked && detectorChannels > 1 && detectorChannels != channels) {
        *error = "the key has " + std::to_string(detectorChannels) + " channels and the signal " +
                 std::to_string(channels) +
                 ": unlinked, a key is mono or has the signal's channels";
        return false;
    }
    return true;
}

bool SideChainFrames::Prepare(const std::vector<host::ParameterSetting>& settings, bool hostStart,
                              bool started, std::size_t longestLookahead, std::size_t longestWindow,
                              MachineStage* programMachine, std::string* error) {
    const auto made = [&](int count) -> MachineStage* {
        auto       stage = std::make_unique<MachineStage>(library_, count);
        const bool done  = started ? stage->Configure(settings, false, hostStart, error)
                                   : stage->ConfigureUnstarted(settings, error);
        if (!done) {
            return nullptr;
        }
        owned_.push_back(std::move(stage));
        return owned_.back().get();
    };
    if (detectorChannels_ <= 2) {
        const bool borrow = programMachine != nullptr && keyChannels_ == 0;
        linked_           = borrow ? programMachine : made(detectorChannels_);
        if (linked_ == nullptr) {
            return false;
        }
    }
    for (int channel = 0; detectorChannels_ > 1 && channel < detectorChannels_; ++channel) {
        MachineStage* mono = made(1);
        if (mono == nullptr) {
            return false;
        }
        monos_.push_back(mono);
    }
    const std::size_t detectorSamples = kBlockFrames * static_cast<std::size_t>(detectorChannels_);
    detector_.assign(detectorSamples, 0.0f);
    for (std::vector<double>& gains : gains_) {
        gains.assign(kBlockFrames, 1.0);
    }
    longestLookahead_ = longestLookahead;
    longestWindow_    = std::max<std::size_t>(longestWindow, 1);
    minima_.fill(TrailingMinimum(longestWindow_));
    peaks_.fill(TrailingMinimum(longestWindow_));
    lastGain_.fill(1.0);
    const std::size_t channels = static_cast<std::size_t>(channels_);
    ringFrames_                = longestLookahead_ + kBlockFrames;
    ring_.assign(ringFrames_ * channels, 0.0f);
    delayed_.assign(kBlockFrames * channels, 0.0f);
    wet_.assign(kBlockFrames * channels, 0.0f);
    if (linked_ != nullptr) {
        linkedParts_.push_back(MadePart(linked_, 0, detectorChannels_));
    }
    for (std::size_t channel = 0; channel < monos_.size(); ++channel) {
        separateParts_.push_back(MadePart(monos_[channel], static_cast<int>(channel), 1));
    }
    ChooseParts();
    return true;
}

SideChainFrames::Part SideChainFrames::MadePart(MachineStage* machine, int first, int count) {
    Part part;
    part.machine              = machine;
    part.firstChannel         = first;
    part.channels             = count;
    const std::size_t samples = kBlockFrames * static_cast<std::size_t>(count);
    part.input.assign(samples, 0.0f);
    part.scaled.assign(samples, 0.0f);
    part.work.assign(samples, 0.0f);
    return part;
}

void SideChainFrames::ChooseParts() {
    parts_  = linked_ != nullptr && (link_ == Link::Linked || detectorChannels_ == 1)
                  ? &linkedParts_
                  : &separateParts_;
    shared_ = link_ == Link::Linked || parts_->size() == 1;
}

void SideChainFrames::Stage(int index, std::int32_t raw) {
    for (const std::unique_ptr<MachineStage>& stage : owned_) {
        stage->Main().Set(index, raw);
    }
}

void SideChainFrames::Start() {
    for (const std::unique_ptr<MachineStage>& stage : owned_) {
        stage->Main().StartAsAfterSilence();
    }
}

void SideChainFrames::SetLink(Link link) {
    link_ = Fits(channels_, detectorChannels_, link) ? link : Link::Linked;
    ChooseParts();
}

void SideChainFrames::SetLookahead(std::size_t frames, std::size_t window) {
    lookahead_ = std::min(frames, longestLookahead_);
    window_    = std::min(std::max<std::size_t>(window, 1), longestWindow_);
    for (TrailingMinimum& minimum : minima_) {
        minimum.SetWindow(window_);
    }
    for (TrailingMinimum& peak : peaks_) {
        peak.SetWindow(window_);
    }
}

void SideChainFrames::Detect(const float* detector, std::size_t frames) {
    const std::size_t detectorChannels = static_cast<std::size_t>(detectorChannels_);
    std::copy(detector, detector + frames * detectorChannels, detector_.data());
    if (link_ == Link::MidSide && detectorChannels == 2) {
        ToMidSide(detector_.data(), frames);
    }
    if (hold_ && window_ > 1) {
        for (std::size_t c = 0; c < detectorChannels; ++c) {
            TrailingMinimum& peak = peaks_[c];
            for (std::size_t i = 0; i < frames; ++i) {
                float& sample = detector_[i * detectorChannels + c];
                // NaN passes as it is: the frame's gain is then unknown.
                sample = static_cast<float>(-peak.Next(-static_cast<double>(std::fabs(sample))));
            }
        }
    }
    const float*       from  = detector_.data();
    std::vector<Part>& parts = *parts_;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        Part&             part  = parts[p];
        const std::size_t count = static_cast<std::size_t>(part.channels);
        const std::size_t first = static_cast<std::size_t>(part.firstChannel);
        for (std::size_t i = 0; i < frames; ++i) {
            bool silent = true;
            for (std::size_t c = 0; c < count; ++c) {
                silent = silent && from[i * detectorChannels + first + c] == 0.0f;
            }
            for (std::size_t c = 0; c < count; ++c) {
                const float sample = from[i * detectorChannels + first + c];
                part.input[i * count + c] =
                    silent ? kProbeSample * host::kInverseFullScale : sample;
                part.scaled[i * count + c] = silent ? kProbeSample : sample * host::kFullScale;
            }
        }
        std::copy(part.scaled.begin(),
                  part.scaled.begin() + static_cast<std::ptrdiff_t>(frames * count),
                  part.work.begin());
        if (count == 1) {
            part.machine->Main().RunMono(part.work.data(), frames);
        } else {
            part.machine->Main().RunStereo(part.work.data(), frames);
        }
        // out/in of the frame's louder channel; NaN where the input is not finite. Shared:
        // the smallest of the parts' gains.
        double* gains = gains_[shared_ ? 0 : p].data();
        for (std::size_t i = 0; i < frames; ++i) {
            std::size_t louder = i * count;
            for (std::size_t c = 1; c < count; ++c) {
                if (std::fabs(part.scaled[i * count + c]) > std::fabs(part.scaled[louder])) {
                    louder = i * count + c;
                }
            }
            const double gain =
                static_cast<double>(part.work[louder]) / static_cast<double>(part.scaled[louder]);
            gains[i] = shared_ && p > 0 ? std::fmin(gains[i], gain) : gain;
        }
    }
    for (int group = 0; group < Groups(); ++group) {
        double*          gains   = gains_[static_cast<std::size_t>(group)].data();
        TrailingMinimum& minimum = minima_[static_cast<std::size_t>(group)];
        for (std::size_t i = 0; i < frames; ++i) {
            gains[i] = minimum.Next(gains[i]);
        }
    }
}

void SideChainFrames::Pass(const float* program, std::size_t frames) {
    const std::size_t channels = static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t to   = (written_ + i) % ringFrames_;
        const std::size_t from = (written_ + i + ringFrames_ - lookahead_) % ringFrames_;
        for (std::size_t c = 0; c < channels; ++c) {
            ring_[to * channels + c] = program[i * channels + c];
        }
        for (std::size_t c = 0; c < channels; ++c) {
            delayed_[i * channels + c] = ring_[from * channels + c];
        }
    }
    written_ = (written_ + frames) % ringFrames_;
}

void SideChainFrames::Run(const float* program, const float* detector, std::size_t frames,
                          float* output) {
    Pass(program, frames);
    Detect(detector, frames);
    const std::size_t channels = static_cast<std::size_t>(channels_);
    const bool        midSide  = link_ == Link::MidSide;
    for (std::size_t i = 0; i < frames; ++i) {
        float* wet = wet_.data() + i * channels;
        std::copy(delayed_.data() + i * channels, delayed_.data() + (i + 1) * channels, wet);
        if (midSide) {
            ToMidSide(wet, 1);
        }
        for (std::size_t c = 0; c < channels; ++c) {
            const std::size_t group = shared_ ? 0 : c;
            double            gain  = gains_[group][i];
            // An unknown gain (the detector's input not finite) holds the one before it.
            if (std::isnan(gain)) {
                gain = lastGain_[group];
            }
            lastGain_[group] = gain;
            // A gain of exactly 1 leaves every sample's bits as they are (NaN payloads too).
            wet[c] = gain == 1.0 ? wet[c] : static_cast<float>(static_cast<double>(wet[c]) * gain);
        }
        if (midSide) {
            FromMidSide(wet, 1);
        }
    }
    const std::size_t count = frames * channels;
    if (mix_ == 1.0) {
        std::copy(wet_.data(), wet_.data() + count, output);
    } else if (mix_ == 0.0) {
        std::copy(delayed_.data(), delayed_.data() + count, output);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            output[i] = static_cast<float>(mix_ * static_cast<double>(wet_[i]) +
                                           (1.0 - mix_) * static_cast<double>(delayed_[i]));
        }
    }
}

} // namespace trevo::engine
