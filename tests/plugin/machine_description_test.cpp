// The constant description and the ten parameter descriptors, as a host reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

// What one descriptor must hold. The flags are missing here because they are 2 for all ten and are
// checked directly in the loop.
struct ExpectedDescriptor {
    const char*  shortName;
    const char*  longName;
    std::int32_t kind;
    std::int32_t minimum;
    std::int32_t maximum;
    std::int32_t noValue;
    std::int32_t defaultValue;
};

// The row number is the parameter index that a session's Set takes, so the order is part of the
// contract. Names are compared letter by letter, "Treshold" included, and a corrected spelling on
// one side alone would fail.
constexpr ExpectedDescriptor kExpected[] = {
    {"F Type", "Filter Type", ByteValue, 0, 4, 255, 1},
    {"F Cut", "Filter Cutoff", ByteValue, 0, 127, 255, 0},
    {"F Q", "Filter Q", ByteValue, 0, 127, 255, 49},
    {"Treshold", "Treshold", ByteValue, 0, 128, 255, 128},
    {"Ratio", "Ratio", ByteValue, 0, 240, 255, 15},
    {"Knee", "Knee", ByteValue, 0, 200, 255, 60},
    {"Attack", "Attack", WordValue, 1, 5000, 0, 400},
    {"Decay", "Decay", WordValue, 1, 15000, 0, 2000},
    {"Gain", "Gain", ByteValue, 0, 127, 255, 0},
    {"Bypass", "Bypass", ByteValue, 0, 2, 255, 1},
};

// Asks twice and compares the pointers, so a record built anew for each call would fail even with
// equal contents.
TEST(MachineDescription, IsOneConstantRecordWithTheMachinesNames) {
    const MachineDescription* first  = MachineLibrary().Info();
    const MachineDescription* second = MachineLibrary().Info();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first->fullName, "nv trevo");
    EXPECT_STREQ(first->shortName, "trevo");
    ASSERT_NE(first->author, nullptr);
    EXPECT_GT(std::strlen(first->author), 0u);
}

TEST(MachineDescription, CarriesTheHostValuesUnchanged) {
    const MachineDescription& d          = *MachineLibrary().Info();
    const std::int32_t        carried[]  = {d.hostValue0,  d.hostValue1, d.hostValue2, d.hostValue3,
                                            d.hostValue4,  d.hostValue6, d.hostValue8, d.hostValue9,
                                            d.hostValue13, d.hostValue14};
    const std::int32_t        expected[] = {2, 15, 16, 0, 0, 0, 0, 0, 0, 0};
    // The index in the message counts places in this array, not field numbers: place 5 is
    // hostValue6 and place 9 is hostValue14.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(carried[i], expected[i]) << "carried value " << i;
    }
}

TEST(MachineDescription, ListsTenParametersInHostOrder) {
    const MachineDescription& d = *MachineLibrary().Info();
    // Must stop the test on a mismatch, since the loop runs to parameterCount and kExpected has
    // only ten rows.
    ASSERT_EQ(d.parameterCount, 10);
    ASSERT_NE(d.parameterList, nullptr);
    for (int i = 0; i < d.parameterCount; ++i) {
        SCOPED_TRACE("parameter " + std::to_string(i));
        const ParameterDescriptor* p = d.parameterList[i];
        ASSERT_NE(p, nullptr);
        const ExpectedDescriptor& e = kExpected[i];
        EXPECT_STREQ(p->shortName, e.shortName);
        EXPECT_STREQ(p->longName, e.longName);
        EXPECT_EQ(p->kind, e.kind);
        EXPECT_EQ(p->minimum, e.minimum);
        EXPECT_EQ(p->maximum, e.maximum);
        EXPECT_EQ(p->noValue, e.noValue);
        EXPECT_EQ(p->flags, 2);
        EXPECT_EQ(p->defaultValue, e.defaultValue);
    }
}

// The noValue marker shares the parameter's own byte or word, so it has to be a number that no
// real setting can take.
TEST(MachineDescription, MarkersLieOutsideEveryRangeAndDefaultsInside) {
    const MachineDescription& d = *MachineLibrary().Info();
    for (int i = 0; i < d.parameterCount; ++i) {
        const ParameterDescriptor& p = *d.parameterList[i];
        SCOPED_TRACE(p.shortName);
        // Bytes keep their marker above the range, as Ratio does with 255 over a maximum of 240.
        // Words keep it below, as Attack does with 0 under a minimum of 1. The upper limits are
        // the largest unsigned values of 8 and 16 bits.
        if (p.kind == ByteValue) {
            EXPECT_GT(p.noValue, p.maximum);
            EXPECT_LE(p.maximum, 255);
        } else {
            EXPECT_LT(p.noValue, p.minimum);
            EXPECT_LE(p.maximum, 65535);
        }
        EXPECT_GE(p.defaultValue, p.minimum);
        EXPECT_LE(p.defaultValue, p.maximum);
    }
}

// Adds up the widths and compares them with the real struct. Six bytes fill offsets 0 to 5, attack
// starts at 6, decay at 8, gain at 10 and bypass at 11, which makes 12 in all. A reordered
// parameter, a changed kind or padding in the struct would break the match.
TEST(ParameterBlock, WidthsOfTheDescriptorsAddUpToTheBlockLayout) {
    const MachineDescription& d      = *MachineLibrary().Info();
    std::size_t               offset = 0;
    std::size_t               starts[10];
    for (int i = 0; i < d.parameterCount; ++i) {
        starts[i] = offset;
        offset += d.parameterList[i]->kind == WordValue ? 2 : 1;
    }
    EXPECT_EQ(offset, sizeof(ParameterBlock));
    EXPECT_EQ(starts[6], offsetof(ParameterBlock, attack));
    EXPECT_EQ(starts[7], offsetof(ParameterBlock, decay));
    EXPECT_EQ(starts[8], offsetof(ParameterBlock, gain));
    EXPECT_EQ(starts[9], offsetof(ParameterBlock, bypass));
}

} // namespace
} // namespace trevo::testing
