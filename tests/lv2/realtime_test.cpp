// The wrapper's run() allocates nothing, whatever the block size and with parameter changes
// between calls. Its own executable: it replaces malloc for the whole process, the wrapper and
// the machine library included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "tests/lv2/lv2_support.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<int>  allocations{0};

void Count() {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1);
    }
}

} // namespace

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

namespace trevo::testing {
namespace {

class AllocationCount {
public:
    AllocationCount() {
        allocations = 0;
        counting    = true;
    }
    ~AllocationCount() { counting = false; }
    int Count() const { return allocations.load(); }
};

TEST(WrapperRun, AllocatesNothingAtAnyBlockSizeOrParameterChange) {
    const LV2_Descriptor* descriptor = WrapperDescriptor();
    ASSERT_NE(descriptor, nullptr);
    static const LV2_Feature* const kNoFeatures[] = {nullptr};
    LV2_Handle                      handle        = nullptr;
    {
        AllocationCount instantiation;
        handle =
            descriptor->instantiate(descriptor, 44100.0, (BundleDir() + "/").c_str(), kNoFeatures);
        ASSERT_NE(handle, nullptr);
        ASSERT_GT(instantiation.Count(), 0) << "the counting allocator is not in force";
    }
    const StereoSignal input = TestSignal(8192, 1234);
    std::vector<float> outLeft(input.Frames()), outRight(input.Frames());
    float              controls[10];
    float              gainReduction = 0.0f;
    for (std::uint32_t i = 0; i < 10; ++i) {
        controls[i] = static_cast<float>(kDefaultRawValues[i]);
        descriptor->connect_port(handle, i, &controls[i]);
    }
    descriptor->connect_port(handle, 10, &gainReduction);
    descriptor->connect_port(handle, 11, const_cast<float*>(input.left.data()));
    descriptor->connect_port(handle, 12, const_cast<float*>(input.right.data()));
    descriptor->connect_port(handle, 13, outLeft.data());
    descriptor->connect_port(handle, 14, outRight.data());
    descriptor->activate(handle);

    AllocationCount running;
    std::uint32_t   call = 0;
    for (std::uint32_t frames : {1u, 100u, 256u, 4096u, 8192u, 0u, 255u, 257u}) {
        controls[3] = static_cast<float>(60 + 10 * (call % 7)); // Treshold, every call
        controls[0] = static_cast<float>(call % 5);             // F Type, every call
        controls[9] = static_cast<float>(call % 3);             // Bypass, every call
        descriptor->run(handle, frames);
        ++call;
    }
    EXPECT_EQ(running.Count(), 0);

    if (descriptor->deactivate != nullptr) {
        descriptor->deactivate(handle);
    }
    descriptor->cleanup(handle);
}

} // namespace
} // namespace trevo::testing
