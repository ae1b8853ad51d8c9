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
    return selection.activeSlice[SliceEntryIndex(TableIndex(selection.cutoff),
                                                 TableIndex(selection.resonance))];
}

void FilterSideChain(const FilterSelection& selection, FilterState& state, StereoFrame* scratch,
                     std::int32_t frameCount) {
    if (selection.filterType >= Passthrough) {
        return;
    }
    // The entry is fixed for the block: a new "F Cut" or "F Q" takes effect at the next one.
    const Biquad entry    = BiquadOf(SelectedEntry(selection));
    FilterState  filtered = state;
    for (std::int32_t i = 0; i < frameCount; ++i) {
        scratch[i] = FilterFrame(entry, scratch[i], filtered);
    }
    RestNonFiniteChannels(filtered);
    state = filtered;
}

} // namespace trevo::dsp
