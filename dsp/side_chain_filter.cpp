#include "dsp/side_chain_filter.h"

#include <cmath>

#include "dsp/coefficient_entry.h"

namespace trevo::dsp {

namespace {

// "F Cut" or "F Q" over 127 back to its raw index 0..127.
int TableIndex(float normalised) {
    const long index = std::lround(static_cast<double>(normalised) * 127.0);
    return index < 0 ? 0 : index > 127 ? 127 : static_cast<int>(index);
}

} // namespace

const CoefficientEntry& SelectedEntry(const FilterSelection& selection) {
    return selection
        .activeSlice[TableIndex(selection.cutoff) * kQIndexCount + TableIndex(selection.resonance)];
}

void FilterSideChain(const FilterSelection& selection, FilterState& state, StereoFrame* scratch,
                     std::int32_t frameCount) {
    if (selection.filterType >= Passthrough) {
        return;
    }
    // The entry is fixed for the block: a new "F Cut" or "F Q" takes effect at the next one.
    const Biquad entry   = BiquadOf(SelectedEntry(selection));
    float        leftZ1  = state.leftZ1;
    float        leftZ2  = state.leftZ2;
    float        rightZ1 = state.rightZ1;
    float        rightZ2 = state.rightZ2;
    for (std::int32_t i = 0; i < frameCount; ++i) {
        scratch[i].left  = FilterSample(entry, scratch[i].left, leftZ1, leftZ2);
        scratch[i].right = FilterSample(entry, scratch[i].right, rightZ1, rightZ2);
    }
    state.leftZ1  = leftZ1;
    state.leftZ2  = leftZ2;
    state.rightZ1 = rightZ1;
    state.rightZ2 = rightZ2;
}

} // namespace trevo::dsp
