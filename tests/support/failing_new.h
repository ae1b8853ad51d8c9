// The test executable's own non-throwing operator new, which the loaded module also uses:
// it can be told to fail for one allocation size.
#ifndef TREVO_TESTS_SUPPORT_FAILING_NEW_H
#define TREVO_TESTS_SUPPORT_FAILING_NEW_H

#include <cstddef>

namespace trevo::testing {

// Whether the override is in force (not under a sanitizer that owns the allocator).
bool FailingNewAvailable();

// Non-throwing allocations of exactly `size` bytes fail until this is called with 0.
void FailNothrowNewOfSize(std::size_t size);

} // namespace trevo::testing

#endif
