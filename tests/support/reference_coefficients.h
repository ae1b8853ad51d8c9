// An independent computation of the side-chain filter designs, step by step, with each
// rounding to single precision written out; tests compare the library's table with it.
#ifndef TREVO_TESTS_SUPPORT_REFERENCE_COEFFICIENTS_H
#define TREVO_TESTS_SUPPORT_REFERENCE_COEFFICIENTS_H

#include <array>

namespace trevo::testing {

// Every intermediate of one design (type 0..3, cutoff index 0..127, Q index 0..127).
struct ReferenceDesign {
    double               frequencyHz; // f
    float                fn;          // f / 44100
    float                d;           // the Q term
    float                w0;
    float                sinW0;
    float                cosW0;
    double               alpha;
    float                b0, b1, b2, a0, a1, a2; // raw
    std::array<float, 5> slots;                  // b0/a0, b1/a0, b2/a0, -a1/a0, -a2/a0
};

ReferenceDesign ReferenceDesignOf(int type, int cutoffIndex, int qIndex);

} // namespace trevo::testing

#endif
