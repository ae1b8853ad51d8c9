// Text as the bundle's Turtle files write it: a string literal, quoted and escaped.
#ifndef TREVO_LV2_TURTLE_TEXT_H
#define TREVO_LV2_TURTLE_TEXT_H

#include <string>

namespace trevo::lv2 {

// `text` as a Turtle string: in double quotes, with quotes and backslashes escaped.
inline std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace trevo::lv2

#endif
