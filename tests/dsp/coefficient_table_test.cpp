// The shared coefficient table: every slot as designed, built once per process and shared,
// also when the first machines are made on many threads at once or the 2 MiB block is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "dsp/coefficient_table.h"
#include "dsp/filter_design.h"
#include "tests/support/failing_malloc.h"
#include "tests/support/loaded_machine.h"
#include "tests/support/reference_coefficients.h"

namespace trevo::testing {
namespace {

// Compares the coefficient table with reference designs, then counts the large allocations behind
// it to see when it is built. Fixture tests read the table through the fields of a live machine,
// while one test calls the build directly on a block of its own. The sharing tests that count
// allocations load a fresh library first and set their watch before the first machine, because a
// table that already exists would allocate nothing. The watched size is 65536 entries of eight
// 4-byte slots, 65536 * 32 = 2097152.
constexpr std::size_t kTableBytes = 2097152;

// Gathers the named fields in the order of the reference slots and compares bytes, not values. So
// 0.0f and -0.0f count as different, and the unused slots of the entry play no part.
bool SlotsEqual(const dsp::CoefficientEntry& entry, const std::array<float, 5>& slots) {
    const float stored[5] = {entry.b0, entry.b1, entry.b2, entry.a1, entry.a2};
    return std::memcmp(stored, slots.data(), sizeof stored) == 0;
}

// Steps down the hierarchy in two static casts, which make no check at run time. The pointer must
// be non-null and must really point to a CompressorMachine.
const plugin::CompressorMachine& FieldsOf(const MachineBase* machine) {
    return *static_cast<const plugin::CompressorMachine*>(
        static_cast<const AdapterMachine*>(machine));
}

// The table of a machine made through the host driver, as every machine of the process sees it.
class SharedTable : public MachineTest {
protected:
    // Hands out a reference to the table the session's machine points at, not a copy, so the tests
    // read the very memory the machines use.
    const dsp::CoefficientTable& Table() {
        EXPECT_TRUE(session.Valid());
        return *Fields(session).coefficientTable;
    }
};

TEST_F(SharedTable, EverySlotEqualsTheIndependentDesignBitForBit) {
    const dsp::CoefficientTable& table      = Table();
    int                          mismatches = 0;
    for (int type = 0; type < 4; ++type) {
        for (int j = 0; j < 128; ++j) {
            for (int l = 0; l < 128; ++l) {
                const ReferenceDesign r = ReferenceDesignOf(type, j, l);
                // The counter rises only on a mismatch, because && skips it otherwise. The first
                // five are reported one by one and the rest only counted, so a broken design does
                // not flood the log with up to 65536 failures.
                if (!SlotsEqual(table.entries[dsp::EntryIndex(type, j, l)], r.slots) &&
                    ++mismatches <= 5) {
                    ADD_FAILURE() << "entry (" << type << ", " << j << ", " << l << ")";
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The indices are written out as plain arithmetic instead of calling EntryIndex. If the layout and
// EntryIndex changed together, the test above would still pass, but this one would fail.
TEST_F(SharedTable, EntriesLieTypeFirstThenCutoffThenQ) {
    const dsp::CoefficientTable& table = Table();
    // Entry (1, 0, 49) is the one the default parameters select.
    EXPECT_TRUE(
        SlotsEqual(table.entries[(1 * 128 + 0) * 128 + 49], ReferenceDesignOf(1, 0, 49).slots));
    // Three slices of 16384, then 63 rows of 128, then 49: 49152 + 8064 + 49 = 57265.
    EXPECT_TRUE(
        SlotsEqual(table.entries[16384 * 3 + 63 * 128 + 49], ReferenceDesignOf(3, 63, 49).slots));
    EXPECT_TRUE(SlotsEqual(table.entries[65535], ReferenceDesignOf(3, 127, 127).slots));
}

TEST_F(SharedTable, EveryEntryHoldsTheExactRelationsOfItsType) {
    const dsp::CoefficientTable& table     = Table();
    int                          broken[4] = {0, 0, 0, 0};
    for (int type = 0; type < 4; ++type) {
        // One flat index covers cutoff and Q together, since the relations depend on the type
        // alone.
        for (int k = 0; k < dsp::kEntriesPerSlice; ++k) {
            const dsp::CoefficientEntry& e     = table.entries[type * dsp::kEntriesPerSlice + k];
            bool                         holds = false;
            switch (type) {
            case dsp::LowPass:
                // Exact comparison is fair here: doubling a float only changes its exponent, so 2
                // * b0 carries no rounding error.
                holds = e.b2 == e.b0 && e.b1 == 2.0f * e.b0;
                break;
            case dsp::HighPass:
                holds = e.b2 == e.b0 && e.b1 == -2.0f * e.b0;
                break;
            case dsp::BandPass:
                // With b1 at zero and b2 opposite to b0, the feed-forward part cancels at both DC
                // and Nyquist.
                holds = e.b1 == 0.0f && e.b2 == -e.b0;
                break;
            default:
                // a1 is stored with the sign that lets the feedback be added, so the middle
                // coefficient of the notch is its negative.
                holds = e.b2 == e.b0 && e.b1 == -e.a1;
                break;
            }
            broken[type] += holds ? 0 : 1;
        }
    }
    EXPECT_EQ(broken[dsp::LowPass], 0);
    EXPECT_EQ(broken[dsp::HighPass], 0);
    EXPECT_EQ(broken[dsp::BandPass], 0);
    EXPECT_EQ(broken[dsp::Notch], 0);
}

// alpha is about 3.1e9 there; the entries are stored as computed, with no limit on it.
TEST_F(SharedTable, TheTopCornerOfBandPassAndNotchHoldsTheirLimits) {
    // With alpha this large, alpha / (1 + alpha) misses 1 by about 3e-10, far less than half a
    // float step, so b0 rounds to exactly 1. The same happens to (alpha - 1) / (alpha + 1) in a2.
    const dsp::CoefficientTable& table    = Table();
    const dsp::CoefficientEntry& bandPass = table.entries[dsp::EntryIndex(dsp::BandPass, 127, 127)];
    const dsp::CoefficientEntry& notch    = table.entries[dsp::EntryIndex(dsp::Notch, 127, 127)];
    EXPECT_EQ(bandPass.b0, 1.0f);
    EXPECT_EQ(bandPass.b1, 0.0f);
    EXPECT_EQ(bandPass.b2, -1.0f);
    EXPECT_EQ(bandPass.a2, 1.0f);
    EXPECT_EQ(notch.a2, 1.0f);
    EXPECT_NEAR(ReferenceDesignOf(dsp::BandPass, 127, 127).alpha, 3.1e9, 0.05e9);
}

TEST(CoefficientTableBuild, FormsTheSameBitsAsDesigningEachEntryOnItsOwn) {
    void* block = std::malloc(sizeof(dsp::CoefficientTable));
    ASSERT_NE(block, nullptr);
    // A pattern in every byte shows which slots the build writes.
    std::memset(block, 0xA5, sizeof(dsp::CoefficientTable));
    auto* table = static_cast<dsp::CoefficientTable*>(block);
    dsp::BuildCoefficientTable(*table);

    // The same fill as one float, compared by bytes below, so what number the pattern makes does
    // not matter.
    float pattern;
    std::memset(&pattern, 0xA5, sizeof pattern);
    int differing     = 0;
    int touchedUnused = 0;
    for (int type = 0; type < 4; ++type) {
        for (int j = 0; j < 128; ++j) {
            for (int l = 0; l < 128; ++l) {
                const dsp::CoefficientEntry& built = table->entries[dsp::EntryIndex(type, j, l)];
                const dsp::CoefficientEntry  alone = dsp::DesignEntry(type, j, l);
                // Only the first five floats are compared, which relies on b0 to a2 lying first
                // and without gaps. The unused slots of an entry designed alone need not hold the
                // pattern.
                differing += std::memcmp(&built, &alone, 5 * sizeof(float)) == 0 ? 0 : 1;
                // An entry counts once if at least one of its three unused slots has lost the
                // pattern.
                touchedUnused +=
                    std::memcmp(built.unused, &pattern, sizeof pattern) == 0 &&
                            std::memcmp(built.unused + 1, &pattern, sizeof pattern) == 0 &&
                            std::memcmp(built.unused + 2, &pattern, sizeof pattern) == 0
                        ? 0
                        : 1;
            }
        }
    }
    std::free(block);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(touchedUnused, 0) << "slots 6 to 8 are never written";
}

TEST(TableSharing, ASecondMachineUsesTheFirstMachinesTable) {
    host::MachineSession first(MachineLibrary());
    host::MachineSession second(MachineLibrary());
    ASSERT_TRUE(first.Valid());
    ASSERT_TRUE(second.Valid());
    // Checked first, because two null pointers would also compare equal below.
    EXPECT_NE(Fields(first).coefficientTable, nullptr);
    EXPECT_EQ(Fields(second).coefficientTable, Fields(first).coefficientTable);
}

TEST(TableSharing, DestroyingEveryMachineKeepsTheTableForTheNextOne) {
    auto library = FreshMachineLibrary();
    ASSERT_TRUE(library);
    // Set up before the first machine, so that the allocation for the first build is counted too.
    MallocWatch                  tableAllocations(kTableBytes);
    const dsp::CoefficientTable* firstTable = nullptr;
    {
        host::MachineSession a(*library);
        host::MachineSession b(*library);
        ASSERT_TRUE(a.Valid());
        // Only the address outlives the inner scope. Both sessions end at its closing brace, which
        // leaves no machine alive before the next one is made.
        firstTable = Fields(a).coefficientTable;
    }
    host::MachineSession later(*library);
    ASSERT_TRUE(later.Valid());
    EXPECT_EQ(Fields(later).coefficientTable, firstTable);
    // Equal addresses alone could also come from a block that was freed and handed out again. A
    // count of one rules out a second build.
    if (FailingMallocAvailable()) {
        EXPECT_EQ(tableAllocations.Calls(), 1);
    }
}

// Constructions that overlap on many threads: one table, and complete for every machine.
TEST(TableSharing, ConcurrentFirstConstructionsBuildExactlyOneCompleteTable) {
    constexpr int              threadCount = 16;
    const std::array<float, 5> lastSlots   = ReferenceDesignOf(3, 127, 127).slots;
    const std::array<float, 5> firstSlots  = ReferenceDesignOf(0, 0, 0).slots;
    // A library builds its table on the first construction only, so each round needs a fresh one
    // to run the race again.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto library = FreshMachineLibrary();
        ASSERT_TRUE(library);
        MallocWatch               tableAllocations(kTableBytes);
        std::vector<MachineBase*> machines(threadCount, nullptr);
        // Holds int and not bool, because vector<bool> packs its elements into shared words and
        // threads writing neighbouring flags would race.
        std::vector<int>          sawComplete(threadCount, 0);
        std::atomic<int>          ready{0};
        std::vector<std::thread>  threads;
        for (int t = 0; t < threadCount; ++t) {
            // t is captured by value, since the loop changes it while the threads already run.
            // Everything else is shared by reference and outlives the joins.
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                // Spins until all 16 threads have arrived, so that the constructions start as
                // close together as possible.
                while (ready.load() < threadCount) {
                }
                // Each thread writes only its own element, and the vectors are not resized, so no
                // lock is needed.
                machines[t] = library->CreateMachine();
                if (machines[t] != nullptr) {
                    // The entries written first and last, read as soon as the machine exists.
                    const dsp::CoefficientTable* table = FieldsOf(machines[t]).coefficientTable;
                    sawComplete[t] = SlotsEqual(table->entries[65535], lastSlots) &&
                                     SlotsEqual(table->entries[0], firstSlots);
                }
            });
        }
        // The results may be read only after every join, which makes the threads' plain writes
        // visible here.
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (int t = 0; t < threadCount; ++t) {
            ASSERT_NE(machines[t], nullptr) << "thread " << t;
            EXPECT_EQ(FieldsOf(machines[t]).coefficientTable,
                      FieldsOf(machines[0]).coefficientTable)
                << "thread " << t;
            EXPECT_TRUE(sawComplete[t]) << "thread " << t;
        }
        if (FailingMallocAvailable()) {
            EXPECT_EQ(tableAllocations.Calls(), 1);
        }
        // The test owns the machines it created and deletes them while their library is still in
        // scope.
        for (MachineBase* machine : machines) {
            delete machine;
        }
    }
}

TEST(TableSharing, ARefusedTableBlockMakesNoMachineAndALaterConstructionBuildsIt) {
    if (!FailingMallocAvailable()) {
        GTEST_SKIP() << "the address sanitizer owns malloc in this build";
    }
    auto library = FreshMachineLibrary();
    ASSERT_TRUE(library);
    MallocWatch tableAllocations(kTableBytes);
    tableAllocations.SetFailing(true);
    EXPECT_EQ(library->CreateMachine(), nullptr);
    EXPECT_EQ(library->CreateMachine(), nullptr);
    EXPECT_EQ(tableAllocations.Calls(), 2) << "each construction tries the table again";
    tableAllocations.SetFailing(false);

    host::MachineSession session(*library);
    ASSERT_TRUE(session.Valid());
    // The count runs on through SetFailing: two refused requests and one granted make 3.
    EXPECT_EQ(tableAllocations.Calls(), 3);
    const dsp::CoefficientTable& table = *Fields(session).coefficientTable;
    EXPECT_TRUE(SlotsEqual(table.entries[0], ReferenceDesignOf(0, 0, 0).slots));
    EXPECT_TRUE(SlotsEqual(table.entries[65535], ReferenceDesignOf(3, 127, 127).slots));

    // A further machine must take the table just built, so the count stays at 3.
    host::MachineSession second(*library);
    EXPECT_EQ(Fields(second).coefficientTable, &table);
    EXPECT_EQ(tableAllocations.Calls(), 3);
}

} // namespace
} // namespace trevo::testing
