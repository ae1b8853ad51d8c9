// Raw values to working values, through the host driver: the defaults' worked values, the
// ends of every range, no-value markers and filter-type changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dsp/coefficient_table.h"
#include "params/update_parameters.h"
#include "tests/support/loaded_machine.h"
#include "tests/support/reference_laws.h"

namespace trevo::testing {
namespace {

using plugin::CompressorMachine;

// Checks how raw parameter values become a compressor machine's working values, against both a
// reference calculation run beside the machine and decimals written out in a table. A Field lets a
// table row say which working value it means, and Read fetches that value. Table cases send the
// defaults first and then just their changes, and the reference goes through the same two steps.
// Later tests also write whole blocks of no-value markers straight to the machine, and the last
// one compares the gain law alone with a full update.
enum class Field {
    FilterType,
    SliceType,
    Cutoff,
    Resonance,
    Slope,
    ThresholdLevel,
    InverseThreshold,
    KneeWidth,
    KneeFloor,
    KneeA,
    KneeB,
    KneeC,
    AttackCoefficient,
    DecayCoefficient,
    MakeupGain,
    BypassMode,
};

// Indexed by the numeric value of Field, so the order here must match the enum, and a new field
// needs an entry at the same place in both.
const char* const kFieldNames[] = {
    "filterType",        "activeSlice",      "cutoff",     "resonance",  "slope", "thresholdLevel",
    "inverseThreshold",  "kneeWidth",        "kneeFloor",  "kneeA",      "kneeB", "kneeC",
    "attackCoefficient", "decayCoefficient", "makeupGain", "bypassMode",
};

// Which slice of the table activeSlice points at, or -1 when it is not a slice start.
int SliceTypeOf(const CompressorMachine& m) {
    // Slices start 16384 entries apart, so type 2 starts at entry 32768. The address must match a
    // start exactly; a pointer into the middle of a slice gives -1.
    for (int type = 0; type < 4; ++type) {
        if (m.activeSlice == &m.coefficientTable->entries[type * 16384]) {
            return type;
        }
    }
    return -1;
}

// Widens each value to double, which is exact for the float and small integer fields, so one
// comparison can serve all of them.
double Read(const CompressorMachine& m, Field field) {
    switch (field) {
    case Field::FilterType:
        return m.filterType;
    case Field::SliceType:
        return SliceTypeOf(m);
    case Field::Cutoff:
        return m.cutoff;
    case Field::Resonance:
        return m.resonance;
    case Field::Slope:
        return m.slope;
    case Field::ThresholdLevel:
        return m.thresholdLevel;
    case Field::InverseThreshold:
        return m.inverseThreshold;
    case Field::KneeWidth:
        return m.kneeWidth;
    case Field::KneeFloor:
        return m.kneeFloor;
    case Field::KneeA:
        return m.kneeA;
    case Field::KneeB:
        return m.kneeB;
    case Field::KneeC:
        return m.kneeC;
    case Field::AttackCoefficient:
        return m.attackCoefficient;
    case Field::DecayCoefficient:
        return m.decayCoefficient;
    case Field::MakeupGain:
        return m.makeupGain;
    case Field::BypassMode:
        return m.bypassMode;
    }
    // Reached only by a value that is no enumerator. NaN fails any EXPECT_NEAR, so a Field added
    // without its case here cannot pass unnoticed.
    return std::nan("");
}

// Every working value must equal the reference's bit for bit (kneeA only for a knee).
void ExpectWorkingValues(const CompressorMachine& m, const ReferenceWorkingValues& r) {
    EXPECT_EQ(m.filterType, r.filterType);
    EXPECT_EQ(SliceTypeOf(m), r.sliceType);
    EXPECT_EQ(m.cutoff, r.cutoff);
    EXPECT_EQ(m.resonance, r.resonance);
    EXPECT_EQ(m.slope, r.slope);
    EXPECT_EQ(m.thresholdLevel, r.thresholdLevel);
    EXPECT_EQ(m.inverseThreshold, r.inverseThreshold);
    EXPECT_EQ(m.attackCoefficient, r.attackCoefficient);
    EXPECT_EQ(m.decayCoefficient, r.decayCoefficient);
    EXPECT_EQ(m.kneeWidth, r.kneeWidth);
    EXPECT_EQ(m.kneeFloor, r.kneeFloor);
    // With a width of 0 there is no parabola for kneeA to shape, so it is left out here, and the
    // "Knee 0" row lists no kneeA either.
    if (r.kneeWidth > 0.0) {
        EXPECT_EQ(m.kneeA, r.kneeA);
    }
    EXPECT_EQ(m.kneeB, r.kneeB);
    EXPECT_EQ(m.kneeC, r.kneeC);
    EXPECT_EQ(m.makeupGain, r.makeupGain);
    EXPECT_EQ(m.bypassMode, r.bypassMode);
}

// An expected value written in decimal. Given to six or more significant digits it holds
// within half a unit of its last digit; a shorter decimal is the exact result of its law.
struct Printed {
    Field       field;
    // Kept as text because the number of digits written sets the tolerance: "1.0" and "1.00000"
    // are the same double but are checked differently.
    const char* text;
};

// Counts the digits of the text to find its tolerance. "0.00063095728" has 8 significant digits
// and 11 decimals, so the tolerance is 0.5 * 10^-11. "2.0611536e-9" has 7 decimals and exponent
// -9, which gives 0.5 * 10^-16.
void ExpectPrinted(const CompressorMachine& m, const Printed& printed) {
    const double expected = std::strtod(printed.text, nullptr);
    const double actual   = Read(m, printed.field);
    std::string  mantissa = printed.text;
    int          exponent = 0;
    if (const auto e = mantissa.find_first_of("eE"); e != std::string::npos) {
        exponent = std::atoi(mantissa.c_str() + e + 1);
        // Cuts the exponent off so that its digits are not counted as decimals or significant
        // digits.
        mantissa.resize(e);
    }
    int  significant = 0, decimals = 0;
    bool afterPoint = false, leading = true;
    for (char c : mantissa) {
        if (c == '.') {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            decimals += afterPoint ? 1 : 0;
            // Zeros before the first other digit are decimals but not significant: "0.025" has
            // three decimals and two significant digits. A minus sign matches neither branch and
            // is skipped.
            leading = leading && c == '0';
            significant += leading ? 0 : 1;
        }
    }
    // For a short decimal the relative 1e-12 allows only for rounding. An expected value of zero
    // gets a tolerance of zero, so "0" and "0.0" demand an exact zero.
    const double tolerance =
        significant >= 6 ? 0.5 * std::pow(10.0, exponent - decimals) : 1e-12 * std::fabs(expected);
    EXPECT_NEAR(actual, expected, tolerance)
        << kFieldNames[static_cast<int>(printed.field)] << " printed as " << printed.text;
}

struct UpdateCase {
    const char*                      name;
    // Pairs of parameter index and raw value; an empty list means the case stops after the update
    // with the defaults.
    std::vector<std::pair<int, int>> changes; // given alone in a second update
    std::vector<Printed>             printed;
};

// The knee numbers fit together: with slope 0.4 and width 6, kneeA is (0.4 - 1) / (4 * 6) =
// -0.025, kneeB is (1 + 0.4) / 2 = 0.7 and kneeC is -0.025 * 36 = -0.9. Rows that change only the
// ratio or only the knee therefore show that the other input was kept from the first update.
const UpdateCase kUpdateCases[] = {
    {"the defaults",
     {},
     {{Field::FilterType, "1"},
      {Field::SliceType, "1"},
      {Field::Cutoff, "0.0"},
      {Field::Resonance, "0.38582677"},
      {Field::ThresholdLevel, "1.0"},
      {Field::InverseThreshold, "1.0"},
      {Field::Slope, "0.4"},
      {Field::KneeWidth, "6.0"},
      {Field::KneeFloor, "0.0024787522"},
      {Field::AttackCoefficient, "0.0016992349"},
      {Field::DecayCoefficient, "0.00034007821"},
      {Field::MakeupGain, "1.0"},
      {Field::KneeA, "-0.025"},
      {Field::KneeB, "0.7"},
      {Field::KneeC, "-0.9"},
      {Field::BypassMode, "1"}}},
    {"F Cut 1 is the single-precision 1/127", {{1, 1}}, {{Field::Cutoff, "0.007874015718698502"}}},
    {"F Cut 127", {{1, 127}}, {{Field::Cutoff, "1.0"}}},
    {"F Q 0 and 127", {{2, 0}}, {{Field::Resonance, "0.0"}}},
    {"F Q 127", {{2, 127}}, {{Field::Resonance, "1.0"}}},
    {"Treshold 0 is -64 dB", {{3, 0}}, {{Field::ThresholdLevel, "0.00063095728"}}},
    {"Treshold 127 is -0.5 dB", {{3, 127}}, {{Field::ThresholdLevel, "0.944060875"}}},
    {"Ratio 0 alone keeps the knee width and straightens the curve",
     {{4, 0}},
     {{Field::Slope, "1.0"},
      {Field::KneeWidth, "6.0"},
      {Field::KneeA, "0"},
      {Field::KneeB, "1.0"},
      {Field::KneeC, "0"}}},
    {"Ratio 240 alone recomputes the knee with the kept width",
     {{4, 240}},
     {{Field::Slope, "0.04"},
      {Field::KneeA, "-0.04"},
      {Field::KneeB, "0.52"},
      {Field::KneeC, "-1.44"}}},
    {"Knee 200 alone recomputes the knee with the kept slope",
     {{5, 200}},
     {{Field::KneeWidth, "20.0"},
      {Field::KneeFloor, "2.0611536e-9"},
      {Field::Slope, "0.4"},
      {Field::KneeA, "-0.0075"},
      {Field::KneeB, "0.7"},
      {Field::KneeC, "-3.0"}}},
    {"Knee 0 has no width and no parabola",
     {{5, 0}},
     {{Field::KneeWidth, "0"},
      {Field::KneeFloor, "1.0"},
      {Field::KneeC, "0"},
      {Field::KneeB, "0.7"}}},
    {"Attack 1", {{6, 1}}, {{Field::AttackCoefficient, "0.49352084"}}},
    {"Attack 5000", {{6, 5000}}, {{Field::AttackCoefficient, "0.00013604517"}}},
    {"Decay 1", {{7, 1}}, {{Field::DecayCoefficient, "0.49352084"}}},
    {"Decay 15000", {{7, 15000}}, {{Field::DecayCoefficient, "4.5350446e-5"}}},
    {"Gain 127", {{8, 127}}, {{Field::MakeupGain, "2238721.75"}}},
    {"Gain 6", {{8, 6}}, {{Field::MakeupGain, "1.9952624"}}},
    {"Bypass 0", {{9, 0}}, {{Field::BypassMode, "0"}}},
    {"Bypass 7 is stored as given", {{9, 7}}, {{Field::BypassMode, "7"}}},
    {"F Type 3", {{0, 3}}, {{Field::FilterType, "3"}, {Field::SliceType, "3"}}},
    {"F Type 4 keeps the slice", {{0, 4}}, {{Field::FilterType, "4"}, {Field::SliceType, "1"}}},
    {"F Type 9 is stored and keeps the slice",
     {{0, 9}},
     {{Field::FilterType, "9"}, {Field::SliceType, "1"}}},
    {"several at once",
     {{3, 64}, {4, 30}, {5, 25}, {8, 20}},
     {{Field::ThresholdLevel, "0.025118863"},
      {Field::Slope, "0.25"},
      {Field::KneeWidth, "2.5"},
      {Field::MakeupGain, "10.0"}}},
};

// Reads back all ten raw values, changed or not, so the reference works from the full set while
// the machine is sent only the changes.
RawValues CurrentRaw(const host::MachineSession& session) {
    RawValues raw;
    for (int i = 0; i < 10; ++i) {
        raw[i] = session.Get(i);
    }
    return raw;
}

TEST(UpdateParameters, EveryCaseGivesItsDocumentedAndReferenceValues) {
    for (const UpdateCase& c : kUpdateCases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, so nothing kept from one row can reach the next.
        host::MachineSession   session(MachineLibrary());
        // Lives through both updates, because some results depend on the earlier state: F Type 4
        // keeps slice 1 only because the defaults selected it.
        ReferenceWorkingValues reference;
        session.Update(); // every default
        ReferenceUpdate(CurrentRaw(session), reference);
        if (!c.changes.empty()) {
            for (const auto& [index, value] : c.changes) {
                session.Set(index, value);
            }
            session.Update(); // only the changes, markers for the rest
            ReferenceUpdate(CurrentRaw(session), reference);
        }
        const CompressorMachine& m = Fields(session);
        ExpectWorkingValues(m, reference);
        for (const Printed& printed : c.printed) {
            ExpectPrinted(m, printed);
        }
        // No audio has run in this test, so the filter states must still be at zero whatever was
        // changed.
        EXPECT_EQ(m.leftZ1, 0.0f);
        EXPECT_EQ(m.leftZ2, 0.0f);
        EXPECT_EQ(m.rightZ1, 0.0f);
        EXPECT_EQ(m.rightZ2, 0.0f);
        EXPECT_EQ(m.envelope, 1.0); // an update never touches the envelope
    }
}

// Writes a block as a host does and lets the machine apply it.
void Apply(host::MachineSession& session, const ParameterBlock& block) {
    *session.Machine()->parameterBlock = block;
    // Goes around the session's Set and Update, so a test decides exactly which fields hold a
    // value and which hold a marker.
    session.Machine()->UpdateParameters();
}

// The byte fields use 255, which lies above their ranges. Attack and Decay use 0 instead, since
// 255 is an ordinary value for them and their ranges start at 1.
ParameterBlock Markers() {
    return {255, 255, 255, 255, 255, 255, 0, 0, 255, 255};
}

// The filter states after a block of loud noise through the current filter.
void RunNoise(host::MachineSession& session) {
    // Two channels of 256 frames. The fixed seed gives the same noise on each run, so a failure
    // can be repeated.
    std::vector<float> block(2 * 256);
    unsigned           state = 12345;
    for (float& sample : block) {
        state  = state * 1103515245u + 12345u;
        // The shift leaves 0 to 65535, the remainder 0 to 19999 and the subtraction -10000 to
        // 9999. The cast to int comes before the subtraction, which would wrap around in unsigned
        // arithmetic.
        sample = static_cast<float>(static_cast<int>(state >> 16) % 20000 - 10000);
    }
    // A failed ASSERT leaves only this helper and not the calling test, so callers go on to check
    // that the states have moved away from zero.
    ASSERT_TRUE(session.ProcessStereo(block.data(), 256));
}

bool StatesAreZero(const CompressorMachine& m) {
    return m.leftZ1 == 0.0f && m.leftZ2 == 0.0f && m.rightZ1 == 0.0f && m.rightZ2 == 0.0f;
}

// Fields 1 to 27, as bytes where they are values (the table's design work area aside).
std::vector<unsigned char> WorkingBytes(const CompressorMachine& m) {
    std::vector<unsigned char> bytes;
    // Copies one field's bytes at a time, which keeps padding between fields out of the
    // comparison. Pointers are compared as addresses, and even a change from 0.0 to -0.0 would
    // show.
    auto                       add = [&](const auto& field) {
        const auto* p = reinterpret_cast<const unsigned char*>(&field);
        bytes.insert(bytes.end(), p, p + sizeof(field));
    };
    add(m.bypassMode), add(m.coefficientTable), add(m.activeSlice), add(m.filterType);
    add(m.leftZ1), add(m.leftZ2), add(m.rightZ1), add(m.rightZ2), add(m.cutoff);
    add(m.resonance), add(m.slope), add(m.thresholdLevel), add(m.inverseThreshold);
    add(m.attackCoefficient), add(m.decayCoefficient), add(m.envelope), add(m.kneeWidth);
    add(m.kneeFloor), add(m.kneeA), add(m.kneeB), add(m.kneeC), add(m.makeupGain);
    return bytes;
}

TEST(UpdateParameters, ABlockOfMarkersOnlyChangesNothing) {
    // Covers a curve with a parabola and one with zero width, where a needless recomputation of
    // the knee could behave differently.
    for (int knee : {60, 0}) {
        SCOPED_TRACE(::testing::Message() << "Knee " << knee);
        host::MachineSession session(MachineLibrary());
        session.Set(5, knee);
        session.Update();
        RunNoise(session); // filter states and envelope away from their starting values
        // With states still at zero, an update that wrongly cleared them would leave the same
        // bytes and go unnoticed.
        ASSERT_FALSE(StatesAreZero(Fields(session)));
        const std::vector<unsigned char> before = WorkingBytes(Fields(session));
        Apply(session, Markers());
        EXPECT_EQ(WorkingBytes(Fields(session)), before);
        session.Update(); // the driver's own empty update writes markers too
        EXPECT_EQ(WorkingBytes(Fields(session)), before);
    }
}

TEST(UpdateParameters, OnlyAChangeOfFilterTypeClearsTheStatesAndOnlyTypesZeroToThreeMoveTheSlice) {
    host::MachineSession     session(MachineLibrary());
    // Refers to the live machine, so each check below sees the result of the latest update without
    // fetching it again.
    const CompressorMachine& m = Fields(session);
    session.Update(); // HighPass
    RunNoise(session);
    ASSERT_FALSE(StatesAreZero(m));

    ParameterBlock sameType = Markers();
    // HighPass is already in force from the defaults, so this block carries a type but no change
    // of type.
    sameType.filterType     = 1;
    Apply(session, sameType);
    EXPECT_FALSE(StatesAreZero(m)) << "the same type given again keeps the states";
    EXPECT_EQ(SliceTypeOf(m), 1);

    ParameterBlock cutAndQ = Markers();
    cutAndQ.filterCutoff   = 90;
    cutAndQ.filterQ        = 10;
    Apply(session, cutAndQ);
    EXPECT_FALSE(StatesAreZero(m)) << "a new cutoff or Q keeps the states";

    session.Set(0, 4); // Passthrough
    session.Update();
    EXPECT_TRUE(StatesAreZero(m));
    EXPECT_EQ(m.filterType, 4);
    // Type 4 has no slice of its own, so the pointer stays on the HighPass slice although the type
    // and the states have changed.
    EXPECT_EQ(SliceTypeOf(m), 1);

    session.Set(0, 1); // back to HighPass
    session.Update();
    EXPECT_TRUE(StatesAreZero(m));
    EXPECT_EQ(m.filterType, 1);
    EXPECT_EQ(SliceTypeOf(m), 1);

    // The states are zero after the last two changes; they need filling again so that the move to
    // BandPass has something to clear.
    RunNoise(session);
    ASSERT_FALSE(StatesAreZero(m));
    session.Set(0, 2); // BandPass
    session.Update();
    EXPECT_TRUE(StatesAreZero(m));
    EXPECT_EQ(SliceTypeOf(m), 2);
}

TEST(UpdateParameters, LowPassAsTheFirstTypeOfANewMachineChangesNothing) {
    for (int first : {0, 4}) {
        SCOPED_TRACE(::testing::Message() << "first F Type " << first);
        host::MachineSession session(MachineLibrary());
        // Set before the first update, so the default HighPass never takes effect. That is why
        // type 4 leaves slice 0 here, while in the test above it left slice 1.
        session.Set(0, first);
        session.Update();
        const CompressorMachine& m = Fields(session);
        EXPECT_EQ(m.filterType, first);
        EXPECT_EQ(SliceTypeOf(m), 0); // the constructor's LowPass slice either way
        EXPECT_TRUE(StatesAreZero(m));
    }
}

// The gain law alone (what the editor's curve takes, with no table) is the law of a full update
// from the same raw values, field for field, no-value markers included.
TEST(GainLawUpdate, TheLawAloneIsTheLawOfAFullUpdate) {
    const dsp::CoefficientTable* table = dsp::AcquireCoefficientTable();
    ASSERT_NE(table, nullptr);
    struct Case {
        int threshold, ratio, knee, gain;
    };
    const int  none    = kNoByteValue;
    // The rows go from the lowest values through the defaults to high ones, then mix in markers:
    // threshold kept, ratio and knee kept together, and lastly nothing given at all.
    const Case cases[] = {
        {0, 0, 0, 0},      {128, 15, 60, 0},     {64, 240, 200, 127},     {100, 1, 1, 12},
        {none, 15, 60, 0}, {128, none, none, 3}, {none, none, none, none}};
    for (const Case& c : cases) {
        ParameterBlock block{};
        std::memset(&block, 0xFF, sizeof block); // every field without a value
        block.threshold = static_cast<std::uint8_t>(c.threshold);
        block.ratio     = static_cast<std::uint8_t>(c.ratio);
        block.knee      = static_cast<std::uint8_t>(c.knee);
        block.gain      = static_cast<std::uint8_t>(c.gain);
        // The fill above puts all-ones in these two word fields, which is not their marker, so
        // they must be set after it.
        block.attack    = kNoWordValue;
        block.decay     = kNoWordValue;
        // Both from the same earlier law, so that what no-value keeps is compared too.
        dsp::CompressorSettings full{};
        // No row produces these starting values, for example slope 0.5 would need ratio 10, so a
        // kept field can be told from a recomputed one.
        full.law.slope          = 0.5;
        full.law.thresholdLevel = 0.25;
        full.law.kneeWidth      = 1.5;
        full.law.makeupGain     = 2.0f;
        // Must be copied before UpdateParameters runs, or the lone law would start from the
        // finished result and the comparison would prove little.
        dsp::GainLaw     alone  = full.law;
        dsp::FilterState state{};
        params::UpdateParameters(block, *table, full, state);
        params::UpdateGainLaw(block, alone);
        const dsp::GainLaw& a             = full.law;
        const dsp::GainLaw& b             = alone;
        // Gathers the fields into plain arrays of double, with makeupGain widened exactly, so that
        // no padding enters the byte comparison.
        const double        fullFields[]  = {a.slope,     a.thresholdLevel, a.inverseThreshold,
                                             a.kneeWidth, a.kneeFloor,      a.kneeA,
                                             a.kneeB,     a.kneeC,          a.makeupGain};
        const double        aloneFields[] = {b.slope,     b.thresholdLevel, b.inverseThreshold,
                                             b.kneeWidth, b.kneeFloor,      b.kneeA,
                                             b.kneeB,     b.kneeC,          b.makeupGain};
        // Compares bits and not values: 0.0 against -0.0 counts as a difference, while identical
        // NaNs would count as equal.
        EXPECT_EQ(std::memcmp(fullFields, aloneFields, sizeof fullFields), 0)
            << "threshold " << c.threshold << ", ratio " << c.ratio << ", knee " << c.knee
            << ", gain " << c.gain;
    }
}

} // namespace
} // namespace trevo::testing
