// The demo's test signal: a short groove of drum-like hits over a bass line, with a quiet
// passage in the middle, so that compression and release are easy to hear and to see.
#ifndef TREVO_CLI_DEMO_SIGNAL_H
#define TREVO_CLI_DEMO_SIGNAL_H

#include <cstddef>
#include <vector>

namespace trevo::cli {

constexpr int kDemoChannels = 2;

// Interleaved stereo at `rateHz`, full scale 1.0, peaks below full scale; the same samples on
// every call (the noise comes from a fixed seed).
std::vector<float> SynthesiseDemoSignal(int rateHz);

// The demo's sections in seconds, for the messages.
constexpr double kDemoQuietStart = 6.0;
constexpr double kDemoQuietEnd   = 9.0;
constexpr double kDemoLength     = 12.0;

} // namespace trevo::cli

#endif
