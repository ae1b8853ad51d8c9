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
    for (int channels : {2, 1}) {
        const LV2_Descriptor* descriptor =
            WrapperDescriptor(channels == 2 ? StereoUri() : MonoUri());
        ASSERT_NE(descriptor, nullptr);
        static const LV2_Feature* const kNoFeatures[] = {nullptr};
        LV2_Handle                      handle        = nullptr;
        {
            AllocationCount instantiation;
            handle = descriptor->instantiate(descriptor, 48000.0, (BundleDir() + "/").c_str(),
                                             kNoFeatures);
            ASSERT_NE(handle, nullptr);
            ASSERT_GT(instantiation.Count(), 0) << "the counting allocator is not in force";
        }
        const StereoSignal input = TestSignal(8192, 1234);
        std::vector<float> outLeft(input.Frames()), outRight(input.Frames());
        ControlValues      controls      = {1, 1000, 0.7f, -20, 4, 6, 10, 200, 0, kCompress};
        float              enabled       = 1.0f;
        float              gainReduction = 0.0f;
        for (std::uint32_t i = 0; i < kControlCount; ++i) {
            descriptor->connect_port(handle, i, &controls[i]);
        }
        descriptor->connect_port(handle, kEnabledPort, &enabled);
        descriptor->connect_port(handle, kGainReductionPort, &gainReduction);
        descriptor->connect_port(handle, kFirstAudioPort, const_cast<float*>(input.left.data()));
        if (channels == 2) {
            descriptor->connect_port(handle, kFirstAudioPort + 1,
                                     const_cast<float*>(input.right.data()));
        }
        descriptor->connect_port(handle, kFirstAudioPort + channels, outLeft.data());
        if (channels == 2) {
            descriptor->connect_port(handle, kFirstAudioPort + 3, outRight.data());
        }
        descriptor->activate(handle);

        AllocationCount running;
        std::uint32_t   call = 0;
        for (std::uint32_t frames : {1u, 100u, 256u, 4096u, 8192u, 0u, 255u, 257u}) {
            // Every control and the enable switch change at every call.
            controls[kThresholdPort]  = -30.0f + static_cast<float>(call % 7);
            controls[kFilterTypePort] = static_cast<float>(call % 5);
            controls[kModePort]       = static_cast<float>(call % 3);
            controls[kCutoffPort]     = 100.0f * static_cast<float>(call + 1);
            controls[kQPort]          = 0.3f * static_cast<float>(call + 1);
            controls[kAttackPort]     = 1.0f + static_cast<float>(call);
            controls[kDecayPort]      = 50.0f + static_cast<float>(call);
            controls[kKneePort]       = static_cast<float>(call);
            controls[kRatioPort]      = 2.0f + static_cast<float>(call);
            controls[kMakeupPort]     = static_cast<float>(call % 4);
            enabled                   = static_cast<float>(call % 2);
            descriptor->run(handle, frames);
            ++call;
        }
        EXPECT_EQ(running.Count(), 0) << channels << " channels";

        // The first run() after a re-activation starts the fresh machine: nothing allocated either.
        if (descriptor->deactivate != nullptr) {
            descriptor->deactivate(handle);
        }
        descriptor->activate(handle);
        AllocationCount restarting;
        descriptor->run(handle, 256);
        EXPECT_EQ(restarting.Count(), 0) << channels << " channels";

        if (descriptor->deactivate != nullptr) {
            descriptor->deactivate(handle);
        }
        descriptor->cleanup(handle);
    }
}

} // namespace
} // namespace trevo::testing
