// The detector's host-side controls as --set, presets and Python give them: by the name or
// keyword of their control-table row, in any case, a plain number in the row's unit.
#include <gtest/gtest.h>

#include <string>

#include "engine/side_chain_options.h"
#include "host/control_table.h"

namespace trevo::engine {
namespace {

// One call and the whole state expected after it. Each call starts from default options, so the
// two fields it does not name must still hold Linked, 0.0 and 1.0 respectively, as in {"Mix",
// "40"}, which changes mix alone.
struct OptionCase {
    const char* name;
    const char* value;
    Link        link;
    double      lookaheadMs;
    double      mix;
};

TEST(SideChainOptions, EachValueIsReadInItsRowsUnitByAnyCaseOfItsName) {
    const OptionCase cases[] = {
        {"Link", "unlinked", Link::Unlinked, 0.0, 1.0},
        {"LINK", "Mid-Side", Link::MidSide, 0.0, 1.0},
        {"link", "linked", Link::Linked, 0.0, 1.0},
        {"Lookahead", "5", Link::Linked, 5.0, 1.0},
        {"lookahead", "2.5 ms", Link::Linked, 2.5, 1.0},
        {"Lookahead", "0.02s", Link::Linked, 20.0, 1.0},
        {"Mix", "40", Link::Linked, 0.0, 0.4},
        {"mix", "12.5%", Link::Linked, 0.0, 0.125},
        {"Mix", "0", Link::Linked, 0.0, 0.0},
    };
    for (const OptionCase& c : cases) {
        SideChainOptions options;
        std::string      error;
        EXPECT_TRUE(SetSideChainOption(c.name, c.value, &options, &error)) << c.name;
        EXPECT_EQ(error, "") << c.name << "=" << c.value;
        EXPECT_EQ(options.link, c.link) << c.name << "=" << c.value;
        // The option holds milliseconds whatever unit was typed: "0.02s" becomes 20.0, while "5"
        // without a unit is already in the row's ms.
        EXPECT_DOUBLE_EQ(options.lookaheadMs, c.lookaheadMs) << c.name << "=" << c.value;
        // The option holds a fraction although the row counts in percent, so "12.5%" is expected
        // as 0.125.
        EXPECT_DOUBLE_EQ(options.mix, c.mix) << c.name << "=" << c.value;
    }
}

TEST(SideChainOptions, AValueOutsideItsRowIsRefusedWithWhatTheRowTakes) {
    const struct {
        const char* name;
        const char* value;
        const char* error;
    } cases[] = {
        {"Link", "sideways", "Link is linked, unlinked or mid-side, not 'sideways'"},
        {"Lookahead", "20.5ms", "Lookahead is 0 to 20 ms (e.g. 5ms), not '20.5ms'"},
        {"Lookahead", "5dB", "Lookahead is 0 to 20 ms (e.g. 5ms), not '5dB'"},
        {"Lookahead", "-1", "Lookahead is 0 to 20 ms (e.g. 5ms), not '-1'"},
        {"Mix", "101", "Mix is 0 to 100 % (e.g. 50%), not '101'"},
        {"Mix", "nan", "Mix is 0 to 100 % (e.g. 50%), not 'nan'"},
        {"Mix", "half", "Mix is 0 to 100 % (e.g. 50%), not 'half'"},
    };
    for (const auto& c : cases) {
        SideChainOptions options;
        std::string      error;
        // True says only that the name belongs to a row. A refused value shows in the error text,
        // so a caller has to look at both.
        EXPECT_TRUE(SetSideChainOption(c.name, c.value, &options, &error)) << c.name;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(options.link, Link::Linked); // unchanged
        EXPECT_EQ(options.lookaheadMs, 0.0);
        EXPECT_EQ(options.mix, 1.0);
    }
}

TEST(SideChainOptions, MachineParametersAreNotTheirs) {
    // "Links" is one letter longer than a real row and "" is a prefix of any name, so a prefix
    // match would fail here. False comes with an empty error, unlike a refused value.
    for (const char* name : {"Ratio", "Treshold", "Bypass", "Links", ""}) {
        SideChainOptions options;
        std::string      error;
        EXPECT_FALSE(SetSideChainOption(name, "4", &options, &error)) << name;
        EXPECT_EQ(error, "");
    }
}

TEST(SideChainOptions, TheRowsDefaultsAreTheOptionsDefaults) {
    const SideChainOptions options;
    // The cast ties the enumerator's number to the row's default, so renumbering Link without the
    // row breaks this.
    EXPECT_EQ(static_cast<double>(options.link), host::RowOf(host::Control::Link).defaultValue);
    EXPECT_EQ(options.lookaheadMs, host::RowOf(host::Control::Lookahead).defaultValue);
    EXPECT_EQ(options.mix * host::kFullMixPercent, host::RowOf(host::Control::Mix).defaultValue);
    // Takes each choice number of the row through its name and back, so two choices sharing a name
    // would fail.
    for (int i = 0; i < host::RowOf(host::Control::Link).choiceCount; ++i) {
        EXPECT_EQ(LinkNamed(LinkName(static_cast<Link>(i))), static_cast<Link>(i));
    }
}

} // namespace
} // namespace trevo::engine
