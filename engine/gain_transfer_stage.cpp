#include "engine/gain_transfer_stage.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace trevo::engine {

namespace {

// The most quotients kept (48 kHz has 160, 96 kHz 320; a rate prime to 44100 Hz as many as
// its hertz, which are then divided frame by frame).
constexpr std::int64_t kMostFractions = 4096;

} // namespace

GainTransferStage::GainTransferStage(int fileRateHz, int machineRateHz, int channels,
                                     double quietGain)
    : fileRateHz_(fileRateHz), machineRateHz_(machineRateHz),
      channels_(static_cast<std::size_t>(channels)), quietGain_(quietGain) {
    fractionStep_ = std::gcd(machineRateHz_, fileRateHz_);
    if (fileRateHz_ / fractionStep_ <= kMostFractions) {
        along_.resize(static_cast<std::size_t>(fileRateHz_ / fractionStep_));
        for (std::size_t i = 0; i < along_.size(); ++i) {
            along_[i] = static_cast<double>(static_cast<std::int64_t>(i) * fractionStep_) /
                        static_cast<double>(fileRateHz_);
        }
    }
}

namespace {

// Drops the first `start` values once they are at least half of the vector, so that the
// vector stays about as long as what is still waiting, without moving values at each call.
template <typename Value> void DropUsed(std::vector<Value>& values, std::size_t& start) {
    if (start > 0 && start >= values.size() / 2) {
        values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
    }
}

} // namespace

void GainTransferStage::Hold(const std::vector<float>& samples) {
    DropUsed(held_, heldStart_);
    held_.insert(held_.end(), samples.begin(), samples.end());
}

void GainTransferStage::Learn(const std::vector<double>& gains, bool last) {
    DropUsed(gains_, gainStart_);
    gains_.insert(gains_.end(), gains.begin(), gains.end());
    Resolve(last);
    finished_ = last;
}

// Fills the unknown gains from resolved_ on: between two known gains by a straight line (the
// envelope moves smoothly while the input is silent), before the first known one with it,
// after the last with it; with no known gain at all, the quiet gain.
void GainTransferStage::Resolve(bool last) {
    const std::int64_t end   = gainBase_ + static_cast<std::int64_t>(gains_.size() - gainStart_);
    double* const      first = gains_.data() + gainStart_;
    auto gain = [this, first](std::int64_t frame) -> double& { return first[frame - gainBase_]; };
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

void GainTransferStage::Take(std::vector<float>& output) {
    const std::size_t heldFrames = (held_.size() - heldStart_) / channels_;
    output.resize(heldFrames * channels_);
    const float*       held      = held_.data() + heldStart_;
    float*             to        = output.data();
    const std::int64_t wholeStep = machineRateHz_ / fileRateHz_;
    const std::int64_t restStep  = machineRateHz_ % fileRateHz_;
    const double       fileRate  = static_cast<double>(fileRateHz_);
    std::int64_t       whole     = nextWhole_;
    std::int64_t       fraction  = nextRemainder_;
    // The fraction's place in along_, kept up beside it (a division by the step per frame
    // would cost what the table saves).
    const std::int64_t slotStep = restStep / fractionStep_;
    const std::int64_t slots    = fileRateHz_ / fractionStep_;
    std::int64_t       slot     = fraction / fractionStep_;
    std::size_t        taken    = 0;
    // The resolved gains by machine frame, the last one standing for later
    // frames (once the gains are finished), the quiet gain while none is resolved.
    const std::int64_t  lastResolved = resolved_ - 1;
    const double* const first        = gains_.data() + gainStart_;
    const auto          gainAt       = [&](std::int64_t frame) {
        return lastResolved < 0 ? quietGain_
                                               : first[(frame < lastResolved ? frame : lastResolved) - gainBase_];
    };
    // The fraction's share of the way to the next machine frame.
    const auto along = [&] {
        return along_.empty() ? static_cast<double>(fraction) / fileRate
                              : along_[static_cast<std::size_t>(slot)];
    };
    // The gain on the frame's samples, and on to the next frame's time.
    const auto applyAndAdvance = [&](double gain) {
        for (std::size_t channel = 0; channel < channels_; ++channel) {
            const float sample = held[taken * channels_ + channel];
            // A gain of exactly 1 leaves every sample's bits as they are (NaN payloads too).
            to[taken * channels_ + channel] =
                gain == 1.0 ? sample : static_cast<float>(static_cast<double>(sample) * gain);
        }
        whole += wholeStep;
        fraction += restStep;
        slot += slotStep;
        if (fraction >= fileRateHz_) {
            fraction -= fileRateHz_;
            slot -= slots;
            ++whole;
        }
    };
    // First the frames whose two machine frames are both resolved and before the last one:
    // no test of what is known and no clamping.
    for (; lastResolved >= 0 && taken < heldFrames && whole + 1 < lastResolved; ++taken) {
        const double* at   = first + (whole - gainBase_);
        const double  gain = at[0];
        applyAndAdvance(fraction == 0 ? gain : gain + (at[1] - gain) * along());
    }
    for (; taken < heldFrames; ++taken) {
        // The file frame's time in machine frames, whole part and fraction, exactly.
        const std::int64_t needed = fraction == 0 ? whole : whole + 1;
        if (needed >= resolved_ && !finished_) {
            break;
        }
        const double gain = gainAt(whole);
        applyAndAdvance(fraction == 0 ? gain : gain + (gainAt(whole + 1) - gain) * along());
    }
    output.resize(taken * channels_);
    heldStart_ += taken * channels_;
    nextWhole_     = whole;
    nextRemainder_ = fraction;
    // Gains before the next frame's are no longer needed (keep the last resolved one).
    const std::int64_t keepFrom = std::min(nextWhole_, resolved_ - 1);
    if (keepFrom > gainBase_) {
        gainStart_ += static_cast<std::size_t>(keepFrom - gainBase_);
        gainBase_ = keepFrom;
    }
}

} // namespace trevo::engine
