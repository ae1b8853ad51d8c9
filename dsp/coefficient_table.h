// The process-wide table of side-chain filter designs: 4 types x 128 cutoffs x 128 Q values.
#ifndef TREVO_DSP_COEFFICIENT_TABLE_H
#define TREVO_DSP_COEFFICIENT_TABLE_H

#include "dsp/coefficient_entry.h"

namespace trevo::dsp {

struct CoefficientTable {
    CoefficientEntry entries[kFilteringTypeCount * kEntriesPerSlice];
};

static_assert(sizeof(CoefficientTable) == 2097152, "the table is one 2 MiB block");

// Entry number of (type, cutoff index, Q index) from the start of the table.
constexpr int EntryIndex(int type, int cutoffIndex, int qIndex) {
    return type * kEntriesPerSlice + SliceEntryIndex(cutoffIndex, qIndex);
}

// The shared table, built completely by the first call; later calls only read a pointer.
// Null when the 2 MiB block cannot be allocated; a later call then tries again. Safe to call
// from several threads at once: exactly one builds, the others wait for the complete table.
const CoefficientTable* AcquireCoefficientTable() noexcept;

// Fills `table` with every design (slots 1..5 of each entry).
void BuildCoefficientTable(CoefficientTable& table);

} // namespace trevo::dsp

#endif
