// The wrapper's run() allocates nothing, whatever the block size and with parameter changes
// between calls. Its own executable: it counts allocations of the whole process, the wrapper
// and the machine library included.
#include <gtest/gtest.h>

#include <vector>

#include "tests/lv2/lv2_support.h"
#include "tests/support/counting_allocator.h"

namespace trevo::testing {
namespace {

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
