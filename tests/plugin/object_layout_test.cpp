// The machine object's layout as a host that includes only the public header finds it.
#include <gtest/gtest.h>

#include "host/machine_session.h"
#include "plugin/machine_interface.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

// Both pointers must point into the same object. The difference is taken in chars, so it counts
// bytes whatever the field's type.
std::ptrdiff_t OffsetIn(const void* object, const void* field) {
    return static_cast<const char*>(field) - static_cast<const char*>(object);
}

TEST(ObjectLayout, FieldsAHostReachesStandAtTheirOffsets) {
    host::MachineSession session(MachineLibrary());
    MachineBase*         machine = session.Machine();
    AdapterMachine*      adapter = session.AsAdapterMachine();
    // The offsets assume 8-byte pointers: the object's virtual table pointer fills bytes 0 to 7,
    // so the first field stands at 8.
    EXPECT_EQ(OffsetIn(machine, &machine->parameterBlock), 8);
    EXPECT_EQ(OffsetIn(machine, &machine->hostData1), 16);
    EXPECT_EQ(OffsetIn(machine, &machine->hostServices), 40);
    EXPECT_EQ(OffsetIn(machine, &adapter->hostAdapter), 48);
    // GetAdapterLink returns the address of a part inside the machine, so its distance from the
    // machine's start can be checked like a field's.
    EXPECT_EQ(OffsetIn(machine, adapter->GetAdapterLink()), 56);
    EXPECT_EQ(OffsetIn(machine, &adapter->GetAdapterLink()->adapter), 64);
    // The parameters are the 28th compressor field, right before the 2048-byte scratch area.
    EXPECT_EQ(OffsetIn(machine, machine->parameterBlock), 244);
}

TEST(ObjectLayout, TheHostsFieldsAreNeverTouchedByTheMachine) {
    host::MachineSession session(MachineLibrary());
    MachineBase*         machine = session.Machine();
    int                  a = 0, b = 0, c = 0;
    // Three different addresses, so that a swap of two fields would show as well as an overwrite.
    machine->hostData1 = &a;
    machine->hostData2 = &b;
    machine->hostData3 = &c;
    session.Update();
    std::vector<float> block(512, 0.5f);
    session.ProcessStereo(block.data(), 256);
    session.ProcessMono(block.data(), 256);
    session.FormatValue(1, 3);
    // Called directly with null after the processing, so the host's pointers must survive this
    // call too.
    session.Machine()->Initialise(nullptr);
    EXPECT_EQ(machine->hostData1, &a);
    EXPECT_EQ(machine->hostData2, &b);
    EXPECT_EQ(machine->hostData3, &c);
    EXPECT_EQ(machine->hostServices, &session.Services());
}

} // namespace
} // namespace trevo::testing
