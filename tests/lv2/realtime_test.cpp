// The wrapper's run() allocates nothing, whatever the block size and with parameter changes
// between calls (the lookahead's length, the link and the mix too), on each plug-in. Its own
// executable: it counts allocations of the whole process, the wrapper and the machine library
// included.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/lv2/lv2_support.h"
#include "tests/support/counting_allocator.h"

namespace trevo::testing {
namespace {

TEST(WrapperRun, AllocatesNothingAtAnyBlockSizeOrParameterChange) {
    for (const PluginPorts* ports : {&StereoPorts(), &MonoPorts(), &SideChainPorts()}) {
        const int             channels   = ports->channels;
        const LV2_Descriptor* descriptor = WrapperDescriptor(ports->uri);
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
        descriptor->connect_port(handle, ports->output, outLeft.data());
        if (channels == 2) {
            descriptor->connect_port(handle, ports->output + 1, outRight.data());
        }
        // The key (another signal), the link, the lookahead and the mix, and the latency.
        const StereoSignal key       = TestSignal(8192, 4321);
        float              link      = kLinked;
        float              lookahead = 0.0f;
        float              mix       = 100.0f;
        float              latency   = -1.0f;
        if (ports->key != kNoPort) {
            descriptor->connect_port(handle, ports->key, const_cast<float*>(key.left.data()));
            descriptor->connect_port(handle, ports->key + 1, const_cast<float*>(key.right.data()));
        }
        if (ports->link != kNoPort) {
            descriptor->connect_port(handle, ports->link, &link);
        }
        descriptor->connect_port(handle, ports->lookahead, &lookahead);
        descriptor->connect_port(handle, ports->mix, &mix);
        descriptor->connect_port(handle, ports->latency, &latency);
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
            link                      = static_cast<float>(call % 3);
            lookahead                 = static_cast<float>(call % 4) * 6.5f;
            mix                       = 100.0f - static_cast<float>(call % 3) * 40.0f;
            descriptor->run(handle, frames);
            ++call;
        }
        EXPECT_EQ(running.Count(), 0) << ports->uri;
        // The last lookahead in frames; none while listening to the side chain.
        EXPECT_EQ(latency, controls[kModePort] == kListen ? 0.0f : std::round(lookahead * 48.0f));

        // The first run() after a re-activation starts the fresh machine: nothing allocated either.
        if (descriptor->deactivate != nullptr) {
            descriptor->deactivate(handle);
        }
        descriptor->activate(handle);
        AllocationCount restarting;
        descriptor->run(handle, 256);
        EXPECT_EQ(restarting.Count(), 0) << ports->uri;

        if (descriptor->deactivate != nullptr) {
            descriptor->deactivate(handle);
        }
        descriptor->cleanup(handle);
    }
}

} // namespace
} // namespace trevo::testing
