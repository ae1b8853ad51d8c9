// The side-chain biquad run in place over the block's scratch copy.
#ifndef TREVO_DSP_SIDE_CHAIN_FILTER_H
#define TREVO_DSP_SIDE_CHAIN_FILTER_H

#include <cmath>
#include <cstdint>

#include "dsp/coefficient_entry.h"
#include "dsp/stereo_frame.h"

namespace trevo::dsp {

// Which design the filter uses: the slice of the current type, and "F Cut" / "F Q" over 127.
struct FilterSelection {
    const CoefficientEntry* activeSlice; // first entry of slice filterType while it is 0..3
    std::int32_t            filterType;  // 0..3 filter, 4 and above none
    float                   cutoff;      // 0.0 .. 1.0
    float                   resonance;   // 0.0 .. 1.0
};

// Transposed direct form II states, one pair per channel, stored in single precision.
struct FilterState {
    float leftZ1;
    float leftZ2;
    float rightZ1;
    float rightZ2;
};

// The design "F Cut" and "F Q" select within the active slice; only for filter types 0..3.
const CoefficientEntry& SelectedEntry(const FilterSelection& selection);

// An entry's five coefficients, widened once per block; the arithmetic is in double anyway,
// and locals cannot alias the samples that the filter stores.
struct Biquad {
    double b0, b1, b2, a1, a2;
};

inline Biquad BiquadOf(const CoefficientEntry& entry) {
    return {entry.b0, entry.b1, entry.b2, entry.a1, entry.a2};
}

// One sample through transposed direct form II: double arithmetic, single-precision stores.
// z1 takes the unrounded output and the z2 of before this sample; z2 takes the stored output.
inline float FilterSample(const Biquad& c, float input, float& z1, float& z2) {
    const double x      = input;
    const double y      = c.b0 * x + static_cast<double>(z1);
    const float  output = static_cast<float>(y);
    z1                  = static_cast<float>((c.b1 * x + c.a1 * y) + static_cast<double>(z2));
    z2                  = static_cast<float>(c.b2 * x + c.a2 * static_cast<double>(output));
    return output;
}

// One frame through both channels: the left sample with the left states, then the right one
// with the right states. Block processing and FilterSideChain both filter with it.
inline StereoFrame FilterFrame(const Biquad& c, StereoFrame frame, FilterState& state) {
    frame.left  = FilterSample(c, frame.left, state.leftZ1, state.leftZ2);
    frame.right = FilterSample(c, frame.right, state.rightZ1, state.rightZ2);
    return frame;
}

// The end of a filtered block: a channel whose two states are not both finite (after a sample
// that is not a number, an infinity, or one large enough to overflow a state) starts the next
// block at rest, as a change of type leaves it; otherwise its filter would never recover and
// the detector would hear nothing but not-a-number. Finite states are left as they are.
inline void RestNonFiniteChannels(FilterState& state) {
    if (!(std::isfinite(state.leftZ1) && std::isfinite(state.leftZ2))) {
        state.leftZ1 = 0.0f;
        state.leftZ2 = 0.0f;
    }
    if (!(std::isfinite(state.rightZ1) && std::isfinite(state.rightZ2))) {
        state.rightZ1 = 0.0f;
        state.rightZ2 = 0.0f;
    }
}

// Filters frames 0..frameCount-1 of `scratch` in place, left then right per frame, then rests
// a channel whose states are not finite; the entry is chosen once for the block. Types 4 and
// above leave the copy and the states untouched.
void FilterSideChain(const FilterSelection& selection, FilterState& state, StereoFrame* scratch,
                     std::int32_t frameCount);

} // namespace trevo::dsp

#endif
