// The audio format the machine works in, as every host tool must feed it.
#ifndef TREVO_HOST_MACHINE_FORMAT_H
#define TREVO_HOST_MACHINE_FORMAT_H

#include <cstddef>

namespace trevo::host {

// The one rate the machine's times and frequencies are designed for.
constexpr int kMachineRateHz = 44100;
// Samples go in and out at full scale 32768 (a 16-bit word's range), not 1.0.
constexpr float kFullScale        = 32768.0f;
constexpr float kInverseFullScale = 0.000030517578125f; // 2^-15, exact: back to full scale 1.0
// The largest block a host hands to the machine, in frames.
constexpr std::size_t kHostBlockFrames = 256;

} // namespace trevo::host

#endif
