// FormatValue with any parameter index and any value, through a loaded machine: every answer
// is null, a fixed label or the law's text printed here with printf; formatted texts fit the
// 16-byte area, and labels and null answers leave the area as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "host/machine_session.h"
#include "tests/fuzz/fuzz_checks.h"

namespace trevo::fuzz {
namespace {

constexpr std::size_t kTextArea    = 16;
constexpr std::size_t kLongestText = kTextArea - 1;

const char* const kFilterTypeLabels[] = {"12dB lp", "12dB hp", "12dB bp", "12dB notch",
                                         "Passthrough"};
const char* const kBypassLabels[]     = {"Envelope", "Off", "On"};

// What the law prints for a formatted row, before any limit of the area.
struct Expected {
    bool        label = false; // a constant text, not the shared area
    bool        none  = false; // null for certain
    std::string text;
};

std::string Printed(const char* format, double number) {
    char text[64];
    std::snprintf(text, sizeof text, format, number);
    return text;
}

Expected ExpectedText(std::int32_t index, std::int32_t v) {
    const double value = v;
    Expected     expected;
    switch (index) {
    case 0:
    case 9: {
        const bool filter = index == 0;
        const int  count  = filter ? 5 : 3;
        if (v < 0 || v >= count) {
            expected.none = true;
        } else {
            expected.label = true;
            expected.text  = filter ? kFilterTypeLabels[v] : kBypassLabels[v];
        }
        return expected;
    }
    case 1: // log(f + 361) in 128 equal steps, base 50
        expected.text = Printed("%.2f Hz", std::pow(50.0, (value + 1.0) / 128.0) * 380.0 - 361.0);
        return expected;
    case 3:
        expected.text = Printed("%.1f dB", (value - 128.0) / 2.0);
        return expected;
    case 4: // 0.1 and 1 as single-precision constants
        expected.text = Printed("%.2f:1", value * double(0.1f) + double(1.0f));
        return expected;
    case 5:
        expected.text = Printed("%.1f dB", value * 0.1);
        return expected;
    case 6:
    case 7:
        expected.text = Printed("%.1f ms", value * 0.1);
        return expected;
    case 8:
        expected.text = std::to_string(v) + " dB";
        return expected;
    default: // "F Q" and every index outside 0..9
        expected.none = true;
        return expected;
    }
}

bool NonFinite(const std::string& text) {
    return text.find("inf") != std::string::npos || text.find("nan") != std::string::npos;
}

class TextChecker {
public:
    TextChecker() : session_(MachineLibrary()) {
        Require(session_.Valid(), "CreateMachine gives a machine");
    }

    void Check(std::int32_t index, std::int32_t value) {
        const std::string areaBefore = area_ ? std::string(area_, strnlen(area_, kTextArea)) : "";
        const char*       text       = session_.FormatValue(index, value);
        const Expected    expected   = ExpectedText(index, value);

        if (text != nullptr) {
            Require(strnlen(text, kTextArea) <= kLongestText, "a text holds at most 15 characters");
        }
        if (expected.none) {
            Require(text == nullptr, "no text where the parameter has none");
        } else if (expected.label) {
            Require(text != nullptr && expected.text == text, "a label value gives its label");
        } else if (expected.text.size() <= kLongestText && !NonFinite(expected.text)) {
            Require(text != nullptr && expected.text == text, "a formatted text follows its law");
        } else if (text != nullptr) {
            // Too long, or not a finite number: the implementation may cut the text to 15
            // characters or answer null; it may print the non-finite number.
            Require(expected.text.compare(0, std::strlen(text), text) == 0,
                    "a text that does not fit is the law's text cut short");
        }

        const bool formatted = text != nullptr && !expected.label;
        if (formatted) {
            if (area_ == nullptr) {
                area_ = text;
            }
            Require(text == area_, "every formatted text is written to the one text area");
        } else if (area_ != nullptr) {
            Require(areaBefore == std::string(area_, strnlen(area_, kTextArea)),
                    "labels and null answers leave the text area as it was");
        }
    }

private:
    host::MachineSession session_;
    const char*          area_ = nullptr;
};

TextChecker& Checker() {
    static TextChecker checker;
    return checker;
}

std::int32_t AnyIndex(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1:
        return input.ConsumeIntegralInRange<std::int32_t>(-1, 10);
    default:
        return input.ConsumeIntegral<std::int32_t>();
    }
}

std::int32_t AnyValue(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return input.ConsumeIntegralInRange<std::int32_t>(-2, 300);
    case 1:
        return input.ConsumeIntegralInRange<std::int32_t>(-100000, 100000);
    default:
        return input.ConsumeIntegral<std::int32_t>();
    }
}

} // namespace
} // namespace trevo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    for (int call = 0; call < 64 && input.remaining_bytes() > 0; ++call) {
        const std::int32_t index = trevo::fuzz::AnyIndex(input);
        trevo::fuzz::Checker().Check(index, trevo::fuzz::AnyValue(input));
    }
    return 0;
}
