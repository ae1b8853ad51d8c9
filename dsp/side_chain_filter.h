// The side-chain biquad run in place over the block's scratch copy.
#ifndef TREVO_DSP_SIDE_CHAIN_FILTER_H
#define TREVO_DSP_SIDE_CHAIN_FILTER_H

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

// Filters frames 0..frameCount-1 of `scratch` in place, left then right per frame; the entry
// is chosen once for the block. Types 4 and above leave the copy and the states untouched.
void FilterSideChain(const FilterSelection& selection, FilterState& state, StereoFrame* scratch,
                     std::int32_t frameCount);

} // namespace trevo::dsp

#endif
