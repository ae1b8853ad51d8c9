// The static gain law: makeup gain below a quadratic soft knee, a fixed slope above it.
#ifndef TREVO_DSP_GAIN_COMPUTER_H
#define TREVO_DSP_GAIN_COMPUTER_H

#include "dsp/units.h"

namespace trevo::dsp {

// Working values of the gain law, all computed at parameter update time.
struct GainLaw {
    double slope;            // s = 1 / ratio, 0.04 .. 1.0
    double thresholdLevel;   // T, linear, full scale 1.0
    double inverseThreshold; // 1 / T
    double kneeWidth;        // k, half-width in nepers, 0 .. 20
    double kneeFloor;        // e^-k: the knee's lower edge as a fraction of T
    double kneeA;            // knee parabola y = (x * kneeA + kneeB) * x + kneeC
    double kneeB;
    double kneeC;
    float  makeupGain; // M, linear
};

// Gain in and above the knee, for an envelope at or above T * e^-k (linear, full scale 1.0):
// one logarithm, one exponential and one division.
double GainAboveKneeFloor(double envelope, const GainLaw& law);

// Gain for the current frame from `envelope`; raises `envelope` to its floor of 1e-6 when it
// is below it (or not a number). Below the knee it is the makeup gain, without a logarithm.
inline double ComputeGain(double& envelope, const GainLaw& law) {
    const double makeupGain = law.makeupGain;
    if (!(envelope >= kEnvelopeFloor)) {
        envelope = kEnvelopeFloor;
        return makeupGain;
    }
    if (law.thresholdLevel * law.kneeFloor > envelope) {
        return makeupGain;
    }
    return GainAboveKneeFloor(envelope, law);
}

} // namespace trevo::dsp

#endif
