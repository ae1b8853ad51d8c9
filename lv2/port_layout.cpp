/*
 * Finds the variant whose suffix equals everything after a URI's last colon; a null, colonless or
 * unknown URI gives null.
 */
#include "lv2/port_layout.h"

#include <cstring>

namespace trevo::lv2 {

const Variant* VariantOfUri(const char* uri) {
    const char* last = uri != nullptr ? std::strrchr(uri, ':') : nullptr;
    if (last == nullptr) {
        return nullptr;
    }
    for (const Variant& variant : kVariants) {
        if (std::strcmp(last + 1, variant.uriSuffix) == 0) {
            return &variant;
        }
    }
    return nullptr;
}

} // namespace trevo::lv2
