// What a table entry does to a signal, computed from its five coefficients in double
// precision: the magnitude response (the host's) and a direct-form impulse response.
#ifndef TREVO_TESTS_SUPPORT_BIQUAD_RESPONSE_H
#define TREVO_TESTS_SUPPORT_BIQUAD_RESPONSE_H

#include <cmath>
#include <vector>

#include "dsp/coefficient_entry.h"
#include "host/filter_response.h"
#include "host/machine_format.h"

namespace trevo::testing {

using host::MagnitudeAtHz; // the host's own reading of an entry, the only one

// |H| at `cyclesPerSample` (0 .. 0.5).
inline double MagnitudeAt(const dsp::CoefficientEntry& entry, double cyclesPerSample) {
    return MagnitudeAtHz(entry, cyclesPerSample * host::kMachineRateHz);
}

inline double Decibels(double magnitude) {
    return 20.0 * std::log10(magnitude);
}

// The first `length` samples of the impulse response, direct form I in double precision.
inline std::vector<double> ImpulseResponse(const dsp::CoefficientEntry& entry, int length) {
    std::vector<double> y(static_cast<std::size_t>(length), 0.0);
    for (int n = 0; n < length; ++n) {
        const double x0 = n == 0 ? 1.0 : 0.0;
        const double x1 = n == 1 ? 1.0 : 0.0;
        const double x2 = n == 2 ? 1.0 : 0.0;
        const double y1 = n >= 1 ? y[n - 1] : 0.0;
        const double y2 = n >= 2 ? y[n - 2] : 0.0;
        y[n]            = double(entry.b0) * x0 + double(entry.b1) * x1 + double(entry.b2) * x2 +
               double(entry.a1) * y1 + double(entry.a2) * y2;
    }
    return y;
}

} // namespace trevo::testing

#endif
