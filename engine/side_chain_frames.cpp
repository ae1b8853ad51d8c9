#include "engine/side_chain_frames.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace trevo::engine {

namespace {

// What a digitally silent detector frame is replaced by, at the machine's scale: about 150 dB
// under full scale, where the machine's floor holds the envelope, so the machine's gain there
// is its gain as the envelope decays through the silence.
constexpr float kProbeSample = 0.001f;

// A part's detector samples (`stride` apart, kCount channels a frame) at the machine's scale
// into `scaled` and `work` (the machine runs on that), and at full scale 1.0 into `input` for
// the meters when not null: a frame silent in every channel as the probe.
template <std::size_t kCount>
void Scale(const float* __restrict from, std::size_t stride, float* __restrict input,
           float* __restrict scaled, float* __restrict work, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        bool silent = true;
        for (std::size_t c = 0; c < kCount; ++c) {
            silent = silent && from[i * stride + c] == 0.0f;
        }
        for (std::size_t c = 0; c < kCount; ++c) {
            const float sample         = from[i * stride + c];
            const float atMachineScale = silent ? kProbeSample : sample * host::kFullScale;
            scaled[i * kCount + c]     = atMachineScale;
            work[i * kCount + c]       = atMachineScale;
        }
    }
    if (input == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < frames * kCount; ++i) {
        input[i] = scaled[i] * host::kInverseFullScale; // exact: a power of two
    }
}

// out/in of each frame's louder channel (the first of equals); NaN where the input is not
// finite. With `smallest`, the smaller of that and the gain already there.
template <std::size_t kCount>
void FrameGains(const float* __restrict scaled, const float* __restrict work,
                double* __restrict gains, std::size_t frames, bool smallest) {
    const auto gainAt = [&](std::size_t i) {
        std::size_t louder = i * kCount;
        if (kCount == 2 && std::fabs(scaled[i * kCount + 1]) > std::fabs(scaled[louder])) {
            louder = i * kCount + 1;
        }
        return static_cast<double>(work[louder]) / static_cast<double>(scaled[louder]);
    };
    // Two loops rather than a test in one, so that each is a vector loop.
    if (smallest) {
        for (std::size_t i = 0; i < frames; ++i) {
            gains[i] = std::fmin(gains[i], gainAt(i));
        }
    } else {
        for (std::size_t i = 0; i < frames; ++i) {
            gains[i] = gainAt(i);
        }
    }
}

} // namespace

TrailingMinimum::TrailingMinimum(std::size_t longestWindow)
    : block_(std::max<std::size_t>(longestWindow, 1)),
      suffix_(std::max<std::size_t>(longestWindow, 1) + 1, std::numeric_limits<double>::infinity()),
      prefix_(std::numeric_limits<double>::infinity()) {}

void TrailingMinimum::SetWindow(std::size_t window) {
    window = std::min(std::max<std::size_t>(window, 1), block_.size());
    if (window == window_) {
        return;
    }
    window_   = window;
    position_ = 0;
    prefix_   = std::numeric_limits<double>::infinity();
    std::fill(suffix_.begin(), suffix_.end(), std::numeric_limits<double>::infinity());
}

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

void TrailingMinimum::Apply(double* values, std::size_t count) {
    if (window_ <= 1) {
        return;
    }
    constexpr double  kNone   = std::numeric_limits<double>::infinity();
    const std::size_t window  = window_;
    double* const     block   = block_.data();
    double* const     suffix  = suffix_.data();
    bool              unknown = false;
    for (std::size_t i = 0; i < count; ++i) {
        unknown = unknown | std::isnan(values[i]);
    }
    std::size_t at     = position_;
    double      prefix = prefix_;
    for (std::size_t i = 0; i < count;) {
        // Up to the end of the current block, then its minima from the back.
        const std::size_t run = std::min(count - i, window - at);
        if (unknown) {
            for (std::size_t k = 0; k < run; ++k) {
                const double value = values[i + k];
                const bool   known = !std::isnan(value);
                const double kept  = known ? value : kNone;
                block[at + k]      = kept;
                prefix             = std::min(prefix, kept);
                values[i + k]      = known ? std::min(prefix, suffix[at + k + 1]) : value;
            }
        } else {
            for (std::size_t k = 0; k < run; ++k) {
                const double value = values[i + k];
                block[at + k]      = value;
                prefix             = std::min(prefix, value);
                values[i + k]      = std::min(prefix, suffix[at + k + 1]);
            }
        }
        i += run;
        at += run;
        if (at == window) {
            suffix[window] = kNone;
            for (std::size_t k = window; k-- > 0;) {
                suffix[k] = std::min(block[k], suffix[k + 1]);
            }
            at     = 0;
            prefix = kNone;
        }
    }
    position_ = at;
    prefix_   = prefix;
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
    meterInput_.assign(kBlockFrames, 0.0f);
    meterOutput_.assign(kBlockFrames, 0.0f);
    magnitudes_.assign(kBlockFrames, 0.0);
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

void SideChainFrames::Restage(const std::vector<host::ParameterSetting>& settings) {
    if (linked_ != nullptr) {
        linked_->Restage(settings);
    }
    for (MachineStage* mono : monos_) {
        mono->Restage(settings);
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
        double* magnitudes = magnitudes_.data();
        for (std::size_t c = 0; c < detectorChannels; ++c) {
            float* samples = detector_.data() + c;
            for (std::size_t i = 0; i < frames; ++i) {
                magnitudes[i] = -static_cast<double>(std::fabs(samples[i * detectorChannels]));
            }
            // NaN passes as it is: the frame's gain is then unknown.
            peaks_[c].Apply(magnitudes, frames);
            for (std::size_t i = 0; i < frames; ++i) {
                samples[i * detectorChannels] = static_cast<float>(-magnitudes[i]);
            }
        }
    }
    const float*       from  = detector_.data();
    std::vector<Part>& parts = *parts_;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        Part&             part    = parts[p];
        const std::size_t count   = static_cast<std::size_t>(part.channels);
        const std::size_t first   = static_cast<std::size_t>(part.firstChannel);
        const float*      samples = from + first;
        if (count == 1) {
            Scale<1>(samples, detectorChannels, p == 0 ? part.input.data() : nullptr,
                     part.scaled.data(), part.work.data(), frames);
        } else {
            Scale<2>(samples, detectorChannels, p == 0 ? part.input.data() : nullptr,
                     part.scaled.data(), part.work.data(), frames);
        }
        if (count == 1) {
            part.machine->Main().RunMono(part.work.data(), frames);
        } else {
            part.machine->Main().RunStereo(part.work.data(), frames);
        }
        // out/in of the frame's louder channel; NaN where the input is not finite. Shared:
        // the smallest of the parts' gains.
        double*    gains    = gains_[shared_ ? 0 : p].data();
        const bool smallest = shared_ && p > 0;
        if (count == 1) {
            FrameGains<1>(part.scaled.data(), part.work.data(), gains, frames, smallest);
        } else {
            FrameGains<2>(part.scaled.data(), part.work.data(), gains, frames, smallest);
        }
    }
    for (int group = 0; group < Groups(); ++group) {
        minima_[static_cast<std::size_t>(group)].Apply(
            gains_[static_cast<std::size_t>(group)].data(), frames);
    }
    if (parts.size() > 1) {
        // Every part hears one channel.
        for (std::size_t i = 0; i < frames; ++i) {
            const Part* louder = &parts.front();
            for (const Part& part : parts) {
                if (std::fabs(part.scaled[i]) > std::fabs(louder->scaled[i])) {
                    louder = &part;
                }
            }
            meterInput_[i]  = louder->scaled[i] * host::kInverseFullScale;
            meterOutput_[i] = louder->work[i];
        }
    }
}

const float* SideChainFrames::MeterInput() const {
    return parts_->size() == 1 ? parts_->front().input.data() : meterInput_.data();
}

const float* SideChainFrames::MeterOutput() const {
    return parts_->size() == 1 ? parts_->front().work.data() : meterOutput_.data();
}

int SideChainFrames::MeterChannels() const {
    return parts_->size() == 1 ? parts_->front().channels : 1;
}

void SideChainFrames::Pass(const float* program, std::size_t frames) {
    // Into the ring at written_, then the block's frames from the lookahead before it, each
    // a copy of at most two pieces (where the ring wraps).
    const std::size_t channels = static_cast<std::size_t>(channels_);
    const auto        copy     = [&](const float* from, std::size_t at, float* to, bool into) {
        const std::size_t first = std::min(frames, ringFrames_ - at);
        float*            ring  = ring_.data();
        if (into) {
            std::copy(from, from + first * channels, ring + at * channels);
            std::copy(from + first * channels, from + frames * channels, ring);
        } else {
            std::copy(ring + at * channels, ring + (at + first) * channels, to);
            std::copy(ring, ring + (frames - first) * channels, to + first * channels);
        }
    };
    copy(program, written_, nullptr, true);
    copy(nullptr, (written_ + ringFrames_ - lookahead_) % ringFrames_, delayed_.data(), false);
    written_ = (written_ + frames) % ringFrames_;
}

void SideChainFrames::Run(const float* program, const float* detector, std::size_t frames,
                          float* output) {
    Pass(program, frames);
    Detect(detector, frames);
    const std::size_t channels = static_cast<std::size_t>(channels_);
    // An unknown gain (the detector's input not finite) holds the one before it; a block
    // seldom has one, and the search for one is a vector loop where the holding is not.
    for (int group = 0; group < Groups(); ++group) {
        double* gains   = gains_[static_cast<std::size_t>(group)].data();
        double& last    = lastGain_[static_cast<std::size_t>(group)];
        bool    unknown = false;
        for (std::size_t i = 0; i < frames; ++i) {
            unknown = unknown | std::isnan(gains[i]);
        }
        for (std::size_t i = 0; unknown && i < frames; ++i) {
            gains[i] = std::isnan(gains[i]) ? last : gains[i];
            last     = gains[i];
        }
        last = frames > 0 ? gains[frames - 1] : last;
    }
    float* wet = wet_.data();
    std::copy(delayed_.data(), delayed_.data() + frames * channels, wet);
    const bool midSide = link_ == Link::MidSide;
    if (midSide) {
        ToMidSide(wet, frames);
    }
    // A gain of exactly 1 leaves every sample's bits as they are (NaN payloads too).
    const auto apply = [](float sample, double gain) {
        return gain == 1.0 ? sample : static_cast<float>(static_cast<double>(sample) * gain);
    };
    if (shared_) {
        const double* gains = gains_[0].data();
        for (std::size_t i = 0; i < frames; ++i) {
            for (std::size_t c = 0; c < channels; ++c) {
                wet[i * channels + c] = apply(wet[i * channels + c], gains[i]);
            }
        }
    } else if (channels == 2) {
        const double* left  = gains_[0].data();
        const double* right = gains_[1].data();
        for (std::size_t i = 0; i < frames; ++i) {
            wet[2 * i]     = apply(wet[2 * i], left[i]);
            wet[2 * i + 1] = apply(wet[2 * i + 1], right[i]);
        }
    } else {
        for (std::size_t c = 0; c < channels; ++c) {
            const double* gains = gains_[c].data();
            for (std::size_t i = 0; i < frames; ++i) {
                wet[i * channels + c] = apply(wet[i * channels + c], gains[i]);
            }
        }
    }
    if (midSide) {
        FromMidSide(wet, frames);
    }
    const std::size_t count = frames * channels;
    const float*      dry   = delayed_.data();
    if (mix_ == 1.0) {
        std::copy(wet, wet + count, output);
    } else if (mix_ == 0.0) {
        std::copy(dry, dry + count, output);
    } else {
        const double mix = mix_;
        for (std::size_t i = 0; i < count; ++i) {
            output[i] = static_cast<float>(mix * static_cast<double>(wet[i]) +
                                           (1.0 - mix) * static_cast<double>(dry[i]));
        }
    }
}

} // namespace trevo::engine
