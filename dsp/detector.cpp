#include "dsp/detector.h"

#include <cmath>

namespace trevo::dsp {

void DecayEnvelope(double& envelope, std::int32_t frameCount, const Ballistics& ballistics) {
    // n silent frames each multiply by (1 - decay); the power takes them in one step.
    envelope =
        envelope * std::pow(1.0 - ballistics.decayCoefficient, static_cast<double>(frameCount));
}

} // namespace trevo::dsp
