// The gain the machine applied, measured from what went in and what came out, and the gain
// reduction it stands for: one rule for every host tool.
#ifndef TREVO_HOST_GAIN_METER_H
#define TREVO_HOST_GAIN_METER_H

#include <cmath>
#include <cstddef>
#include <limits>

namespace trevo::host {

// Inputs below this level (full scale 1.0, about -150 dBFS) are too close to zero for their
// output/input ratio to mean a gain.
constexpr double kSmallestMeasurableLevel = 3e-8;

// The smallest gain out/in over frames: the louder input channel of a frame against the same
// channel of the output (the machine gives both channels one gain, so the ratio is that gain
// times the makeup gain). Frames with a quiet or non-finite input, or a non-finite output,
// are passed over.
class GainMeter {
public:
    // The full scales of the input and output samples given, e.g. 1.0 or 32768.
    GainMeter(float inputFullScale, float outputFullScale)
        : smallestInput_(kSmallestMeasurableLevel * inputFullScale),
          outputPerInput_(static_cast<double>(inputFullScale) / outputFullScale) {}

    void AddMono(float input, float output) { AddRatio(std::fabs(input), std::fabs(output)); }
    void AddStereo(float inputLeft, float inputRight, float outputLeft, float outputRight) {
        const bool right = std::fabs(inputRight) > std::fabs(inputLeft);
        AddRatio(std::fabs(right ? inputRight : inputLeft),
                 std::fabs(right ? outputRight : outputLeft));
    }
    // Interleaved frames of 1 or 2 channels.
    void Add(const float* input, const float* output, std::size_t frames, int channels);

    // Starts a new measurement.
    void Reset() { smallest_ = std::numeric_limits<double>::infinity(); }
    // The smallest gain at full scale 1.0 on both sides; +inf when no frame was measured.
    double SmallestGain() const { return smallest_ * outputPerInput_; }
    // The largest gain reduction in dB, the makeup gain taken out; 0 when none was measured.
    double LargestReductionDb(double makeupDb) const;

private:
    void AddRatio(double input, double output) {
        // Divides only for a new smallest gain: output / input < smallest.
        if (input >= smallestInput_ && input <= std::numeric_limits<double>::max() &&
            output <= std::numeric_limits<double>::max() && output < smallest_ * input) {
            smallest_ = output / input;
        }
    }

    double smallestInput_;
    double outputPerInput_;
    double smallest_ = std::numeric_limits<double>::infinity();
};

// Gain reduction in dB from a measured gain (full scale 1.0 on both sides) and the makeup gain
// it contains; never negative, 0 for a gain that is not finite (nothing measured).
double GainReductionDb(double gain, double makeupDb);

} // namespace trevo::host

#endif
