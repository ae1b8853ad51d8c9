// Fixed units of the signal code: the machine runs at one rate and one block size.
#ifndef TREVO_DSP_UNITS_H
#define TREVO_DSP_UNITS_H

#include <cstdint>

namespace trevo::dsp {

constexpr double kSamplesPerTenthMs = 4.41; // samples in 0.1 ms at 44100 Hz
constexpr int    kMaxFramesPerBlock = 256;  // the size of the scratch buffer
constexpr float  kFullScale         = 32768.0f;
constexpr float  kInverseFullScale  = 0.000030517578125f; // 2^-15: 32768 becomes 1.0
constexpr double kEnvelopeFloor     = 1e-6; // -120 dB, keeps ln() and the divisor finite

} // namespace trevo::dsp

#endif
