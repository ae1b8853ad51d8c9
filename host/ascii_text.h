// Case folding for names, units and extensions that users type: ASCII only, whatever the
// process locale.
#ifndef TREVO_HOST_ASCII_CASE_H
#define TREVO_HOST_ASCII_CASE_H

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

} // namespace trevo::host

#endif
