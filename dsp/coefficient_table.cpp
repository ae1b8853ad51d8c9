#include "dsp/coefficient_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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

// Linux 5.14 and later fault in a range's pages, ready for writing, in one call.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23; // the kernel's number, for older C library headers
#endif

// Faults in the block's whole pages at once (512 faults of 4 KiB cost about as much as the
// fill); an older kernel refuses the advice and the fill's first touches do it instead.
void PopulatePages(void* block, std::size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) {
        return;
    }
    const auto size  = static_cast<std::uintptr_t>(page);
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    // Whole pages only: the partial first and last ones are shared with the allocator's own.
    const std::uintptr_t first = (begin + size - 1) / size * size;
    const std::uintptr_t last  = (begin + bytes) / size * size;
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, kPopulateWrite);
    }
}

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

    // Low-pass and high-pass share their Q term and their alpha at each (cutoff, Q): one power
    // for both; band-pass and notch share theirs: one hyperbolic sine for both.
    for (int j = 0; j < kCutoffIndexCount; ++j) {
        const CutoffTerms& terms = cutoffTerms[j];
        for (int l = 0; l < kQIndexCount; ++l) {
            const double resonantAlpha = DesignAlpha(LowPass, terms, ResonantQTerm(terms, l));
            const double bandAlpha     = DesignAlpha(BandPass, terms, bandQTerms[l]);
            StoreDesignWithAlpha(LowPass, terms, resonantAlpha,
                                 table.entries[EntryIndex(LowPass, j, l)]);
            StoreDesignWithAlpha(HighPass, terms, resonantAlpha,
                                 table.entries[EntryIndex(HighPass, j, l)]);
            StoreDesignWithAlpha(BandPass, terms, bandAlpha,
                                 table.entries[EntryIndex(BandPass, j, l)]);
            StoreDesignWithAlpha(Notch, terms, bandAlpha, table.entries[EntryIndex(Notch, j, l)]);
        }
    }
    // slots 6..8 of every entry stay unwritten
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
    PopulatePages(block, sizeof(CoefficientTable));
    // Default-initialisation writes nothing: the build fills slots 1..5 of every entry.
    CoefficientTable* fresh = ::new (block) CoefficientTable;
    BuildCoefficientTable(*fresh);
    sharedCoefficientTable.store(fresh, std::memory_order_release);
    return fresh; // never freed: it belongs to the process
}

} // namespace trevo::dsp
