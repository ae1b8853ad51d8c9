// Bit-for-bit equality, for results that must be exact: memory, single values, sample vectors;
// and the distance in units in the last place, for the few results allowed one ulp.
#ifndef TREVO_TESTS_SUPPORT_SAME_BITS_H
#define TREVO_TESTS_SUPPORT_SAME_BITS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace trevo::testing {

// The same `bytes` bytes at both addresses (nothing to compare is equal).
inline bool SameBits(const void* first, const void* second, std::size_t bytes) {
    return bytes == 0 || std::memcmp(first, second, bytes) == 0;
}
inline bool SameBits(float first, float second) {
    return SameBits(&first, &second, sizeof first);
}
inline bool SameBits(double first, double second) {
    return SameBits(&first, &second, sizeof first);
}
inline bool SameBits(const std::vector<float>& first, const std::vector<float>& second) {
    return first.size() == second.size() &&
           SameBits(first.data(), second.data(), first.size() * sizeof(float));
}

// Equal bits, with any two values that are not numbers counted as equal: the payload of a NaN
// born in arithmetic depends on the order the compiler gives commutative operands.
template <typename T> bool SameBitsOrBothNaN(T first, T second) {
    return (std::isnan(first) && std::isnan(second)) || SameBits(first, second);
}

// Steps between two floats of the same sign (samples never change sign under a gain); two
// values that are not numbers count as equal, one alone as far apart.
inline long UlpDistance(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) ? 0 : std::numeric_limits<long>::max();
    }
    auto ordered = [](float v) {
        std::int32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits < 0 ? -static_cast<long>(bits & 0x7fffffff) : static_cast<long>(bits);
    };
    return std::labs(ordered(a) - ordered(b));
}

} // namespace trevo::testing

#endif
