// First-construction cost of the shared table: the build that forms each term only as often
// as its inputs change, beside a plain design of every entry from scratch.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include "dsp/coefficient_table.h"
#include "dsp/filter_design.h"

namespace {

using trevo::dsp::CoefficientEntry;
using trevo::dsp::CoefficientTable;

// The baseline: every entry designed on its own, frequency, sine and cosine included.
CoefficientEntry PlainDesign(int type, int j, int l) {
    // The frequency grows exponentially with j: j = 0 gives about 31, and j = 127 gives 50 * 380 -
    // 361 = 18639.
    const double f  = std::pow(50.0, (j + 1) * 0.0078125) * 380.0 - 361.0;
    // The casts to float round intermediate results to single precision while the arithmetic runs
    // in double; removing one can change the last bits of the coefficients.
    const double fn = static_cast<float>(f * 2.2675736545352265e-05);
    double       d  = 0.0;
    // For types 0 and 1 d divides the sine, so a larger l makes alpha smaller; for the others a
    // larger l makes it larger. The added 0.1 keeps d above zero at l = 0.
    if (type <= 1) {
        const double x =
            (fn * 2.3210525512695312 + 1.9) * 0.3448275862068966 * l * 0.007874015748031496;
        d = static_cast<float>(std::pow(x, 4.0) * 160.0 + 0.10000000149011612);
    } else {
        d = static_cast<float>(std::pow(l * 0.007874015748031496, 4.0) * 4.0 + 0.1);
    }
    const double product = fn * 6.2831854820251465;
    const double w0      = static_cast<float>(product);
    // The sine takes the unrounded product, the cosine the rounded w0. Over the table's range the
    // angle stays between 0 and pi, so s is positive and can be a divisor.
    const double s       = static_cast<float>(std::sin(product));
    const double c       = static_cast<float>(std::cos(w0));
    const double alpha   = type <= 1 ? s / d : s * std::sinh(w0 * d / s);
    double       b0 = 1.0, b1 = 0.0, b2 = 1.0;
    switch (type) {
    case 0:
        b0 = b2 = static_cast<float>((1.0 - c) * 0.5);
        b1      = static_cast<float>(1.0 - c);
        break;
    case 1:
        b0 = b2 = static_cast<float>((1.0 + c) * 0.5);
        b1      = static_cast<float>(-(1.0 + c));
        break;
    case 2:
        b0 = static_cast<float>(alpha);
        b1 = 0.0;
        b2 = static_cast<float>(-alpha);
        break;
    default:
        // Type 3 keeps b0 and b2 at their initial 1.0.
        b1 = static_cast<float>(-2.0 * c);
        break;
    }
    const double     a0 = static_cast<float>(1.0 + alpha);
    const double     a1 = static_cast<float>(-2.0 * c);
    const double     a2 = static_cast<float>(1.0 - alpha);
    CoefficientEntry e{};
    e.b0 = static_cast<float>(b0 / a0);
    e.b1 = static_cast<float>(b1 / a0);
    e.b2 = static_cast<float>(b2 / a0);
    // The feedback terms are stored negated, so a filter adds them to its sum instead of
    // subtracting them.
    e.a1 = static_cast<float>(-(a1 / a0));
    e.a2 = static_cast<float>(-(a2 / a0));
    return e;
}

// Raw memory that the caller releases with std::free. Each benchmark allocates it before the timed
// loop, so the allocation is not measured.
CoefficientTable* AllocateTable() {
    return static_cast<CoefficientTable*>(std::malloc(sizeof(CoefficientTable)));
}

void BM_BuildCoefficientTable(benchmark::State& state) {
    CoefficientTable* table = AllocateTable();
    for (auto _ : state) {
        trevo::dsp::BuildCoefficientTable(*table);
        benchmark::ClobberMemory();
    }
    std::free(table);
}
BENCHMARK(BM_BuildCoefficientTable)->Unit(benchmark::kMillisecond);

void BM_PlainDesignOfEveryEntry(benchmark::State& state) {
    CoefficientTable* table = AllocateTable();
    for (auto _ : state) {
        for (int t = 0; t < 4; ++t) {
            for (int j = 0; j < 128; ++j) {
                for (int l = 0; l < 128; ++l) {
                    // Type is the outermost index, then j, then l: t = 1, j = 2, l = 3 lands at
                    // (128 + 2) * 128 + 3 = 16643.
                    table->entries[(t * 128 + j) * 128 + l] = PlainDesign(t, j, l);
                }
            }
        }
        benchmark::ClobberMemory();
    }
    std::free(table);
}
BENCHMARK(BM_PlainDesignOfEveryEntry)->Unit(benchmark::kMillisecond);

// The library's own per-entry design, as the "F Cut" text and the tests call it.
void BM_DesignEntryForEveryEntry(benchmark::State& state) {
    CoefficientTable* table = AllocateTable();
    for (auto _ : state) {
        for (int t = 0; t < 4; ++t) {
            for (int j = 0; j < 128; ++j) {
                for (int l = 0; l < 128; ++l) {
                    // Same order and index as the plain loop, so the two rows differ only in the
                    // design function.
                    table->entries[(t * 128 + j) * 128 + l] = trevo::dsp::DesignEntry(t, j, l);
                }
            }
        }
        benchmark::ClobberMemory();
    }
    std::free(table);
}
BENCHMARK(BM_DesignEntryForEveryEntry)->Unit(benchmark::kMillisecond);

} // namespace
