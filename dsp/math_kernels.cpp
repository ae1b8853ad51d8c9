/*
 * Fills constant records of function pointers and picks one by a processor test, so a batch call
 * costs one indirect call and no repeated test.
 */
#include "dsp/math_kernels.h"

#include <cmath>

#if TREVO_VECTOR_MATH
#include "dsp/lane_kernels.h"
#include "dsp/processor_features.h"
#endif

namespace trevo::dsp {

namespace {

void GlibcLogarithms(const double* x, double* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = std::log(x[i]);
    }
}

void GlibcExponentials(const double* y, double* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[i] = std::exp(y[i]);
    }
}

// Fields go by position: logarithms and exponentials share a signature, so swapping them would
// still compile.
constexpr MathKernels kPortable = {BaselineGainsAboveKneeFloor, GlibcLogarithms, GlibcExponentials,
                                   "glibc scalar log/exp"};

#if TREVO_VECTOR_MATH
constexpr MathKernels kAvx2 = {GainsAvx2, LogarithmsAvx2, ExponentialsAvx2,
                               "avx2 vector log and exp (0.52 ulp)"};

const MathKernels& ForThisProcessor() {
    // Both features are required, since the lane kernels are compiled for both and would fault
    // without either.
    return HasAvx2AndFma() ? kAvx2 : kPortable;
}
#else
const MathKernels& ForThisProcessor() {
    return kPortable;
}
#endif

} // namespace

const MathKernels& ChosenKernels() {
    // C++ runs a local static's initialiser once even if threads race here.
    static const MathKernels& chosen = ForThisProcessor();
    return chosen;
}

const MathKernels& PortableKernels() {
    return kPortable;
}

} // namespace trevo::dsp
