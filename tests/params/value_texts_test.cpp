#include "params/value_texts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/machine_session.h"
#include "tests/support/loaded_machine.h"
#include "tests/support/reference_coefficients.h"

namespace {

using Text = std::optional<std::string>; // nullopt stands for a null answer

constexpr std::int32_t kIntMin         = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax         = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t  kLongestText    = 15; // the 16-byte area less its terminating zero
constexpr int          kParameterCount = 10;

Text Answer(const char* text) {
    return text ? Text(text) : std::nullopt;
}

std::string Printf(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The printed number of a formatted row; a non-finite number has no text.
Text Number(const char* format, double number) {
    return std::isfinite(number) ? Text(Printf(format, number)) : std::nullopt;
}

// The texts of the laws, re-derived here with printf in the C locale. Values outside a range
// follow the same law; a text longer than 15 characters is answered with null.
Text ReferenceText(std::int32_t index, std::int32_t v) {
    static const char* const kFilterTypes[] = {"12dB lp", "12dB hp", "12dB bp", "12dB notch",
                                               "Passthrough"};
    static const char* const kBypassModes[] = {"Envelope", "Off", "On"};
    const double             value          = v;
    Text                     text;
    switch (index) {
    case 0:
        return v >= 0 && v <= 4 ? Text(kFilterTypes[v]) : std::nullopt;
    case 1: // the cutoff axis of the coefficient table: log(f + 361) in 128 equal steps
        text = Number("%1.2f Hz", std::pow(50.0, (value + 1.0) / 128.0) * 380.0 - 361.0);
        break;
    case 2:
        return std::nullopt;
    case 3:
        text = Number("%1.1f dB", (value - 128.0) * 0.5);
        break;
    case 4: // 0.1 as a single-precision constant
        text = Number("%1.2f:1", value * 0.10000000149011612 + 1.0);
        break;
    case 5:
        text = Number("%1.1f dB", value / 10.0);
        break;
    case 6:
    case 7:
        text = Number("%1.1f ms", value / 10.0);
        break;
    case 8:
        text = Printf("%d dB", static_cast<int>(v));
        break;
    case 9:
        return v >= 0 && v <= 2 ? Text(kBypassModes[v]) : std::nullopt;
    default:
        return std::nullopt;
    }
    return text && text->size() <= kLongestText ? text : std::nullopt;
}

struct Range {
    std::int32_t index;
    const char*  name;
    std::int32_t minimum;
    std::int32_t maximum;
};

constexpr Range kRanges[] = {
    {0, "F Type", 0, 4},  {1, "F Cut", 0, 127}, {2, "F Q", 0, 127},     {3, "Treshold", 0, 128},
    {4, "Ratio", 0, 240}, {5, "Knee", 0, 200},  {6, "Attack", 1, 5000}, {7, "Decay", 1, 15000},
    {8, "Gain", 0, 127},  {9, "Bypass", 0, 2},
};

enum class Path {
    LibraryCode,   // params::FormatValue called directly
    LoadedMachine, // machine operation 14 of a machine from the dlopen-ed module
};

const char* PathName(Path path) {
    return path == Path::LibraryCode ? "LibraryCode" : "LoadedMachine";
}
void PrintTo(Path path, std::ostream* out) {
    *out << PathName(path);
}

// Every case runs on both paths: the module carries its own copy of the text area.
class ValueTexts : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (GetParam() == Path::LoadedMachine) {
            session_.emplace(trevo::testing::MachineLibrary());
            ASSERT_TRUE(session_->Valid());
        }
    }

    const char* FormatRaw(std::int32_t index, std::int32_t value) {
        return session_ ? session_->FormatValue(index, value)
                        : trevo::params::FormatValue(index, value);
    }
    Text Format(std::int32_t index, std::int32_t value) { return Answer(FormatRaw(index, value)); }

private:
    std::optional<trevo::host::MachineSession> session_;
};

TEST_P(ValueTexts, EveryValueInRangeGivesTheTextOfItsLaw) {
    for (const Range& range : kRanges) {
        for (std::int32_t v = range.minimum; v <= range.maximum; ++v) {
            const Text expected = ReferenceText(range.index, v);
            ASSERT_EQ(Format(range.index, v), expected) << range.name << " " << v;
            if (range.index != 2) {
                ASSERT_TRUE(expected.has_value()) << range.name << " " << v;
            }
        }
    }
}

// The "F Cut" text names the design frequency of the table entries that "F Cut" selects.
TEST_P(ValueTexts, CutoffTextIsTheDesignFrequencyOfTheTablesCutoffIndex) {
    for (int cutoffIndex = 0; cutoffIndex < 128; ++cutoffIndex) {
        const double designHz = trevo::testing::ReferenceDesignOf(1, cutoffIndex, 49).frequencyHz;
        ASSERT_EQ(Format(1, cutoffIndex), Printf("%1.2f Hz", designHz)) << cutoffIndex;
    }
}

struct Example {
    std::int32_t index;
    std::int32_t value;
    const char*  text; // null for a null answer
};

// The defaults and the ends of each range, as a host shows them.
constexpr Example kExamples[] = {
    {0, 1, "12dB hp"},
    {0, 0, "12dB lp"},
    {0, 2, "12dB bp"},
    {0, 3, "12dB notch"},
    {0, 4, "Passthrough"},
    {0, -1, nullptr},
    {0, 5, nullptr},
    {1, 0, "30.79 Hz"},
    {1, 1, "42.95 Hz"},
    {1, 63, "2326.01 Hz"},
    {1, 64, "2409.40 Hz"},
    {1, 108, "10269.72 Hz"},
    {1, 126, "18067.09 Hz"},
    {1, 127, "18639.00 Hz"},
    {2, 49, nullptr},
    {2, 0, nullptr},
    {2, 127, nullptr},
    {3, 128, "0.0 dB"},
    {3, 0, "-64.0 dB"},
    {3, 127, "-0.5 dB"},
    {4, 15, "2.50:1"},
    {4, 0, "1.00:1"},
    {4, 240, "25.00:1"},
    {5, 60, "6.0 dB"},
    {5, 0, "0.0 dB"},
    {5, 200, "20.0 dB"},
    {6, 400, "40.0 ms"},
    {6, 1, "0.1 ms"},
    {6, 5000, "500.0 ms"},
    {7, 2000, "200.0 ms"},
    {7, 1, "0.1 ms"},
    {7, 15000, "1500.0 ms"},
    {8, 0, "0 dB"},
    {8, 127, "127 dB"},
    {9, 1, "Off"},
    {9, 0, "Envelope"},
    {9, 2, "On"},
    {9, -1, nullptr},
    {9, 3, nullptr},
};

TEST_P(ValueTexts, DefaultsAndRangeEndsGiveTheirKnownTexts) {
    for (const Example& example : kExamples) {
        EXPECT_EQ(Format(example.index, example.value), Answer(example.text))
            << "parameter " << example.index << " value " << example.value;
    }
}

TEST_P(ValueTexts, IndicesOutsideTheListGiveNullForAnyValue) {
    for (std::int32_t index : {-1, 10, 11, 255, kIntMin, kIntMax}) {
        for (std::int32_t v : {kIntMin, -1, 0, 1, 15, 127, 128, 255, 5000, 65535, kIntMax}) {
            EXPECT_EQ(FormatRaw(index, v), nullptr) << "index " << index << " value " << v;
        }
    }
}

// Every value near the ranges, and values far outside that a host should never send.
std::vector<std::int32_t> ProbeValues() {
    std::vector<std::int32_t> values = {kIntMin, kIntMin + 1, -1000000000, -65536, -32768, -129,
                                        -128,    -2,          -1,          241,    255,    256,
                                        481,     482,         483,         484,    1000,   5001,
                                        15001,   32767,       32768,       65535,  65536,  100000,
                                        1000000, 1000000000,  kIntMax - 1, kIntMax};
    for (std::int32_t v = -1000; v <= 1000; ++v) {
        values.push_back(v);
    }
    return values;
}

// Outside its range a value still follows the law; its text is given only when it fits.
TEST_P(ValueTexts, ValuesOutsideTheRangesGiveTheLawsTextOnlyWhenItFits) {
    for (std::int32_t index = 0; index < kParameterCount; ++index) {
        for (std::int32_t v : ProbeValues()) {
            const char* text = FormatRaw(index, v);
            if (text != nullptr) {
                ASSERT_LE(std::strlen(text), kLongestText) << "parameter " << index << " " << v;
            }
            ASSERT_EQ(Answer(text), ReferenceText(index, v)) << "parameter " << index << " " << v;
        }
    }
}

TEST_P(ValueTexts, TextsThatWouldNotFitOrAreNotFiniteGiveNull) {
    const struct {
        std::int32_t index;
        std::int32_t value;
    } kCases[] = {
        {1, 483},         // "1009284886.96 Hz", 16 characters
        {1, 100000},      // the frequency is infinite
        {1, kIntMax},     // infinite too
        {3, kIntMin},     // "-1073741888.0 dB"
        {3, kIntMin + 1}, // "-1073741887.5 dB"
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(FormatRaw(c.index, c.value), nullptr) << c.index << " " << c.value;
    }
    EXPECT_EQ(Format(1, 482), Text("978905034.74 Hz")); // the last "F Cut" text that fits
}

TEST_P(ValueTexts, TwoFormattedAnswersShareOneAreaThatShowsTheLatest) {
    const char* ratio = FormatRaw(4, 15);
    ASSERT_NE(ratio, nullptr);
    EXPECT_STREQ(ratio, "2.50:1");
    const char* gain = FormatRaw(8, 0);
    EXPECT_EQ(gain, ratio);
    EXPECT_STREQ(ratio, "0 dB");
}

TEST_P(ValueTexts, LabelsAndNullAnswersLeaveTheAreaAsItWas) {
    const char* area = FormatRaw(4, 15);
    ASSERT_NE(area, nullptr);
    const char* label = FormatRaw(0, 1);
    ASSERT_NE(label, nullptr);
    EXPECT_NE(label, area);
    EXPECT_STREQ(label, "12dB hp");
    EXPECT_STREQ(area, "2.50:1");

    // Nulls of every kind: no label, "F Q", outside the list, too long, not finite.
    const std::int32_t kNullCases[][2] = {{0, 5},       {9, 3},   {2, 49},     {-1, 0},     {10, 0},
                                          {3, kIntMin}, {1, 483}, {1, 100000}, {1, kIntMax}};
    for (const auto& c : kNullCases) {
        EXPECT_EQ(FormatRaw(c[0], c[1]), nullptr) << c[0] << " " << c[1];
        EXPECT_STREQ(area, "2.50:1") << "after " << c[0] << " " << c[1];
    }
    EXPECT_EQ(FormatRaw(8, 0), area);
    EXPECT_STREQ(area, "0 dB");
    EXPECT_STREQ(label, "12dB hp"); // a label outlives later formatted answers
}

TEST_P(ValueTexts, AttackAndDecayShareOneLaw) {
    for (std::int32_t v = 1; v <= 15000; ++v) {
        const Text attack = Format(6, v);
        ASSERT_EQ(Format(7, v), attack) << v;
    }
}

// Saves the process locale and puts it back, so no other test sees a changed locale.
class LocaleGuard {
public:
    LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)) {}
    ~LocaleGuard() { std::setlocale(LC_ALL, saved_.c_str()); }

private:
    std::string saved_;
};

TEST_P(ValueTexts, TextsDoNotDependOnTheProcessLocale) {
    std::vector<Example>     cases;
    std::vector<std::string> expected;
    for (const Range& range : kRanges) {
        for (std::int32_t v : {range.minimum, range.maximum, range.minimum + 1}) {
            expected.push_back(ReferenceText(range.index, v).value_or("(null)"));
            cases.push_back({range.index, v, nullptr});
        }
    }

    // Locales with a decimal comma first; whichever of them are installed are checked.
    LocaleGuard guard;
    std::string checked;
    bool        commaLocaleFound = false;
    for (const char* name :
         {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8", "C.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) == nullptr) {
            continue;
        }
        checked += std::string(" ") + name;
        commaLocaleFound |= std::strcmp(std::localeconv()->decimal_point, ".") != 0;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(Format(cases[i].index, cases[i].value).value_or("(null)"), expected[i])
                << "locale " << name << ", parameter " << cases[i].index << " value "
                << cases[i].value;
        }
    }
    if (checked.empty()) {
        GTEST_SKIP() << "none of the locales tried is installed";
    }
    std::printf("locales checked:%s%s\n", checked.c_str(),
                commaLocaleFound ? "" : " (none with a decimal comma is installed)");
}

INSTANTIATE_TEST_SUITE_P(Paths, ValueTexts,
                         ::testing::Values(Path::LibraryCode, Path::LoadedMachine),
                         [](const ::testing::TestParamInfo<Path>& info) {
                             return std::string(PathName(info.param));
                         });

} // namespace
