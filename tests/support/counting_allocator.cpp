/*
 * Replaces the malloc family with wrappers that bump one atomic counter while an AllocationCount
 * lives, then forward to glibc. Flag and counter are shared by the process, so lifetimes must not
 * overlap: a second object would reset the first one's count and stop it on destruction.
 */
#include "tests/support/counting_allocator.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> counting{false};
std::atomic<int>  allocations{0};

void Count() {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1);
    }
}

} // namespace

namespace trevo::testing {

AllocationCount::AllocationCount() {
    // Zeroed before counting starts, so that another thread's allocation in between is not wiped
    // out.
    allocations = 0;
    counting    = true;
}
AllocationCount::~AllocationCount() {
    counting = false;
}
int AllocationCount::Count() const {
    return allocations.load();
}

} // namespace trevo::testing

// glibc's allocator under its internal names; operator new reaches these through malloc.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) noexcept {
    Count();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) noexcept {
    // Each realloc call counts as one allocation, even if the block shrinks or stays in place.
    Count();
    return __libc_realloc(pointer, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, std::size_t alignment, std::size_t size) noexcept {
    Count();
    *pointer = __libc_memalign(alignment, size);
    return *pointer != nullptr ? 0 : 12; // ENOMEM
}
}
