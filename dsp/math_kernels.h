// The batch kernels of the gain law and of its logarithm and exponential: one record per kind
// of processor, chosen once.
#ifndef TREVO_DSP_MATH_KERNELS_H
#define TREVO_DSP_MATH_KERNELS_H

#include "dsp/gain_computer.h"

namespace trevo::dsp {

struct MathKernels {
    // GainsAboveKneeFloor for `count` envelopes.
    void (*gains)(const double* envelopes, double* gains, int count, const GainLaw& law);
    // The natural logarithms and exponentials that `gains` takes.
    void (*logarithms)(const double* x, double* out, int count);
    void (*exponentials)(const double* y, double* out, int count);
    const char* name; // e.g. "avx2 vector log and exp (0.52 ulp)"
};

// The kernels for this processor: the vector functions where AVX2 and FMA are present (and
// the build has vector math), glibc's scalar functions elsewhere. Chosen at the first call;
// later calls, from any thread, return the same record.
const MathKernels& ChosenKernels();

// glibc's scalar functions, which any processor runs, whatever this one would choose.
const MathKernels& PortableKernels();

} // namespace trevo::dsp

#endif
