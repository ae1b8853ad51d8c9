/*
 * Carries interleaved float frames from one rate to another through Resampler, in two forms: all
 * channels in one converter, or one mono converter per channel. The per-channel form picks its
 * channel out of the interleaved input, and Interleave puts the channels back together once each
 * has been converted. The converters keep state between calls, so chunks must come in order, with
 * `last` set on the final one.
 */
#include "engine/rate_conversion_stage.h"

namespace trevo::engine {

RateConversionStage::RateConversionStage(int fromRateHz, int toRateHz, int channels)
    : channels_(channels) {
    if (fromRateHz != toRateHz) {
        converter_ = std::make_unique<Resampler>(fromRateHz, toRateHz, channels);
    }
}

bool RateConversionStage::Convert(const std::vector<float>& samples, bool last,
                                  std::vector<float>& converted, std::string* error) {
    if (!converter_) {
        converted = samples;
        return true;
    }
    converted.clear();
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels_);
    // An empty chunk skips Process, and with `last` still flushes. Flush appends behind what
    // Process wrote, and is not reached after a failure.
    return (frames == 0 || converter_->Process(samples.data(), frames, converted, error)) &&
           (!last || converter_->Flush(converted, error));
}

ChannelRateConversion::ChannelRateConversion(int fromRateHz, int toRateHz, int channels)
    : split_(static_cast<std::size_t>(channels)) {
    for (int channel = 0; fromRateHz != toRateHz && channel < channels; ++channel) {
        converters_.push_back(std::make_unique<Resampler>(fromRateHz, toRateHz, 1));
    }
}

bool ChannelRateConversion::Valid(std::string* error) const {
    for (const auto& converter : converters_) {
        if (!converter->Valid(error)) {
            return false;
        }
    }
    return true;
}

bool ChannelRateConversion::Convert(int channel, const std::vector<float>& samples, bool last,
                                    std::vector<float>& converted, std::string* error) {
    // The stride of `samples` is the number of converters, so this needs differing rates: with
    // equal ones there are no converters and the count is 0.
    const std::size_t   channels = converters_.size();
    const std::size_t   frames   = samples.size() / channels;
    // Each channel has its own scratch and converter, so calls for different channels write
    // nothing in common as long as their `converted` and `error` differ.
    std::vector<float>& mono     = split_[static_cast<std::size_t>(channel)];
    mono.resize(frames);
    const float* from = samples.data() + channel;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        mono[frame] = from[frame * channels];
    }
    Resampler& converter = *converters_[static_cast<std::size_t>(channel)];
    converted.clear();
    return (frames == 0 || converter.Process(mono.data(), frames, converted, error)) &&
           (!last || converter.Flush(converted, error));
}

bool ChannelRateConversion::Interleave(const std::vector<float>* channels, int count, float scale,
                                       std::vector<float>& frames, std::vector<float>& scaled,
                                       std::string* error) {
    const std::size_t length = channels[0].size();
    for (int channel = 1; channel < count; ++channel) {
        if (channels[channel].size() != length) {
            *error = "resampling failed: the channels came out of different lengths";
            return false;
        }
    }
    const std::size_t stride = static_cast<std::size_t>(count);
    frames.resize(length * stride);
    scaled.resize(length * stride);
    float* to       = frames.data();
    float* toScaled = scaled.data();
    if (stride == 2) {
        const float* left  = channels[0].data();
        const float* right = channels[1].data();
        for (std::size_t frame = 0; frame < length; ++frame) {
            to[2 * frame]           = left[frame];
            to[2 * frame + 1]       = right[frame];
            toScaled[2 * frame]     = left[frame] * scale;
            toScaled[2 * frame + 1] = right[frame] * scale;
        }
        return true;
    }
    // Sample i belongs to channel i % stride and frame i / stride: with 3 channels, sample 7 is
    // frame 2 of channel 1.
    for (std::size_t i = 0; i < length * stride; ++i) {
        to[i]       = channels[i % stride][i / stride];
        toScaled[i] = to[i] * scale;
    }
    return true;
}

} // namespace trevo::engine
