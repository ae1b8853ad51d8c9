#include "dsp/coefficient_table.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>

#include "dsp/filter_design.h"

namespace trevo::dsp {

namespace {

// Both statics are constant-initialised and trivially destructible: loading the library runs
// no constructor, allocates nothing and registers nothing to run at exit.
std::atomic<const CoefficientTable*> sharedCoefficientTable{nullptr};
std::mutex                           buildMutex; // held only while the table is absent

static_assert(std::is_trivially_destructible_v<std::atomic<const CoefficientTable*>>);
static_assert(std::is_trivially_destructible_v<std::mutex>);

} // namespace

void BuildCoefficientTable(CoefficientTable& table) {
    // The cutoff terms (one power, one sine, one cosine) and the band-form Q terms (one power)
    // depend on a single index each: form them once, not once per entry or per type.
    CutoffTerms cutoffTerms[kCutoffIndexCount];
    for (int j = 0; j < kCutoffIndexCount; ++j) {
        cutoffTerms[j] = DesignCutoffTerms(j);
    }
    float bandQTerms[kQIndexCount];
    for (int l = 0; l < kQIndexCount; ++l) {
        bandQTerms[l] = BandQTerm(l);
    }

    CoefficientEntry* entry = table.entries;
    for (int type = 0; type < kFilteringTypeCount; ++type) {
        const bool resonantForm = type == LowPass || type == HighPass;
        for (int j = 0; j < kCutoffIndexCount; ++j) {
            const CutoffTerms& terms = cutoffTerms[j];
            for (int l = 0; l < kQIndexCount; ++l, ++entry) {
                const float d = resonantForm ? ResonantQTerm(terms, l) : bandQTerms[l];
                StoreDesign(type, terms, d, *entry); // slots 6..8 stay unwritten
            }
        }
    }
}

// noexcept: a failing lock ends the process rather than let an exception leave the library.
const CoefficientTable* AcquireCoefficientTable() noexcept {
    // Present: one acquire load, no lock. The release store below publishes a full table.
    const CoefficientTable* table = sharedCoefficientTable.load(std::memory_order_acquire);
    if (table != nullptr) {
        return table;
    }
    std::lock_guard<std::mutex> lock(buildMutex);
    table = sharedCoefficientTable.load(std::memory_order_acquire);
    if (table != nullptr) {
        return table; // another construction built it while this one waited
    }
    void* block = std::malloc(sizeof(CoefficientTable));
    if (block == nullptr) {
        return nullptr; // stays absent: a later construction tries again
    }
    // Default-initialisation writes nothing: the build fills slots 1..5 of every entry.
    CoefficientTable* fresh = ::new (block) CoefficientTable;
    BuildCoefficientTable(*fresh);
    sharedCoefficientTable.store(fresh, std::memory_order_release);
    return fresh; // never freed: it belongs to the process
}

} // namespace trevo::dsp
