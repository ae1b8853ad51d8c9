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
// one logarithm, one exponential and one division (the glibc functions).
double GainAboveKneeFloor(double envelope, const GainLaw& law);

// The same law for `count` such envelopes at once, as block processing collects them, with the
// kernel that math_kernels.h chooses for this processor. With AVX2 the logarithm and
// exponential are this library's vector functions, within 0.52 ulp, so a gain may differ from
// GainAboveKneeFloor's in its last bits; elsewhere (and when built without vector math) it is
// glibc's functions, the same bit for bit.
void GainsAboveKneeFloor(const double* envelopes, double* gains, int count, const GainLaw& law);

// The version that any processor runs (glibc's functions), whatever this one would pick.
void BaselineGainsAboveKneeFloor(const double* envelopes, double* gains, int count,
                                 const GainLaw& law);

// The floor step: an envelope below 1e-6, or not a number, becomes 1e-6 (-120 dB).
inline double FlooredEnvelope(double envelope) {
    return envelope >= kEnvelopeFloor ? envelope : kEnvelopeFloor;
}

// The knee's lower edge T * e^-k as a level: an envelope below it gets the makeup gain alone.
inline double KneeEdge(const GainLaw& law) {
    return law.thresholdLevel * law.kneeFloor;
}

// Gain for the current frame from `envelope`; raises `envelope` to its floor of 1e-6 when it
// is below it (or not a number). Below the knee it is the makeup gain, without a logarithm.
inline double ComputeGain(double& envelope, const GainLaw& law) {
    const double makeupGain = law.makeupGain;
    if (!(envelope >= kEnvelopeFloor)) {
        envelope = kEnvelopeFloor;
        return makeupGain;
    }
    if (KneeEdge(law) > envelope) {
        return makeupGain;
    }
    return GainAboveKneeFloor(envelope, law);
}

} // namespace trevo::dsp

#endif
