// Streaming sample-rate conversion with libsoxr: the machine runs at 44100 Hz only.
#ifndef TREVO_ENGINE_RESAMPLING_H
#define TREVO_ENGINE_RESAMPLING_H

#include <cstddef>
#include <string>
#include <vector>

namespace trevo::engine {

struct SoxrLibrary;

// Interleaved float frames from one rate to another, chunk by chunk, in very high quality
// (28-bit precision, linear phase). The converter's delay is taken care of: the frames that
// come out line up with those that went in.
class Resampler {
public:
    Resampler(double inputRateHz, double outputRateHz, int channels);
    ~Resampler();
    Resampler(const Resampler&)            = delete;
    Resampler& operator=(const Resampler&) = delete;

    // False with a reason when the converter could not be made.
    bool Valid(std::string* error) const;
    // Converts `frames` frames and appends what is ready to `output`.
    bool Process(const float* input, std::size_t frames, std::vector<float>& output,
                 std::string* error);
    // Appends what the converter still holds, after the last input.
    bool   Flush(std::vector<float>& output, std::string* error);
    double Ratio() const { return ratio_; }

private:
    bool Run(const float* input, std::size_t frames, std::vector<float>& output,
             std::string* error);

    const SoxrLibrary* soxr_      = nullptr;
    void*              resampler_ = nullptr; // soxr_t
    std::string        creationError_;
    double             ratio_;
    int                channels_;
};

} // namespace trevo::engine

#endif
