/*
 * Passes samples through a converter that exists only when the two rates differ; otherwise Convert
 * hands back a plain copy.
 */
#include "cli/rate_conversion_stage.h"

namespace trevo::cli {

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
    // An empty chunk skips Process but still reaches Flush when `last` is set; a failed Process
    // stops before Flush.
    return (frames == 0 || converter_->Process(samples.data(), frames, converted, error)) &&
           (!last || converter_->Flush(converted, error));
}

} // namespace trevo::cli
