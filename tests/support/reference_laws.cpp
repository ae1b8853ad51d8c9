/*
 * Models the compressor in two stages: ReferenceUpdate turns raw parameters into working values,
 * and Process uses them on audio. For each block Process makes a stereo side-chain copy, filters
 * it if the type asks for that, follows its level with the envelope and derives a gain from it.
 * The envelope lasts across blocks and calls, and ReferenceGain may itself overwrite it.
 */
#include "tests/support/reference_laws.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace trevo::testing {
namespace {

// The constants as the laws give them: single precision where marked, promoted when used.
const double kOneOver127Single  = static_cast<double>(static_cast<float>(1.0 / 127.0));
const double kHalfSingle        = static_cast<double>(0.5f);
const double kOneTwentiethFloat = static_cast<double>(0.05f);
const double kTwoToMinus15      = 1.0 / 32768.0;

// A raw value equal to the "no value" marker leaves the matching working value as it was.
bool GivenByte(std::int32_t raw) {
    return raw != kNoByteRaw;
}
bool GivenWord(std::int32_t raw) {
    return raw != kNoWordRaw;
}

// Tenths of a ms at 44100 Hz; the follower covers 1 - e^-3 of a step in that time.
double FollowerCoefficient(std::int32_t tenthsOfMs) {
    // Raw 10 is 1 ms or 44.1 samples, which gives about 0.066 per sample. Raw 0 divides to minus
    // infinity, so the coefficient becomes 1 and the follower jumps at once.
    const double samples = tenthsOfMs * 4.41;
    return 1.0 - std::exp(-3.0 / samples);
}

} // namespace

bool ReferenceUpdate(const RawValues& raw, ReferenceWorkingValues& v) {
    bool cleared = false;
    // 1. F Type
    if (GivenByte(raw[0]) && raw[0] != v.filterType) {
        // A type above 3 keeps the last sliceType, yet filterType records it and Process then
        // skips the filter. Filter states are not touched here; the return value reports the
        // change.
        if (raw[0] <= 3) {
            v.sliceType = raw[0];
        }
        v.filterType = raw[0];
        cleared      = true;
    }
    // 2, 3. F Cut, F Q
    if (GivenByte(raw[1])) {
        v.cutoff = static_cast<float>(raw[1] * kOneOver127Single);
    }
    if (GivenByte(raw[2])) {
        v.resonance = static_cast<float>(raw[2] * kOneOver127Single);
    }
    // 4. Treshold: half-dB steps below 0 dB at raw 128.
    if (GivenByte(raw[3])) {
        // Raw 116 is 12 half-dB steps down, so -6 dB or a level of about 0.501.
        const double exponent = (raw[3] - 128) * kHalfSingle * kOneTwentiethFloat;
        v.thresholdLevel      = std::pow(10.0, exponent);
        v.inverseThreshold    = 1.0 / v.thresholdLevel;
    }
    // 5. Ratio
    if (GivenByte(raw[4])) {
        // Raw 0 is ratio 1:1 with slope 1; raw 10 is 2:1 with slope 0.5.
        v.slope = 1.0 / (raw[4] * 0.1 + 1.0);
    }
    // 6. Knee
    if (GivenByte(raw[5])) {
        // The width is in nepers on each side of the threshold, so the floor is the factor from
        // the threshold down to the knee's lower edge.
        v.kneeWidth = raw[5] * 0.1;
        v.kneeFloor = std::exp(-v.kneeWidth);
    }
    // 7, 8. Attack, Decay
    if (GivenWord(raw[6])) {
        v.attackCoefficient = FollowerCoefficient(raw[6]);
    }
    if (GivenWord(raw[7])) {
        v.decayCoefficient = FollowerCoefficient(raw[7]);
    }
    // 9. Gain in dB
    if (GivenByte(raw[8])) {
        v.makeupGain = static_cast<float>(std::pow(10.0, raw[8] * kOneTwentiethFloat));
    }
    // 10. The knee parabola, every time.
    const double s = v.slope;
    const double w = v.kneeWidth;
    // Width 0 would divide by zero. kneeA then keeps its old value, which ReferenceGain does not
    // read at that width.
    if (w > 0.0) {
        v.kneeA = (s - 1.0) / (w * 4.0);
    }
    // The parabola meets y = x at -w and y = s * x at w. With s = 0.5 and w = 1 the terms are
    // -0.125, 0.75 and -0.125, so x = 1 gives 0.5.
    v.kneeB = (s + 1.0) * 0.5;
    v.kneeC = (s * w - w) * 0.25;
    // 11. Bypass
    if (GivenByte(raw[9])) {
        v.bypassMode = raw[9];
    }
    return cleared;
}

double ReferenceStereoLevel(float left, float right) {
    const float a = std::fabs(left);
    const float b = std::fabs(right);
    float       larger;
    if (b > a) {
        larger = b;
    } else {
        larger = a; // ties, and a right that is not a number
    }
    return static_cast<double>(larger) * kTwoToMinus15;
}

double ReferenceMonoLevel(float sample) {
    return static_cast<double>(std::fabs(sample)) * kTwoToMinus15;
}

double ReferenceEnvelopeStep(double envelope, double level, const ReferenceWorkingValues& v) {
    // A level that is not a number fails this test and makes the envelope one too, until
    // ReferenceGain resets it.
    if (level > envelope) {
        return envelope + (level - envelope) * v.attackCoefficient;
    }
    return envelope + (level - envelope) * v.decayCoefficient;
}

double ReferenceSilentDecay(double envelope, std::int32_t frameCount,
                            const ReferenceWorkingValues& v) {
    // Equals frameCount decay steps towards level 0: coefficient 0.5 over 3 frames leaves an
    // eighth.
    return envelope * std::pow(1.0 - v.decayCoefficient, static_cast<double>(frameCount));
}

double ReferenceGain(double& envelope, const ReferenceWorkingValues& v) {
    const double makeup = v.makeupGain;
    // 1. The floor, for tiny envelopes and those that are not numbers.
    if (std::isnan(envelope) || envelope < 1e-6) {
        // Written back to the caller, so a NaN does not stay in the envelope.
        envelope = 1e-6;
        return makeup;
    }
    // 2. Below the knee's lower edge.
    if (v.thresholdLevel * v.kneeFloor > envelope) {
        return makeup;
    }
    // 3, 4. Nepers above the threshold, then the output level's.
    const double x = std::log(envelope * v.inverseThreshold);
    double       y;
    // With threshold 0.5, slope 0.5 and no knee, envelope 1 gives x = ln 2 and an output level of
    // 0.707, so the gain is 0.707 times makeup.
    if (v.kneeWidth == 0.0) {
        y = x * v.slope;
    } else if (x >= v.kneeWidth) {
        y = x * v.slope;
    } else {
        y = (x * v.kneeA + v.kneeB) * x + v.kneeC;
    }
    // 5.
    return (v.thresholdLevel * std::exp(y)) * (makeup / envelope);
}

bool ReferenceCompressor::Process(int channels, float* samples, std::int32_t frameCount,
                                  std::int32_t workMode) {
    // These modes leave the samples alone and only let the envelope fall as in silence.
    if (workMode == 0 || workMode == 1 || workMode == 2) {
        if (frameCount > 0) {
            envelope = ReferenceSilentDecay(envelope, frameCount, values);
        }
        return workMode == 1;
    }
    // Longer blocks go as consecutive host blocks of 256 frames.
    for (std::int32_t start = 0; start < frameCount; start += 256) {
        const std::int32_t count = frameCount - start < 256 ? frameCount - start : 256;
        float*             block = samples + static_cast<std::ptrdiff_t>(start) * channels;

        std::vector<float> copy(2 * static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            copy[2 * i]     = block[channels * i];
            // For mono this is the same sample again, so both sides of the copy match.
            copy[2 * i + 1] = block[channels * i + channels - 1];
        }
        if (values.filterType < 4) {
            if (!sideChainFilter) {
                throw std::logic_error("reference: no side-chain filter for types 0..3");
            }
            sideChainFilter(values, copy.data(), count);
        }
        for (std::int32_t i = 0; i < count; ++i) {
            const double level = channels == 2 ? ReferenceStereoLevel(copy[2 * i], copy[2 * i + 1])
                                               : ReferenceMonoLevel(copy[2 * i]);
            envelope           = ReferenceEnvelopeStep(envelope, level, values);
            float* frame       = block + channels * i;
            // Mode 0 outputs the side-chain copy, mode 1 applies the gain to the unfiltered input,
            // and other values leave the block as it is. The envelope moves in all of them.
            if (values.bypassMode == 0) {
                for (int c = 0; c < channels; ++c) {
                    frame[c] = copy[2 * i + c];
                }
            } else if (values.bypassMode == 1) {
                const double gain = ReferenceGain(envelope, values);
                for (int c = 0; c < channels; ++c) {
                    frame[c] = static_cast<float>(frame[c] * gain);
                }
            }
        }
    }
    return true;
}

} // namespace trevo::testing
