// One normalised biquad design of the shared table: eight single-precision slots.
#ifndef TREVO_DSP_COEFFICIENT_ENTRY_H
#define TREVO_DSP_COEFFICIENT_ENTRY_H

namespace trevo::dsp {

enum FilterType : int {
    LowPass     = 0,
    HighPass    = 1,
    BandPass    = 2,
    Notch       = 3,
    Passthrough = 4, // and every type above: no filter
};

constexpr int kFilteringTypeCount = 4;
constexpr int kCutoffIndexCount   = 128;
constexpr int kQIndexCount        = 128;
constexpr int kEntriesPerSlice    = kCutoffIndexCount * kQIndexCount;

// Entry number of (cutoff index, Q index) within a type's slice: Q values vary fastest.
constexpr int SliceEntryIndex(int cutoffIndex, int qIndex) {
    return cutoffIndex * kQIndexCount + qIndex;
}

// Feedback coefficients are stored negated (-a1/a0, -a2/a0) so the filter only adds.
struct CoefficientEntry {
    float b0;        // slot 1: b0 / a0
    float b1;        // slot 2: b1 / a0
    float b2;        // slot 3: b2 / a0
    float a1;        // slot 4: -a1 / a0
    float a2;        // slot 5: -a2 / a0
    float unused[3]; // slots 6 to 8: never written, never read
};

static_assert(sizeof(CoefficientEntry) == 32, "eight float slots per entry");

} // namespace trevo::dsp

#endif
