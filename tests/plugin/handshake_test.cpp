// The Initialise handshake as a recording host sees it.
#include <gtest/gtest.h>

#include "host/driver_adapter.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

// Gives a pointer the integer form in which the recorder keeps arguments, so that both can be
// compared directly.
std::intptr_t Bits(const void* pointer) {
    return reinterpret_cast<std::intptr_t>(pointer);
}

// Making the session already runs Initialise, so the recorder holds the whole handshake here. The
// order matters as much as the calls: ask the services for an adapter, give them the link, and
// only then pass the argument to the adapter.
TEST(Handshake, InitialiseObtainsAnAdapterHandsOutTheLinkAndPassesTheArgumentOn) {
    host::CallRecorder   recorder;
    int                  token = 0;
    host::MachineSession session(MachineLibrary(), {&recorder, &token, false, false});
    ASSERT_TRUE(session.Valid());

    const auto& calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "services.16");
    EXPECT_EQ(calls[0].arguments, (std::vector<std::intptr_t>{-1, -1}));
    EXPECT_EQ(calls[1].what, "services.29");
    EXPECT_EQ(calls[1].arguments,
              (std::vector<std::intptr_t>{Bits(&session.AsAdapterMachine()->adapterLink)}));
    EXPECT_EQ(calls[2].what, "adapter.8");
    EXPECT_EQ(calls[2].arguments, (std::vector<std::intptr_t>{Bits(&token)}));

    // The three objects must agree on one another: the machine and its link both point at the
    // adapter that the services made last, and that adapter points back at the machine.
    HostAdapter* adapter = session.Services().LastAdapter();
    EXPECT_EQ(calls[2].object, adapter);
    EXPECT_EQ(session.AsAdapterMachine()->hostAdapter, adapter);
    EXPECT_EQ(adapter->machine, session.AsAdapterMachine());
    EXPECT_EQ(session.Services().Link(), session.AsAdapterMachine()->GetAdapterLink());
    EXPECT_EQ(session.AsAdapterMachine()->GetAdapterLink()->adapter, adapter);
}

// The link is part of the machine, so its address stays the same between calls and is valid only
// as long as the machine lives. The bounds check where the link starts, not where it ends.
TEST(Handshake, TheLinkIsOneAddressInsideTheMachine) {
    host::MachineSession session(MachineLibrary());
    AdapterLink*         link    = session.AsAdapterMachine()->GetAdapterLink();
    const auto*          begin   = reinterpret_cast<const char*>(session.Machine());
    const auto*          address = reinterpret_cast<const char*>(link);
    EXPECT_EQ(link, session.AsAdapterMachine()->GetAdapterLink());
    EXPECT_GE(address, begin);
    EXPECT_LT(address, begin + sizeof(plugin::CompressorMachine));
}

TEST(Handshake, ASecondInitialiseReleasesTheFirstAdapterAndKeepsTheSecond) {
    host::CallRecorder   recorder;
    host::MachineSession session(MachineLibrary(), {&recorder, nullptr, false, false});
    HostAdapter*         first = session.Services().LastAdapter();
    recorder.Clear();

    session.Machine()->Initialise(nullptr);
    HostAdapter* second = session.Services().LastAdapter();
    // Comparing addresses works because the second adapter is made while the first still exists;
    // memory freed earlier could be handed out again at the same address.
    ASSERT_NE(second, first);
    EXPECT_EQ(recorder.Count("adapter.~"), 1);
    EXPECT_EQ(session.AsAdapterMachine()->hostAdapter, second);
    EXPECT_EQ(session.AsAdapterMachine()->GetAdapterLink()->adapter, second);

    // Counting afresh shows one release for each of the two adapters: the first during the second
    // Initialise, the second when the machine is destroyed.
    recorder.Clear();
    session.Destroy();
    EXPECT_EQ(recorder.Count("adapter.~"), 1);
}

// A host may keep one adapter per machine and hand the same one out again.
TEST(Handshake, ASecondInitialiseThatGetsTheSameAdapterBackKeepsIt) {
    host::CallRecorder   recorder;
    host::MachineSession session(MachineLibrary(), {&recorder, nullptr, false, false});
    // Switched on after the session's own handshake, so the adapter made there is the one handed
    // out again.
    session.Services().ReuseAdapters(true);
    HostAdapter* first = session.Services().LastAdapter();
    recorder.Clear();

    int token = 0;
    session.Machine()->Initialise(&token);
    ASSERT_EQ(session.Services().LastAdapter(), first);
    // Releasing the old adapter without first comparing it with the new one would destroy the very
    // object the machine is about to keep.
    EXPECT_EQ(recorder.Count("adapter.~"), 0);
    EXPECT_EQ(recorder.Count("adapter.8"), 1);
    EXPECT_EQ(session.AsAdapterMachine()->hostAdapter, first);
    EXPECT_EQ(session.AsAdapterMachine()->GetAdapterLink()->adapter, first);
    EXPECT_EQ(first->machine, session.AsAdapterMachine());
    EXPECT_EQ(session.AsAdapterMachine()->GetAdapterLink()->Operation3(nullptr, nullptr),
              host::kAdapterAnswerBase + 1);

    // The kept adapter still delivers audio: a loud block is pulled down by the start envelope.
    session.Set(8, 0);
    // Parameter 9 is Bypass and parameter 8, set above, is Gain, counted in the order of the
    // descriptor list.
    session.Set(9, 1);
    session.Update();
    session.Start();
    float samples[4] = {16384.0f, -16384.0f, 16384.0f, -16384.0f};
    EXPECT_TRUE(session.Machine()->Operation3(samples, 2, host::kProcessWorkMode));
    // Checks a positive sample, for which a lower level means a smaller number; a negative one
    // would rise towards zero instead.
    EXPECT_LT(samples[0], 16384.0f);

    recorder.Clear();
    session.Destroy();
    EXPECT_EQ(recorder.Count("adapter.~"), 1);
}

// The third session option withholds the adapter, so services.16 yields nothing and the link is
// never handed out. Audio calls then answer false, the link answers 0 instead of a number from
// 1000 up, and the block keeps its first sample.
TEST(Handshake, AMachineWithoutAnAdapterStaysUnlinkedAndAnswersDefaults) {
    host::CallRecorder   recorder;
    host::MachineSession session(MachineLibrary(), {&recorder, nullptr, true, false});
    EXPECT_EQ(session.AsAdapterMachine()->hostAdapter, nullptr);
    EXPECT_EQ(recorder.Count("services.29"), 0);

    float samples[4] = {1, 2, 3, 4};
    EXPECT_FALSE(session.Machine()->Operation3(samples, 2, 3));
    EXPECT_FALSE(session.Machine()->Operation4(samples, nullptr, 2, 3));
    session.Machine()->Operation6(nullptr);
    AdapterLink* link = session.AsAdapterMachine()->GetAdapterLink();
    EXPECT_EQ(link->Operation3(nullptr, nullptr), 0);
    EXPECT_EQ(link->Operation6(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(samples[0], 1.0f);
}

} // namespace
} // namespace trevo::testing
