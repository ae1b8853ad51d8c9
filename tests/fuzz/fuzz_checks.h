// What the fuzz targets share besides the test support's loaded module and bit comparisons:
// checks that abort on a broken property, and host buffers between guard zones.
#ifndef TREVO_TESTS_FUZZ_FUZZ_CHECKS_H
#define TREVO_TESTS_FUZZ_FUZZ_CHECKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/built_machine.h"
#include "tests/support/same_bits.h"

namespace trevo::fuzz {

using testing::Fields;
using testing::MachineLibrary;
using testing::SameBits;
using testing::SameBitsOrBothNaN;
using testing::UlpDistance;

// Prints the broken property and aborts, which libFuzzer reports as a finding.
[[noreturn]] void Violation(const char* property);
inline void       Require(bool holds, const char* property) {
          if (!holds) {
              Violation(property);
    }
}

// `Size()` floats for the machine, with guard zones before and after them whose bit pattern
// no sample of the block holds, so that any write outside the block shows.
class GuardedBuffer {
public:
    static constexpr std::size_t kGuardFloats = 64;

    void Reset(std::size_t floats);
    // Picks a guard pattern that differs from every sample and writes both zones.
    void Seal();
    bool GuardsIntact() const;

    float*      Data() { return storage_.data() + kGuardFloats; }
    std::size_t Size() const { return storage_.size() - 2 * kGuardFloats; }

private:
    std::vector<float> storage_;
    std::uint32_t      guardBits_ = 0;
};

} // namespace trevo::fuzz

#endif
