// The test executable's own malloc, which the loaded module also calls (the executable exports
// its symbols): it counts, and can refuse, requests of one watched size.
#ifndef TREVO_TESTS_SUPPORT_FAILING_MALLOC_H
#define TREVO_TESTS_SUPPORT_FAILING_MALLOC_H

#include <cstddef>

namespace trevo::testing {

// Whether the override is in force (not under AddressSanitizer, which owns malloc).
bool FailingMallocAvailable();

// While alive, counts malloc requests of exactly `size` bytes, and refuses them while failing.
// One watch at a time.
class MallocWatch {
public:
    explicit MallocWatch(std::size_t size);
    ~MallocWatch();
    MallocWatch(const MallocWatch&)            = delete;
    MallocWatch& operator=(const MallocWatch&) = delete;

    void SetFailing(bool failing);
    int  Calls() const; // requests of the watched size so far, refused ones included
};

} // namespace trevo::testing

#endif
