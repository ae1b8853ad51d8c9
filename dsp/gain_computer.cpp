#include "dsp/gain_computer.h"

#include <cmath>

#include "dsp/math_kernels.h"

namespace trevo::dsp {

namespace {

// The output level in nepers above the threshold for an input x nepers above it. A zero-width
// knee has no parabola (kneeA is not set then); rounding may put x just below 0, which still
// takes the slope.
inline double OutputNepers(double x, const GainLaw& law) {
    if (law.kneeWidth == 0.0 || x >= law.kneeWidth) {
        return x * law.slope;
    }
    return (x * law.kneeA + law.kneeB) * x + law.kneeC;
}

} // namespace

double GainAboveKneeFloor(double envelope, const GainLaw& law) {
    const double x = std::log(envelope * law.inverseThreshold);
    return (law.thresholdLevel * std::exp(OutputNepers(x, law))) *
           (static_cast<double>(law.makeupGain) / envelope);
}

void GainsAboveKneeFloor(const double* envelopes, double* gains, int count, const GainLaw& law) {
    ChosenKernels().gains(envelopes, gains, count, law);
}

// The batch with glibc's functions, bit for bit as GainAboveKneeFloor. All logarithms first,
// then all exponentials: no call waits for the one before it.
void BaselineGainsAboveKneeFloor(const double* envelopes, double* gains, int count,
                                 const GainLaw& law) {
    for (int i = 0; i < count; ++i) {
        gains[i] = std::log(envelopes[i] * law.inverseThreshold);
    }
    const double makeupGain = law.makeupGain;
    for (int i = 0; i < count; ++i) {
        gains[i] = (law.thresholdLevel * std::exp(OutputNepers(gains[i], law))) *
                   (makeupGain / envelopes[i]);
    }
}

} // namespace trevo::dsp
