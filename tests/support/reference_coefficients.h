// An independent computation of the side-chain filter designs, step by step, with each
// rounding to single precision written out; tests compare the library's table with it.
#ifndef TREVO_TESTS_SUPPORT_REFERENCE_COEFFICIENTS_H
#define TREVO_TESTS_SUPPORT_REFERENCE_COEFFICIENTS_H

#include <array>
#include <cmath>
#include <cstdint>

#include "tests/support/reference_laws.h"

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

// One channel of the side-chain biquad in transposed direct form II, on a design's slots:
// double arithmetic, the output and both states stored in single precision.
struct ReferenceChannel {
    float z1 = 0.0f;
    float z2 = 0.0f;
    float Step(const std::array<float, 5>& c, float sample) {
        const double x      = sample;
        const double y      = double(c[0]) * x + double(z1);
        const float  stored = float(y);
        const float  nextZ1 = float((double(c[1]) * x + double(c[3]) * y) + double(z2));
        const float  nextZ2 = float(double(c[2]) * x + double(c[4]) * double(stored));
        z1                  = nextZ1;
        z2                  = nextZ2;
        return stored;
    }
    // At the end of every filtered block: states that are not both finite become 0, as after a
    // change of type; finite states stay.
    void EndBlock() {
        if (!(std::isfinite(z1) && std::isfinite(z2))) {
            z1 = 0.0f;
            z2 = 0.0f;
        }
    }
};

// A machine's side chain: the design of the raw "F Cut" and "F Q" values of the current slice,
// one channel state per side, and the end of each block.
struct ReferenceSideChain {
    ReferenceChannel left;
    ReferenceChannel right;
    int              cutoffRaw = 0;
    int              qRaw      = 0;

    // Interleaved stereo frames in place, as ReferenceCompressor::SideChainFilter.
    void Filter(const ReferenceWorkingValues& values, float* frames, std::int32_t count);
};

} // namespace trevo::testing

#endif
