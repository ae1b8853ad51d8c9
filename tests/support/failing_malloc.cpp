/*
 * Replaces malloc so that requests of one watched size are counted and, on demand, refused, while
 * others go straight to glibc. A MallocWatch steers this through three shared atomics. Where a
 * sanitizer owns the allocator no override is built, so Calls stays 0 and tests must ask
 * FailingMallocAvailable first.
 */
#include "tests/support/failing_malloc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "tests/support/sanitized_allocator.h"

namespace trevo::testing {
namespace {
std::atomic<std::size_t> watchedSize{0};
std::atomic<bool>        refuseWatched{false};
std::atomic<int>         watchedCalls{0};
} // namespace

#ifdef TREVO_TESTS_SANITIZER_OWNS_ALLOCATOR
bool FailingMallocAvailable() {
    return false;
}
#else
bool FailingMallocAvailable() {
    return true;
}
#endif

MallocWatch::MallocWatch(std::size_t size) {
    watchedCalls  = 0;
    refuseWatched = false;
    // Stored last because a non-zero size arms the watch, by which time count and refusal are
    // already reset.
    watchedSize   = size;
}

MallocWatch::~MallocWatch() {
    watchedSize   = 0;
    refuseWatched = false;
}

void MallocWatch::SetFailing(bool failing) {
    refuseWatched = failing;
}

int MallocWatch::Calls() const {
    return watchedCalls.load();
}

} // namespace trevo::testing

#ifndef TREVO_TESTS_SANITIZER_OWNS_ALLOCATOR
// glibc's own allocator under its internal name; free() and realloc() stay glibc's.
extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) noexcept {
    using namespace trevo::testing;
    if (size != 0 && size == watchedSize.load(std::memory_order_relaxed)) {
        watchedCalls.fetch_add(1);
        if (refuseWatched.load()) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    return __libc_malloc(size);
}
#endif
