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
#include "dsp/math_kernels.h"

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

namespace {

// The five stored slots of one entry.
void Store(CoefficientEntry& entry, float b0, float b1, float b2, float a1, float a2) {
    entry.b0 = b0;
    entry.b1 = b1;
    entry.b2 = b2;
    entry.a1 = a1;
    entry.a2 = a2;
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

    const MathKernels& kernels = ChosenKernels();

    // The same bits as StoreDesignWithAlpha for each entry, with fewer divisions. Low-pass and
    // high-pass share their Q term and alpha at each (cutoff, Q), so also a0, a1 and a2 and the
    // two feedback slots; band-pass and notch share theirs (one hyperbolic sine for both). Within
    // an entry the numerators are exact multiples of each other (b1 = +-2 b0, b2 = +-b0, the
    // notch's b1 = a1): their quotients by a0 and the roundings to single are the same multiples,
    // since scaling by 2 and changing the sign are exact in both precisions and no slot comes near
    // the single-precision range's ends. Four divisions serve both designs of a pair, not ten.
    for (int j = 0; j < kCutoffIndexCount; ++j) {
        const CutoffTerms& terms  = cutoffTerms[j];
        const double       cosW0  = terms.cosW0;
        const double       a1     = static_cast<float>(-2.0 * cosW0);
        const double       lowB0  = static_cast<float>((1.0 - cosW0) * 0.5);
        const double       highB0 = static_cast<float>((1.0 + cosW0) * 0.5);

        // The band forms' hyperbolic sines, sinh x = (e^x - 1/e^x) / 2, from one batch of the
        // library's exponentials (x from 0.1 to 23): half the build's time through std::sinh.
        // alpha may then differ from std::sinh's in its last bits, but rounded to single every
        // slot is the same (the tests compare each one with a design through std::sinh).
        const double w0    = terms.w0;
        const double sinW0 = terms.sinW0;
        double       bandExponents[kQIndexCount];
        double       bandExponentials[kQIndexCount];
        for (int l = 0; l < kQIndexCount; ++l) {
            bandExponents[l] = w0 * static_cast<double>(bandQTerms[l]) / sinW0;
        }
        kernels.exponentials(bandExponents, bandExponentials, kQIndexCount);

        for (int l = 0; l < kQIndexCount; ++l) {
            const double resonantAlpha     = DesignAlpha(LowPass, terms, ResonantQTerm(terms, l));
            const double resonantA0        = static_cast<float>(1.0 + resonantAlpha);
            const double resonantA2        = static_cast<float>(1.0 - resonantAlpha);
            const float  resonantFeedback1 = static_cast<float>(-(a1 / resonantA0));
            const float  resonantFeedback2 = static_cast<float>(-(resonantA2 / resonantA0));
            const float  lowPassB0         = static_cast<float>(lowB0 / resonantA0);
            const float  highPassB0        = static_cast<float>(highB0 / resonantA0);
            Store(table.entries[EntryIndex(LowPass, j, l)], lowPassB0, 2.0f * lowPassB0, lowPassB0,
                  resonantFeedback1, resonantFeedback2);
            Store(table.entries[EntryIndex(HighPass, j, l)], highPassB0, -2.0f * highPassB0,
                  highPassB0, resonantFeedback1, resonantFeedback2);

            const double exponential   = bandExponentials[l];
            const double bandAlpha     = sinW0 * ((exponential - 1.0 / exponential) * 0.5);
            const double bandA0        = static_cast<float>(1.0 + bandAlpha);
            const double bandA2        = static_cast<float>(1.0 - bandAlpha);
            const float  bandFeedback1 = static_cast<float>(-(a1 / bandA0));
            const float  bandFeedback2 = static_cast<float>(-(bandA2 / bandA0));
            const double bandB0        = static_cast<float>(bandAlpha);
            const float  bandPassB0    = static_cast<float>(bandB0 / bandA0);
            const float  notchB0       = static_cast<float>(1.0 / bandA0);
            // a0 > 1: the band-pass's b1 of 0 divides to +0.
            Store(table.entries[EntryIndex(BandPass, j, l)], bandPassB0, 0.0f, -bandPassB0,
                  bandFeedback1, bandFeedback2);
            Store(table.entries[EntryIndex(Notch, j, l)], notchB0, -bandFeedback1, notchB0,
                  bandFeedback1, bandFeedback2);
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
