// Every operation of the machine's and the link's tables answers as a host expects.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "host/driver_adapter.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {
namespace {

// One row of a table of calls. The std::function lets operations with different parameter lists
// sit in one array, and each answer is widened to std::intptr_t so that one comparison serves them
// all. The braces in the rows refuse a narrowing conversion at compile time, so no answer is cut
// short before it is compared.
struct AnswerCase {
    const char*                                operation;
    std::function<std::intptr_t(MachineBase&)> call;
    std::intptr_t                              expected;
};

// Makes a pointer that is only a recognisable number: Arg(31) shows up in the recorder as 31. It
// points at no object, so pass it only to operations that do not read through it.
void* Arg(std::intptr_t value) {
    return reinterpret_cast<void*>(value);
}

TEST(DefaultAnswers, MachineOperationsAnswerTheirDefaults) {
    host::MachineSession session(MachineLibrary());
    const AnswerCase     cases[] = {
            {"op 11", [](MachineBase& m) { return std::intptr_t{m.Operation11(Arg(7))}; }, 0},
            {"op 15", [](MachineBase& m) { return std::intptr_t{m.Operation15()}; }, 0},
            {"op 16",
             [](MachineBase& m) { return std::intptr_t{m.Operation16(Arg(1), Arg(2), Arg(3))}; }, 0},
            {"op 18", [](MachineBase& m) { return std::intptr_t{m.Operation18(Arg(7))}; }, -1},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // name tells which row failed.
    for (const AnswerCase& c : cases) {
        EXPECT_EQ(c.call(*session.Machine()), c.expected) << c.operation;
    }
}

// Compares the machine's state before and after a run of calls. One comparison covers the whole
// run, so a failure tells that some call changed a field but not which one.
TEST(DefaultAnswers, OperationsWithoutAnswerChangeNothingInTheMachine) {
    host::MachineSession session(MachineLibrary());
    session.Update();
    MachineBase& m        = *session.Machine();
    const auto&  fields   = Fields(&m);
    // The lambda holds a reference to the live fields, while make_tuple copies their values out.
    // That is why `before` keeps the old state; a tuple of references, as from std::tie, would
    // compare the fields with themselves and pass whatever happened. For activeSlice the address
    // is compared, not the coefficients behind it.
    const auto   snapshot = [&fields] {
        return std::make_tuple(fields.bypassMode, fields.activeSlice, fields.filterType,
                                 fields.leftZ1, fields.leftZ2, fields.rightZ1, fields.rightZ2,
                                 fields.cutoff, fields.resonance, fields.slope, fields.thresholdLevel,
                                 fields.attackCoefficient, fields.decayCoefficient, fields.envelope,
                                 fields.kneeWidth, fields.kneeA, fields.kneeB, fields.kneeC,
                                 fields.makeupGain);
    };
    const auto before = snapshot();
    m.Operation5();
    m.Operation7();
    m.Operation8(Arg(1));
    m.Operation9(Arg(1));
    m.Operation10(Arg(1));
    m.Operation12(Arg(1), Arg(2), Arg(3));
    m.Operation13(Arg(1));
    m.Operation17();
    session.AsAdapterMachine()->Operation20(Arg(1));
    session.AsAdapterMachine()->Operation24(Arg(1));
    EXPECT_EQ(before, snapshot());
}

TEST(DefaultAnswers, MachineOperations3And4And6ReachTheAdapter) {
    host::CallRecorder   recorder;
    host::MachineSession session(MachineLibrary(), {&recorder, nullptr, false, true});
    float                samples[2] = {0.0f, 0.0f};
    // Work mode 0 answers false and 1 answers true: the adapter's result comes back unchanged.
    EXPECT_FALSE(session.Machine()->Operation3(samples, 1, 0));
    EXPECT_TRUE(session.Machine()->Operation3(samples, 1, 1));
    // Mode 2 answers false just as mode 0 did above, so a mere test for a non-zero mode would not
    // pass here.
    EXPECT_FALSE(session.Machine()->Operation4(samples, nullptr, 1, 2));
    EXPECT_TRUE(session.Machine()->Operation4(samples, nullptr, 1, 1));
    // Drops what was recorded up to here, so that the count of one below belongs to Operation6
    // alone.
    recorder.Clear();
    // The address of a local is a value that nothing else in the test uses, which shows that the
    // pointer itself arrives.
    int token = 0;
    session.Machine()->Operation6(&token);
    // An ASSERT, because the lines below index the first call and would read past the end of an
    // empty list.
    ASSERT_EQ(recorder.Calls().size(), 1u);
    // The two tables number their operations differently: the machine's 6 lands on the adapter's
    // 9.
    EXPECT_EQ(recorder.Calls()[0].what, "adapter.9");
    EXPECT_EQ(recorder.Calls()[0].arguments[0], reinterpret_cast<std::intptr_t>(&token));
}

// One forwarding rule: the call on the link, the adapter operation it must reach and the arguments
// that must arrive there. `reached` has to be "adapter." followed by a single digit, because the
// expected answer is worked out from that digit.
struct ForwardCase {
    const char*                                operation;
    std::function<std::intptr_t(AdapterLink&)> call;
    const char*                                reached;
    std::vector<std::intptr_t>                 arguments;
};

// Each row passes numbers that differ from one another, so swapped or dropped arguments show up.
// The numbering is not a plain shift: link 6 reaches adapter 5, while link 8 reaches adapter 4.
TEST(DefaultAnswers, LinkForwardersReachTheirAdapterOperationsWithArgumentsInOrder) {
    host::CallRecorder   recorder;
    host::MachineSession session(MachineLibrary(), {&recorder, nullptr, false, true});
    AdapterLink&         link    = *session.Services().Link();
    const ForwardCase    cases[] = {
           {"link 3",
            [](AdapterLink& l) { return l.Operation3(Arg(31), Arg(32)); },
            "adapter.1",
            {31, 32}},
           {"link 4", [](AdapterLink& l) { return l.Operation4(Arg(41)); }, "adapter.2", {41}},
           {"link 5",
            [](AdapterLink& l) { return l.Operation5(Arg(51), Arg(52)); },
            "adapter.3",
            {51, 52}},
           {"link 6",
            [](AdapterLink& l) { return l.Operation6(Arg(61), Arg(62), Arg(63)); },
            "adapter.5",
            {61, 62, 63}},
           {"link 8",
            [](AdapterLink& l) { return l.Operation8(Arg(81), Arg(82)); },
            "adapter.4",
            {81, 82}},
    };
    for (const ForwardCase& c : cases) {
        // Cleared for each row, so that call 0 is the one this row made and not a leftover of the
        // session's set-up or of the row before.
        recorder.Clear();
        const std::intptr_t answer = c.call(link);
        ASSERT_EQ(recorder.Calls().size(), 1u) << c.operation;
        EXPECT_EQ(recorder.Calls()[0].what, c.reached) << c.operation;
        EXPECT_EQ(recorder.Calls()[0].arguments, c.arguments) << c.operation;
        // The adapter answers 1000 + its own operation number; the link passes it on unchanged.
        EXPECT_EQ(answer, host::kAdapterAnswerBase + (c.reached[8] - '0')) << c.operation;
    }
}

TEST(DefaultAnswers, LinkOperationsWithoutForwardingAnswerDefaultsAndCallNothing) {
    host::CallRecorder   recorder;
    host::MachineSession session(MachineLibrary(), {&recorder, nullptr, false, true});
    AdapterLink&         link = *session.Services().Link();
    // The handshake has already left calls in the recorder; without this the check for an empty
    // list at the end would fail.
    recorder.Clear();
    EXPECT_EQ(link.Operation0(Arg(1)), 0);
    EXPECT_FALSE(link.Operation1(Arg(1)));
    link.Operation2(Arg(1), Arg(2));
    link.Operation7(Arg(1), Arg(2), Arg(3));
    EXPECT_FALSE(link.Operation9(Arg(1), Arg(2), Arg(3)));
    // Operations that take nothing and return nothing share one member pointer type and can be
    // looped over. Those with parameters or an answer are called one by one above.
    void (AdapterLink::*const quiet[])() = {
        &AdapterLink::Operation10, &AdapterLink::Operation11, &AdapterLink::Operation12,
        &AdapterLink::Operation13, &AdapterLink::Operation14, &AdapterLink::Operation15,
        &AdapterLink::Operation16, &AdapterLink::Operation17, &AdapterLink::Operation18,
        &AdapterLink::Operation19, &AdapterLink::Operation20, &AdapterLink::Operation21,
        &AdapterLink::Operation22, &AdapterLink::Operation23, &AdapterLink::Operation24,
        &AdapterLink::Operation25, &AdapterLink::Operation26, &AdapterLink::Operation27,
        &AdapterLink::Operation28, &AdapterLink::Operation29, &AdapterLink::Operation30,
        &AdapterLink::Operation31, &AdapterLink::Operation32, &AdapterLink::Operation33,
        &AdapterLink::Operation34, &AdapterLink::Operation35, &AdapterLink::Operation36,
        &AdapterLink::Operation37, &AdapterLink::Operation38, &AdapterLink::Operation39,
        &AdapterLink::Operation40, &AdapterLink::Operation41,
    };
    HostAdapter* adapter = link.adapter;
    for (auto operation : quiet) {
        (link.*operation)();
    }
    // Two things must hold after the whole run: the link still points at the same adapter, and
    // neither the services nor the adapter, which both report to this recorder, saw a call.
    EXPECT_EQ(link.adapter, adapter);
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST(DefaultAnswers, AdapterStartSetsTheEnvelopeToFullScaleWhateverTheArgument) {
    host::MachineSession       session(MachineLibrary());
    plugin::CompressorMachine& fields = Fields(session.Machine());
    for (std::intptr_t argument : {std::intptr_t{0}, std::intptr_t{1}, std::intptr_t{-1}}) {
        // Set back in each round; otherwise the 1.0 left by the round before would let a call that
        // does nothing pass. Both values are exact in binary, so EXPECT_EQ needs no tolerance.
        fields.envelope = 0.25;
        session.AsAdapterMachine()->AdapterStart(Arg(argument));
        EXPECT_EQ(fields.envelope, 1.0);
    }
}

} // namespace
} // namespace trevo::testing
