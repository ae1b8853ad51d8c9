// What the side-chain filter's designs do to a signal, read off the coefficients the machine's
// table holds: the magnitude at a frequency, and the search for a -3 dB point.
#ifndef TREVO_HOST_FILTER_RESPONSE_H
#define TREVO_HOST_FILTER_RESPONSE_H

#include <cstdint>

#include "dsp/coefficient_entry.h"
#include "host/machine_format.h"
#include "host/parameter_units.h"

namespace trevo::host {

// The scan for a -3 dB point starts here at the lowest.
constexpr double kLowestScannedHz = 1.0;
constexpr double kNyquistHz       = kMachineRateHz / 2.0;

// The entry the machine designs for a shape (not Passthrough), a cutoff and a "F Q".
dsp::CoefficientEntry DesignOf(FilterShape shape, std::int32_t cutoffRaw, std::int32_t qRaw);

// |H| of an entry at `hz` at the machine's rate; the entry holds -a1/a0 and -a2/a0.
double MagnitudeAtHz(const dsp::CoefficientEntry& entry, double hz);

// Where the gain first falls below -3 dB (half the power of the 0 dB passband or peak), walking
// from `fromHz` towards `toHz`; `toHz` when it never does.
double HalfPowerPoint(const dsp::CoefficientEntry& entry, double fromHz, double toHz);

// The designed filter's gain in dB at `hz`, and the frequency where a low-pass or high-pass
// design is 3 dB below its 0 dB passband (the design frequency for the others).
double DesignGainDb(FilterShape shape, std::int32_t cutoffRaw, std::int32_t qRaw, double hz);
double MinusThreeDbHz(FilterShape shape, std::int32_t cutoffRaw, std::int32_t qRaw);

} // namespace trevo::host

#endif
