// The rate conversion stage: frames from one rate to another through the streaming
// converter, or handed on untouched when the rates agree.
#ifndef TREVO_ENGINE_RATE_CONVERSION_STAGE_H
#define TREVO_ENGINE_RATE_CONVERSION_STAGE_H

#include <memory>
#include <string>
#include <vector>

#include "engine/resampling.h"

namespace trevo::engine {

class RateConversionStage {
public:
    RateConversionStage(int fromRateHz, int toRateHz, int channels);

    // False with a reason when the converter could not be made.
    bool Valid(std::string* error) const { return !converter_ || converter_->Valid(error); }
    bool Converts() const { return converter_ != nullptr; }

    // The frames of `samples` at the other rate into `converted` (replacing its contents);
    // with `last`, also what the converter still holds. Without conversion, a copy.
    bool Convert(const std::vector<float>& samples, bool last, std::vector<float>& converted,
                 std::string* error);

private:
    int                        channels_;
    std::unique_ptr<Resampler> converter_;
};

// The same conversion channel by channel, one converter each, so that the channels can be
// converted on threads of their own: each channel's frames come out bit for bit as from
// the interleaved converter, which filters every channel on its own too.
class ChannelRateConversion {
public:
    // No converter at all when the rates agree.
    ChannelRateConversion(int fromRateHz, int toRateHz, int channels);

    bool Valid(std::string* error) const;
    // Channel `channel` of the interleaved `samples` at the other rate into `converted`
    // (replacing its contents); with `last`, also what its converter still holds.
    bool Convert(int channel, const std::vector<float>& samples, bool last,
                 std::vector<float>& converted, std::string* error);
    // The channels' converted frames interleaved into `frames` and, multiplied by `scale`,
    // into `scaled` (replacing their contents) in one pass; false when they are not of one
    // length.
    static bool Interleave(const std::vector<float>* channels, int count, float scale,
                           std::vector<float>& frames, std::vector<float>& scaled,
                           std::string* error);

private:
    std::vector<std::unique_ptr<Resampler>> converters_;
    std::vector<std::vector<float>>         split_; // one channel's input, per channel
};

} // namespace trevo::engine

#endif
