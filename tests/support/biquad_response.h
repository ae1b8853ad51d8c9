// What a table entry does to a signal, computed from its five coefficients in double
// precision: the magnitude response and a direct-form impulse response.
#ifndef TREVO_TESTS_SUPPORT_BIQUAD_RESPONSE_H
#define TREVO_TESTS_SUPPORT_BIQUAD_RESPONSE_H

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/coefficient_entry.h"

namespace trevo::testing {

// |H| at `cyclesPerSample` (0 .. 0.5); the entry holds -a1/a0 and -a2/a0.
inline double MagnitudeAt(const dsp::CoefficientEntry& entry, double cyclesPerSample) {
    const double               omega = 2.0 * M_PI * cyclesPerSample;
    const std::complex<double> z1    = std::polar(1.0, -omega); // z^-1
    const std::complex<double> z2    = z1 * z1;
    const std::complex<double> numerator =
        double(entry.b0) + double(entry.b1) * z1 + double(entry.b2) * z2;
    const std::complex<double> denominator = 1.0 - double(entry.a1) * z1 - double(entry.a2) * z2;
    return std::abs(numerator / denominator);
}

inline double MagnitudeAtHz(const dsp::CoefficientEntry& entry, double hertz) {
    return MagnitudeAt(entry, hertz / 44100.0);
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
