// The peak detector: level of a side-chain frame and the attack/decay envelope.
#ifndef TREVO_DSP_DETECTOR_H
#define TREVO_DSP_DETECTOR_H

#include <cstdint>

#include "dsp/stereo_frame.h"

namespace trevo::dsp {

// Per-sample coefficients of the one-pole follower, from "Attack" and "Decay".
struct Ballistics {
    double attackCoefficient; // fraction of the gap closed per sample while rising
    double decayCoefficient;  // the same while not rising
};

// Level of a filtered frame, linear with full scale 1.0: the larger magnitude of both halves.
double DetectorLevel(const StereoFrame& frame);

// Level of a mono frame: the left half only.
double DetectorLevelMono(const StereoFrame& frame);

// Moves `envelope` towards `level` by the attack or the decay coefficient.
void UpdateEnvelope(double& envelope, double level, const Ballistics& ballistics);

// Lets `envelope` fall as over `frameCount` silent samples, in one power.
void DecayEnvelope(double& envelope, std::int32_t frameCount, const Ballistics& ballistics);

} // namespace trevo::dsp

#endif
