#include "bench/support/plain_compressor.h"

#include <cmath>
#include <cstring>

namespace trevo::bench {

namespace {

double FollowerCoefficient(int tenthsOfMs) {
    return 1.0 - std::exp(-3.0 / (tenthsOfMs * 4.41));
}

int Index(float normalised) {
    const long index = std::lround(static_cast<double>(normalised) * 127.0);
    return index < 0 ? 0 : index > 127 ? 127 : static_cast<int>(index);
}

} // namespace

PlainCompressor::PlainCompressor(const dsp::CoefficientTable& table) : table_(table) {}

void PlainCompressor::Update(const ParameterBlock& b) {
    if (b.filterType != 255 && b.filterType != filterType_) {
        if (b.filterType < 4) {
            sliceType_ = b.filterType;
        }
        filterType_ = b.filterType;
        z_[0] = z_[1] = z_[2] = z_[3] = 0.0f;
    }
    if (b.filterCutoff != 255) {
        cutoff_ = static_cast<float>(b.filterCutoff * static_cast<double>(1.0f / 127.0f));
    }
    if (b.filterQ != 255) {
        resonance_ = static_cast<float>(b.filterQ * static_cast<double>(1.0f / 127.0f));
    }
    if (b.threshold != 255) {
        threshold_        = std::pow(10.0, (b.threshold - 128) * static_cast<double>(0.5f) *
                                               static_cast<double>(0.05f));
        inverseThreshold_ = 1.0 / threshold_;
    }
    if (b.ratio != 255) {
        slope_ = 1.0 / (b.ratio * 0.1 + 1.0);
    }
    if (b.knee != 255) {
        kneeWidth_ = b.knee * 0.1;
        kneeFloor_ = std::exp(-kneeWidth_);
    }
    if (b.attack != 0) {
        attack_ = FollowerCoefficient(b.attack);
    }
    if (b.decay != 0) {
        decay_ = FollowerCoefficient(b.decay);
    }
    if (b.gain != 255) {
        makeup_ = static_cast<float>(std::pow(10.0, b.gain * static_cast<double>(0.05f)));
    }
    if (kneeWidth_ > 0.0) {
        kneeA_ = (slope_ - 1.0) / (kneeWidth_ * 4.0);
    }
    kneeB_ = (slope_ + 1.0) * 0.5;
    kneeC_ = (slope_ * kneeWidth_ - kneeWidth_) * 0.25;
    if (b.bypass != 255) {
        bypassMode_ = b.bypass;
    }
}

bool PlainCompressor::ProcessStereo(float* samples, std::int32_t frameCount,
                                    std::int32_t workMode) {
    return Process(2, samples, frameCount, workMode);
}

bool PlainCompressor::ProcessMono(float* samples, std::int32_t frameCount, std::int32_t workMode) {
    return Process(1, samples, frameCount, workMode);
}

void PlainCompressor::Filter(std::int32_t frameCount) {
    const dsp::CoefficientEntry& c =
        table_
            .entries[sliceType_ * dsp::kEntriesPerSlice + Index(cutoff_) * 128 + Index(resonance_)];
    for (std::int32_t i = 0; i < frameCount; ++i) {
        for (int channel = 0; channel < 2; ++channel) {
            float&       z1     = z_[2 * channel];
            float&       z2     = z_[2 * channel + 1];
            const double x      = scratch_[2 * i + channel];
            const double y      = double(c.b0) * x + double(z1);
            const float  output = static_cast<float>(y);
            z1 = static_cast<float>((double(c.b1) * x + double(c.a1) * y) + double(z2));
            z2 = static_cast<float>(double(c.b2) * x + double(c.a2) * double(output));
            scratch_[2 * i + channel] = output;
        }
    }
}

double PlainCompressor::Gain() {
    const double makeup = makeup_;
    if (!(envelope_ >= 1e-6)) {
        envelope_ = 1e-6;
        return makeup;
    }
    if (threshold_ * kneeFloor_ > envelope_) {
        return makeup;
    }
    ++kneeFrames_;
    const double x = std::log(envelope_ * inverseThreshold_);
    const double y =
        kneeWidth_ == 0.0 || x >= kneeWidth_ ? x * slope_ : (x * kneeA_ + kneeB_) * x + kneeC_;
    return (threshold_ * std::exp(y)) * (makeup / envelope_);
}

bool PlainCompressor::Process(int channels, float* samples, std::int32_t frameCount,
                              std::int32_t workMode) {
    if (workMode == 0 || workMode == 1 || workMode == 2) {
        if (frameCount > 0) {
            envelope_ *= std::pow(1.0 - decay_, static_cast<double>(frameCount));
        }
        return workMode == 1;
    }
    if (channels == 2) {
        std::memcpy(scratch_, samples, sizeof(float) * 2 * static_cast<std::size_t>(frameCount));
    } else {
        for (std::int32_t i = 0; i < frameCount; ++i) {
            scratch_[2 * i] = scratch_[2 * i + 1] = samples[i];
        }
    }
    if (filterType_ < 4) {
        Filter(frameCount);
    }
    for (std::int32_t i = 0; i < frameCount; ++i) {
        const float  left  = std::fabs(scratch_[2 * i]);
        const float  right = std::fabs(scratch_[2 * i + 1]);
        const float  peak  = channels == 2 && right > left ? right : left;
        const double level = static_cast<double>(peak) * static_cast<double>(1.0f / 32768.0f);
        envelope_ += (level - envelope_) * (level > envelope_ ? attack_ : decay_);
        float* frame = samples + channels * i;
        if (bypassMode_ == 0) {
            for (int c = 0; c < channels; ++c) {
                frame[c] = scratch_[2 * i + c];
            }
        } else if (bypassMode_ == 1) {
            const double gain = Gain();
            for (int c = 0; c < channels; ++c) {
                frame[c] = static_cast<float>(frame[c] * gain);
            }
        }
    }
    return true;
}

} // namespace trevo::bench
