// What each raw parameter value means physically, from the machine's own laws and filter
// design: the threshold in dBFS, the ratio, the knee's full width, the 95 % and time-constant
// times, the filter's f0, Q and bandwidth, the makeup gain. The machine's value texts stay
// as they are; this is what a host shows beside them (parameter_sentences.h says it in words).
#ifndef TREVO_HOST_PARAMETER_UNITS_H
#define TREVO_HOST_PARAMETER_UNITS_H

#include <cstdint>

#include "host/machine_parameters.h"

namespace trevo::host {

// "F Type" raw values: the designs 0..3, and Passthrough for 4 and above.
enum class FilterShape { LowPass, HighPass, BandPass, Notch, Passthrough };
FilterShape ShapeOf(std::int32_t filterTypeRaw);
// Whether "F Q" is a Q (low- and high-pass) rather than a bandwidth (band-pass, notch).
bool TakesQ(FilterShape shape);

// "Treshold": the level in dBFS (full scale 32768) at the centre of the knee.
double ThresholdDbfs(std::int32_t raw);
// "Ratio": N of N:1 above the knee.
double RatioToOne(std::int32_t raw);
// "Knee": the soft region's full width in dB, from width/2 below to width/2 above the
// threshold; 0 is a hard knee. The text's "dB" number is the half-width in nepers.
double KneeWidthDb(std::int32_t raw);
// "Attack", "Decay": the time in ms to cover 95 % (1 - e^-3) of a step, and the follower's
// time constant (63 %) in ms, at the machine's rate.
double Time95Ms(std::int32_t raw);
double TimeConstantMs(std::int32_t raw);
// "F Cut": the design frequency f0 in Hz (the band-pass and notch centre).
double CutoffHz(std::int32_t raw);
// "F Q" at a cutoff: the Q of the low- and high-pass designs, the bandwidth in octaves
// between the -3 dB points of the band-pass and notch designs.
double FilterQ(std::int32_t cutoffRaw, std::int32_t qRaw);
double BandwidthOctaves(std::int32_t cutoffRaw, std::int32_t qRaw);
// The Q of a band `octaves` wide: its centre (the geometric mean of its edges) over its width
// in Hz, 1 / (2^(b/2) - 2^(-b/2)); one octave is a Q of 1.41.
double QOfBandwidth(double octaves);
// "Gain": the makeup gain in dB.
double MakeupGainDb(std::int32_t raw);

} // namespace trevo::host

#endif
