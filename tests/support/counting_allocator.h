// Counts the process's allocations, the loaded modules' included: an executable that links
// counting_allocator.cpp replaces malloc and its family for the whole process.
#ifndef TREVO_TESTS_SUPPORT_COUNTING_ALLOCATOR_H
#define TREVO_TESTS_SUPPORT_COUNTING_ALLOCATOR_H

namespace trevo::testing {

// Counts every allocation made while it lives.
class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&)            = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
    int              Count() const;
};

} // namespace trevo::testing

#endif
