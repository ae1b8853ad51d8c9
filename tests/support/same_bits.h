// Bit-for-bit equality, for results that must be exact: memory, single values, sample vectors.
#ifndef TREVO_TESTS_SUPPORT_SAME_BITS_H
#define TREVO_TESTS_SUPPORT_SAME_BITS_H

#include <cmath>
#include <cstddef>
#include <cstring>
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

} // namespace trevo::testing

#endif
