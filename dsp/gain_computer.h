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

// The per-frame step of the law, shared by ComputeGain and block processing: lifts `envelope`
// to its floor of 1e-6 when it is below it (or not a number), and answers whether the frame's
// gain comes from the law (GainAboveKneeFloor) rather than the makeup gain alone; a frame that
// the floor lifts, or one below the knee's lower edge `kneeEdge`, gets the makeup gain.
inline bool FloorAndChooseLaw(double& envelope, double kneeEdge) {
    const bool onLaw = envelope >= kEnvelopeFloor && envelope >= kneeEdge;
    envelope         = FlooredEnvelope(envelope);
    return onLaw;
}

// Gain for the current frame from `envelope`; raises `envelope` to its floor of 1e-6 when it
// is below it (or not a number). Below the knee it is the makeup gain, without a logarithm.
inline double ComputeGain(double& envelope, const GainLaw& law) {
    if (FloorAndChooseLaw(envelope, KneeEdge(law))) {
        return GainAboveKneeFloor(envelope, law);
    }
    return law.makeupGain;
}

} // namespace trevo::dsp

#endif
