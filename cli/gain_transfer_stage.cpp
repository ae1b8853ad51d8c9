#include "cli/gain_transfer_stage.h"

#include <algorithm>
#include <cmath>

namespace trevo::cli {

namespace {

// A gap of unknown gains (silent input) longer than this, in machine frames, holds the gain
// before it instead of waiting for the gain after it: memory stays bounded.
constexpr std::int64_t kLongestGapFrames = 44100;

} // namespace

GainTransferStage::GainTransferStage(int fileRateHz, int machineRateHz, int channels,
                                     double quietGain)
    : fileRateHz_(fileRateHz), machineRateHz_(machineRateHz),
      channels_(static_cast<std::size_t>(channels)), quietGain_(quietGain) {}

void GainTransferStage::Hold(const std::vector<float>& samples) {
    held_.insert(held_.end(), samples.begin(), samples.end());
}

void GainTransferStage::Learn(const std::vector<double>& gains, bool last) {
    gains_.insert(gains_.end(), gains.begin(), gains.end());
    Resolve(last);
    finished_ = last;
}

// Fills the unknown gains from resolved_ on: between two known gains by a straight line (the
// envelope moves smoothly while the input is silent), before the first known one with it,
// after the last with it; with no known gain at all, the quiet gain.
void GainTransferStage::Resolve(bool last) {
    const std::int64_t end  = gainBase_ + static_cast<std::int64_t>(gains_.size());
    auto               gain = [this](std::int64_t frame) -> double& {
        return gains_[static_cast<std::size_t>(frame - gainBase_)];
    };
    for (std::int64_t frame = resolved_; frame < end; ++frame) {
        if (std::isnan(gain(frame))) {
            continue;
        }
        const double known = gain(frame);
        if (lastKnown_ < 0) {
            for (std::int64_t gap = resolved_; gap < frame; ++gap) {
                gain(gap) = known;
            }
        } else {
            const double span = static_cast<double>(frame - lastKnown_);
            for (std::int64_t gap = resolved_; gap < frame; ++gap) {
                const double along = static_cast<double>(gap - lastKnown_) / span;
                gain(gap)          = lastKnownGain_ + (known - lastKnownGain_) * along;
            }
        }
        lastKnown_     = frame;
        lastKnownGain_ = known;
        resolved_      = frame + 1;
    }
    if (last || end - resolved_ > kLongestGapFrames) {
        const double held = lastKnown_ >= 0 ? lastKnownGain_ : quietGain_;
        for (std::int64_t gap = resolved_; gap < end; ++gap) {
            gain(gap) = held;
        }
        resolved_ = end;
        if (lastKnown_ < 0 && !last) {
            // Nothing known yet: the held value stands as the last known one.
            lastKnown_     = end - 1;
            lastKnownGain_ = held;
        }
    }
}

double GainTransferStage::GainAt(std::int64_t machineFrame) const {
    const std::int64_t last = resolved_ - 1;
    if (last < 0) {
        return quietGain_;
    }
    const std::int64_t frame = std::min(machineFrame, last);
    return gains_[static_cast<std::size_t>(frame - gainBase_)];
}

void GainTransferStage::Take(std::vector<float>& output) {
    output.clear();
    const std::size_t heldFrames = held_.size() / channels_;
    std::size_t       taken      = 0;
    for (; taken < heldFrames; ++taken) {
        // The file frame's time in machine frames: whole part and fraction, exactly.
        const std::int64_t scaled =
            (nextFileFrame_ + static_cast<std::int64_t>(taken)) * machineRateHz_;
        const std::int64_t whole    = scaled / fileRateHz_;
        const std::int64_t fraction = scaled % fileRateHz_;
        const std::int64_t needed   = fraction == 0 ? whole : whole + 1;
        if (needed >= resolved_ && !finished_) {
            break;
        }
        double gain = GainAt(whole);
        if (fraction != 0) {
            const double next = GainAt(whole + 1);
            gain += (next - gain) * (static_cast<double>(fraction) / fileRateHz_);
        }
        for (std::size_t channel = 0; channel < channels_; ++channel) {
            const float sample = held_[taken * channels_ + channel];
            // A gain of exactly 1 leaves every sample's bits as they are (NaN payloads too).
            output.push_back(gain == 1.0 ? sample
                                         : static_cast<float>(static_cast<double>(sample) * gain));
        }
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(taken * channels_));
    nextFileFrame_ += static_cast<std::int64_t>(taken);
    // Gains before the next frame's are no longer needed (keep the last resolved one).
    const std::int64_t keepFrom =
        std::min(nextFileFrame_ * machineRateHz_ / fileRateHz_, resolved_ - 1);
    if (keepFrom > gainBase_) {
        gains_.erase(gains_.begin(),
                     gains_.begin() + static_cast<std::ptrdiff_t>(keepFrom - gainBase_));
        gainBase_ = keepFrom;
    }
}

} // namespace trevo::cli
