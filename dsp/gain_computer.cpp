#include "dsp/gain_computer.h"

#include <cmath>

namespace trevo::dsp {

double GainAboveKneeFloor(double envelope, const GainLaw& law) {
    // x and y are the input and output levels in nepers relative to the threshold.
    const double x = std::log(envelope * law.inverseThreshold);
    double       y;
    // A zero-width knee has no parabola (kneeA is not set then); rounding may put x just
    // below 0, which still takes the slope.
    if (law.kneeWidth == 0.0 || x >= law.kneeWidth) {
        y = x * law.slope;
    } else {
        y = (x * law.kneeA + law.kneeB) * x + law.kneeC;
    }
    return (law.thresholdLevel * std::exp(y)) * (static_cast<double>(law.makeupGain) / envelope);
}

} // namespace trevo::dsp
