// Making and destroying machines: adapters released exactly once, allocation failure.
#include <gtest/gtest.h>

#include "tests/support/failing_new.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

TEST(MachineLifetime, DestroyingAnInitialisedMachineDestroysItsAdapterOnce) {
    // Declared outside the inner block so that it outlives the session and can still be read after
    // the machine is gone.
    host::CallRecorder recorder;
    {
        host::MachineSession session(MachineLibrary(), {&recorder, nullptr, false, true});
        session.Update();
        std::vector<float> block(512, 1000.0f);
        session.ProcessStereo(block.data(), 256);
        EXPECT_EQ(recorder.Count("adapter.~"), 0);
    }
    EXPECT_EQ(recorder.Count("adapter.~"), 1);
}

// Takes the machine straight from the library, because a session would run Initialise. The null
// adapter pointer must be in place from construction, as the destructor relies on it.
TEST(MachineLifetime, AMachineThatNeverSawInitialiseDestroysNoAdapter) {
    MachineBase* machine = MachineLibrary().CreateMachine();
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(static_cast<AdapterMachine*>(machine)->hostAdapter, nullptr);
    delete machine; // the address sanitizer build shows any stray delete
}

TEST(MachineLifetime, ConstructionPointsTheBlockAtTheMachinesOwnParameters) {
    MachineBase* machine = MachineLibrary().CreateMachine();
    ASSERT_NE(machine, nullptr);
    const plugin::CompressorMachine& fields = Fields(machine);
    EXPECT_EQ(machine->parameterBlock, &fields.parameters);
    // Construction does not apply the descriptor defaults: the filter type starts at 0, although
    // its descriptor names 1.
    EXPECT_EQ(fields.filterType, 0);
    EXPECT_EQ(fields.activeSlice, &fields.coefficientTable->entries[0]);
    EXPECT_EQ(fields.leftZ1, 0.0f);
    EXPECT_EQ(fields.leftZ2, 0.0f);
    EXPECT_EQ(fields.rightZ1, 0.0f);
    EXPECT_EQ(fields.rightZ2, 0.0f);
    delete machine;
}

TEST(MachineLifetime, CreateMachineAnswersNullWhenTheMachineCannotBeAllocated) {
    if (!FailingNewAvailable()) {
        GTEST_SKIP() << "the sanitizer owns the allocator in this build";
    }
    auto library = FreshMachineLibrary();
    ASSERT_TRUE(library);
    // Failing by size singles out the machine's own allocation and leaves those of other sizes
    // alone.
    FailNothrowNewOfSize(sizeof(plugin::CompressorMachine));
    MachineBase* failed = library->CreateMachine();
    // Switched off before the check, so that no later allocation of that size fails by accident.
    FailNothrowNewOfSize(0);
    EXPECT_EQ(failed, nullptr);

    // A failed attempt must leave the library usable, so the next one has to succeed.
    MachineBase* later = library->CreateMachine();
    ASSERT_NE(later, nullptr);
    delete later;
}

// Parameters belong to each machine, whereas the coefficient table is one per loaded library;
// destroying one machine must therefore leave the table to the others.
TEST(MachineLifetime, ManyMachinesLiveSideBySideWithOwnBlocksAndOneTable) {
    host::MachineSession first(MachineLibrary());
    host::MachineSession second(MachineLibrary());
    EXPECT_NE(first.Machine(), second.Machine());
    EXPECT_NE(first.Machine()->parameterBlock, second.Machine()->parameterBlock);
    EXPECT_EQ(Fields(first).coefficientTable, Fields(second).coefficientTable);
}

} // namespace
} // namespace trevo::testing
