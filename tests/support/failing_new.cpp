#include "tests/support/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/support/sanitized_allocator.h"

namespace trevo::testing {
namespace {
std::atomic<std::size_t> failingSize{0};
} // namespace

void FailNothrowNewOfSize(std::size_t size) {
    failingSize = size;
}

#ifdef TREVO_TESTS_SANITIZER_OWNS_ALLOCATOR
bool FailingNewAvailable() {
    return false;
}
#else
bool FailingNewAvailable() {
    return true;
}
#endif

} // namespace trevo::testing

#ifndef TREVO_TESTS_SANITIZER_OWNS_ALLOCATOR
// libstdc++'s operator delete releases with free(), so malloc() here is its matching pair.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (size != 0 && size == trevo::testing::failingSize.load()) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}
#endif
