// The rate conversion stage: frames from one rate to another through the streaming
// converter, or handed on untouched when the rates agree.
#ifndef TREVO_CLI_RATE_CONVERSION_STAGE_H
#define TREVO_CLI_RATE_CONVERSION_STAGE_H

#include <memory>
#include <string>
#include <vector>

#include "cli/resampling.h"

namespace trevo::cli {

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

} // namespace trevo::cli

#endif
