// Text that users type (names, units, extensions, the lines of a preset file): case folding
// and trimming, ASCII only, whatever the process locale.
#ifndef TREVO_HOST_ASCII_TEXT_H
#define TREVO_HOST_ASCII_TEXT_H

#include <string>

namespace trevo::host {

// "kHz" gives "khz", ".WAV" ".wav"; bytes outside A..Z stay as they are.
inline std::string Lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// `text` without the `blanks` at either end: Trim(" 4:1\t", " \t") gives "4:1".
inline std::string Trim(const std::string& text, const char* blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace trevo::host

#endif
