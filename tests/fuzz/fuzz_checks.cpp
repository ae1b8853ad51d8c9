#include "tests/fuzz/fuzz_checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trevo::fuzz {

void Violation(const char* property) {
    std::fprintf(stderr, "\n*** property violated: %s\n", property);
    std::abort();
}

void GuardedBuffer::Reset(std::size_t floats) {
    storage_.assign(floats + 2 * kGuardFloats, 0.0f);
}

void GuardedBuffer::Seal() {
    // A signalling NaN with a payload; stepped on until no sample of the block has its bits.
    guardBits_ = 0x7fa5c3e1u;
    for (bool clash = true; clash;) {
        clash = false;
        for (std::size_t i = 0; i < Size(); ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, Data() + i, sizeof bits);
            if (bits == guardBits_) {
                ++guardBits_;
                clash = true;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < kGuardFloats; ++i) {
        std::memcpy(&storage_[i], &guardBits_, sizeof guardBits_);
        std::memcpy(&storage_[storage_.size() - 1 - i], &guardBits_, sizeof guardBits_);
    }
}

bool GuardedBuffer::GuardsIntact() const {
    for (std::size_t i = 0; i < kGuardFloats; ++i) {
        std::uint32_t before;
        std::uint32_t after;
        std::memcpy(&before, &storage_[i], sizeof before);
        std::memcpy(&after, &storage_[storage_.size() - 1 - i], sizeof after);
        if (before != guardBits_ || after != guardBits_) {
            return false;
        }
    }
    return true;
}

} // namespace trevo::fuzz

// Loads the module before the first input, so that libFuzzer sees its coverage counters from
// the first input on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trevo::fuzz::MachineLibrary();
    return 0;
}
