// The batch kernels in AVX2 lanes. Call them only on a processor with AVX2 and FMA: the choice
// is made once, in math_kernels.cpp.
#ifndef TREVO_DSP_LANE_KERNELS_H
#define TREVO_DSP_LANE_KERNELS_H

#include "dsp/gain_computer.h"

namespace trevo::dsp {

// GainsAboveKneeFloor with the vector logarithm and exponential (gain_lanes.cpp).
void GainsAvx2(const double* envelopes, double* gains, int count, const GainLaw& law);

// The vector logarithm and exponential of `count` values (vector_log_exp.cpp).
void LogarithmsAvx2(const double* x, double* out, int count);
void ExponentialsAvx2(const double* y, double* out, int count);

} // namespace trevo::dsp

#endif
