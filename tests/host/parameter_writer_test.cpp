// The driver writes every value on the first update and markers for unchanged ones later.
#include <gtest/gtest.h>

#include "host/parameter_writer.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

// A new writer is pending before any Set, and its first Write puts real values in the block, no
// markers.
TEST(ParameterWriter, FirstWriteGivesEveryDefault) {
    host::ParameterWriter writer(*MachineLibrary().Info());
    ParameterBlock        block{};
    EXPECT_TRUE(writer.Pending());
    writer.Write(block);
    EXPECT_EQ(block.filterType, 1);
    EXPECT_EQ(block.filterCutoff, 0);
    EXPECT_EQ(block.filterQ, 49);
    EXPECT_EQ(block.threshold, 128);
    EXPECT_EQ(block.ratio, 15);
    EXPECT_EQ(block.knee, 60);
    EXPECT_EQ(block.attack, 400);
    EXPECT_EQ(block.decay, 2000);
    EXPECT_EQ(block.gain, 0);
    EXPECT_EQ(block.bypass, 1);
    EXPECT_FALSE(writer.Pending());
}

// The marker depends on the field: 255 for most, but 0 for attack and decay, whose raw values go
// past 255. Index 4 is the ratio and 7 the decay.
TEST(ParameterWriter, LaterWritesMarkEveryUnchangedValue) {
    host::ParameterWriter writer(*MachineLibrary().Info());
    ParameterBlock        block{};
    writer.Write(block);
    writer.Set(4, 30);
    writer.Set(7, 150);
    EXPECT_TRUE(writer.Pending());
    writer.Write(block);
    EXPECT_EQ(block.filterType, 255);
    EXPECT_EQ(block.filterCutoff, 255);
    EXPECT_EQ(block.threshold, 255);
    EXPECT_EQ(block.ratio, 30);
    EXPECT_EQ(block.knee, 255);
    EXPECT_EQ(block.attack, 0);
    EXPECT_EQ(block.decay, 150);
    EXPECT_EQ(block.gain, 255);
    EXPECT_EQ(block.bypass, 255);

    // Nothing was set since the last Write, so even the two changed values now become markers.
    writer.Write(block);
    EXPECT_EQ(block.ratio, 255);
    EXPECT_EQ(block.decay, 0);
}

// The type must come back as the 4 that was set, not the default 1, and the untouched attack as
// 400, not its marker 0.
TEST(ParameterWriter, ResendAllGivesEveryValueAgain) {
    host::ParameterWriter writer(*MachineLibrary().Info());
    ParameterBlock        block{};
    writer.Set(0, 4);
    writer.Write(block);
    writer.ResendAll();
    writer.Write(block);
    EXPECT_EQ(block.filterType, 4);
    EXPECT_EQ(block.attack, 400);
}

} // namespace
} // namespace trevo::testing
