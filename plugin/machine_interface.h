// The binary contract between the "nv trevo" machine library and a host application.
//
// This is the only header a host includes. The host loads "nv trevo.so", looks up the two
// entry points below, and reaches everything else through the operation tables of the
// objects they hand out. Operations are C++ virtual functions; an operation's number is its
// position in its class's declaration, from 0, with a derived class appending to its base.
//
// Tags on each operation: its number, who calls it ([host] or [machine]), the thread it is
// called on, whether it is real-time safe, and the default answer of the class that declares it.
//
// Threads: the library starts no thread, and only the first CreateMachine takes a lock. "control"
// marks an operation for the host's control (non-real-time) thread, "audio" one that may run on the
// host's audio thread, "any" one for any thread. Whatever the thread, calls on one machine must
// not overlap; different machines may run on different threads at once.
// "RT-safe": no allocation, no freeing, no lock, no system call, time bounded by the block.
// "not RT": may allocate or free memory. Operations that only answer their default are RT-safe
// and may be called on any thread.
#ifndef TREVO_MACHINE_INTERFACE_H
#define TREVO_MACHINE_INTERFACE_H

#include <cstddef>
#include <cstdint>

struct MachineDescription;
class MachineBase;
class AdapterMachine;
class AdapterLink;
class HostServices;
class HostAdapter;

// ---------------------------------------------------------------------------------------------
// Entry points, exported under their plain names.

extern "C" {
// The constant description of the machine; the same address on every call, before, during
// or without any machine. Allocates nothing. [host, any, RT-safe]
const MachineDescription* GetInfo();

// A new machine, used by the host as a MachineBase and destroyed through its operation 0.
// Null when memory cannot be had; nothing is left behind then. [host, control, not RT: allocates
// the machine, and the first call in a process builds the shared coefficient table under a
// lock, so calls on several threads at once are safe]
MachineBase* CreateMachine();
}

// ---------------------------------------------------------------------------------------------
// Descriptions: constant records with static storage, never changed and never freed.

// How a parameter's value is held in the ParameterBlock.
enum ParameterKind : std::int32_t {
    ByteValue = 2, // one unsigned byte
    WordValue = 3, // one unsigned 16-bit integer, native byte order
};

struct ParameterDescriptor {
    std::int32_t kind; // a ParameterKind
    const char*  shortName;
    const char*  longName;
    std::int32_t minimum;      // smallest raw value
    std::int32_t maximum;      // largest raw value
    std::int32_t noValue;      // "no new value" marker: 255 for bytes, 0 for words
    std::int32_t flags;        // 2 on every parameter; the host's to interpret
    std::int32_t defaultValue; // raw default
};

struct MachineDescription {
    std::int32_t                      hostValue0; // 2
    std::int32_t                      hostValue1; // 15
    std::int32_t                      hostValue2; // 16
    std::int32_t                      hostValue3; // 0
    std::int32_t                      hostValue4; // 0
    std::int32_t                      parameterCount;
    std::int32_t                      hostValue6;    // 0
    const ParameterDescriptor* const* parameterList; // parameterCount entries, host order
    std::int32_t                      hostValue8;    // 0
    std::int32_t                      hostValue9;    // 0
    const char*                       fullName;      // "nv trevo"
    const char*                       shortName;     // "trevo"
    const char*                       author;
    std::int32_t                      hostValue13; // 0
    std::int32_t                      hostValue14; // 0
};

// ---------------------------------------------------------------------------------------------
// ParameterBlock: the ten raw values in host order, written by the host, read by
// UpdateParameters. A field holding its parameter's noValue was not given. The host writes it
// on the thread that then calls UpdateParameters, never while the machine runs a call.

struct ParameterBlock {
    std::uint8_t  filterType;   // 0 "F Type"
    std::uint8_t  filterCutoff; // 1 "F Cut"
    std::uint8_t  filterQ;      // 2 "F Q"
    std::uint8_t  threshold;    // 3 "Treshold"
    std::uint8_t  ratio;        // 4 "Ratio"
    std::uint8_t  knee;         // 5 "Knee"
    std::uint16_t attack;       // 6 "Attack", tenths of a ms
    std::uint16_t decay;        // 7 "Decay", tenths of a ms
    std::uint8_t  gain;         // 8 "Gain", dB
    std::uint8_t  bypass;       // 9 "Bypass"
};

static_assert(sizeof(ParameterBlock) == 12, "the host writes a 12-byte block");
static_assert(offsetof(ParameterBlock, attack) == 6, "Attack starts at byte 6");
static_assert(offsetof(ParameterBlock, decay) == 8, "Decay starts at byte 8");
static_assert(offsetof(ParameterBlock, gain) == 10, "Gain is byte 10");
static_assert(offsetof(ParameterBlock, bypass) == 11, "Bypass is byte 11");

constexpr std::uint8_t  kNoByteValue = 255; // noValue of every ByteValue parameter
constexpr std::uint16_t kNoWordValue = 0;   // noValue of every WordValue parameter

// ---------------------------------------------------------------------------------------------
// MachineBase: the face of every machine. Numbered operations pass their arguments on or
// ignore them; their argument types are pointer-sized or integer, never floating point.
// FormatValue's text lives in one process-wide 16-byte buffer shared by every machine: it stays
// valid only until the next FormatValue call of any machine, so a caller copies it at once, and
// two threads formatting at the same time overwrite each other's text.

class MachineBase {
public:
    virtual ~MachineBase(); // op 0 [host, control, not RT: frees] releases the machine
    virtual void         Initialise(void* argument); // op 1 [host, control, not RT] → nothing
    virtual void         UpdateParameters(); // op 2 [host, audio or control, RT-safe] → nothing
    virtual bool         Operation3(float* samples, std::int32_t frameCount,
                                    std::int32_t workMode); // op 3 [host, audio, RT-safe] → false
    virtual bool         Operation4(float* input, float* output, std::int32_t frameCount,
                                    std::int32_t workMode); // op 4 [host, audio, RT-safe] → false
    virtual void         Operation5();                      // op 5 → nothing
    virtual void         Operation6(void* argument); // op 6 [host, any, as the adapter] → nothing
    virtual void         Operation7();               // op 7 → nothing
    virtual void         Operation8(void* argument); // op 8 → nothing
    virtual void         Operation9(void* argument); // op 9 → nothing
    virtual void         Operation10(void* argument);                         // op 10 → nothing
    virtual bool         Operation11(void* argument);                         // op 11 → false
    virtual void         Operation12(void* first, void* second, void* third); // op 12 → nothing
    virtual void         Operation13(void* argument);                         // op 13 → nothing
    virtual const char*  FormatValue(std::int32_t parameterIndex,
                                     std::int32_t value); // op 14 [host, control, RT-safe] → null
    virtual std::int32_t Operation15();                   // op 15 → 0
    virtual bool         Operation16(void* first, void* second, void* third); // op 16 → false
    virtual void         Operation17();                                       // op 17 → nothing
    virtual std::int32_t Operation18(void* argument);                         // op 18 → -1

    ParameterBlock* parameterBlock = nullptr; // the machine's own block; set by the machine
    void*           hostData1      = nullptr; // the host's; the library never touches it
    void*           hostData2      = nullptr; // the host's
    void*           hostData3      = nullptr; // the host's
    HostServices*   hostServices   = nullptr; // written by the host before Initialise
};

// ---------------------------------------------------------------------------------------------
// AdapterLink: a small interface object inside the machine, handed to the host during
// Initialise. It has no destructor and dies with the machine. Operations 3, 4, 5, 6 and 8
// forward to the HostAdapter's operations 1, 2, 3, 5 and 4, reading `adapter` on each call.
// Every operation: [host, any thread but not overlapping a call on its machine]; the forwarders
// are as real-time safe as the adapter's operations they reach, the others are RT-safe.

class AdapterLink {
public:
    virtual std::int32_t  Operation0(void* argument);            // op 0 → 0
    virtual bool          Operation1(void* argument);            // op 1 → false
    virtual void          Operation2(void* first, void* second); // op 2 → nothing
    virtual std::intptr_t Operation3(void* first, void* second); // op 3 → adapter op 1
    virtual std::intptr_t Operation4(void* argument);            // op 4 → adapter op 2
    virtual std::intptr_t Operation5(void* first, void* second); // op 5 → adapter op 3
    virtual std::intptr_t Operation6(void* first, void* second, void* third); // op 6 → adapter op 5
    virtual void          Operation7(void* first, void* second, void* third); // op 7 → nothing
    virtual std::intptr_t Operation8(void* first, void* second); // op 8 → adapter op 4
    virtual bool          Operation9(void* first, void* second, void* third); // op 9 → false
    virtual void          Operation10(); // ops 10 to 41 → nothing
    virtual void          Operation11();
    virtual void          Operation12();
    virtual void          Operation13();
    virtual void          Operation14();
    virtual void          Operation15();
    virtual void          Operation16();
    virtual void          Operation17();
    virtual void          Operation18();
    virtual void          Operation19();
    virtual void          Operation20();
    virtual void          Operation21();
    virtual void          Operation22();
    virtual void          Operation23();
    virtual void          Operation24();
    virtual void          Operation25();
    virtual void          Operation26();
    virtual void          Operation27();
    virtual void          Operation28();
    virtual void          Operation29();
    virtual void          Operation30();
    virtual void          Operation31();
    virtual void          Operation32();
    virtual void          Operation33();
    virtual void          Operation34();
    virtual void          Operation35();
    virtual void          Operation36();
    virtual void          Operation37();
    virtual void          Operation38();
    virtual void          Operation39();
    virtual void          Operation40();
    virtual void          Operation41();

    HostAdapter* adapter = nullptr; // written by Initialise before the link is handed out
};

// ---------------------------------------------------------------------------------------------
// AdapterMachine: a machine tied to a HostAdapter obtained during Initialise. It owns the
// adapter, forwards operations 3, 4 and 6 to it and requires operations 19 to 24.

class AdapterMachine : public MachineBase {
public:
    ~AdapterMachine() override;               // op 0 [host, control, not RT]: destroys the adapter
    void Initialise(void* argument) override; // op 1 [host, control, not RT]: the handshake
    bool Operation3(float* samples, std::int32_t frameCount,
                    std::int32_t workMode) override; // op 3 [host, audio] → adapter op 6
    bool Operation4(float* input, float* output, std::int32_t frameCount,
                    std::int32_t workMode) override; // op 4 [host, audio] → adapter op 7
    void Operation6(void* argument) override;        // op 6 [host, any] → adapter op 9

    // Ops 19 to 24 are RT-safe; the audio ones run on the thread of the block that reaches them.
    virtual AdapterLink* GetAdapterLink()                     = 0; // op 19 [machine, host; any]
    virtual void         Operation20(void* argument)          = 0; // op 20 [host; any]
    virtual bool         ProcessMono(float* samples, std::int32_t frameCount,
                                     std::int32_t workMode)   = 0; // op 21 [host adapter; audio]
    virtual bool         ProcessStereo(float* samples, std::int32_t frameCount,
                                       std::int32_t workMode) = 0; // op 22 [host adapter; audio]
    virtual void         AdapterStart(void* argument)         = 0; // op 23 [host adapter; audio]
    virtual void         Operation24(void* argument)          = 0; // op 24 [host; any]

    HostAdapter* hostAdapter = nullptr; // owned from Initialise on
    AdapterLink  adapterLink;
};

// ---------------------------------------------------------------------------------------------
// The host's objects. The machine calls HostServices operations 16 and 29 and HostAdapter
// operations 0 to 9; the bodies here are neutral defaults for a host to override. The machine
// calls each on the thread of the machine operation that leads to it: HostServices 16 and 29
// and HostAdapter 0 and 8 on the control thread (they may allocate), HostAdapter 6 and 7 on
// the audio thread (they must be RT-safe), the rest on whichever thread the host chose.

class HostServices {
public:
    virtual ~HostServices() = default; // op 0
    virtual void Operation1() {}
    virtual void Operation2() {}
    virtual void Operation3() {}
    virtual void Operation4() {}
    virtual void Operation5() {}
    virtual void Operation6() {}
    virtual void Operation7() {}
    virtual void Operation8() {}
    virtual void Operation9() {}
    virtual void Operation10() {}
    virtual void Operation11() {}
    virtual void Operation12() {}
    virtual void Operation13() {}
    virtual void Operation14() {}
    virtual void Operation15() {}
    // op 16 [machine, Initialise] with -1, -1: a new adapter, which the machine then owns.
    virtual HostAdapter* Operation16(std::int32_t, std::int32_t) { return nullptr; }
    virtual void         Operation17() {}
    virtual void         Operation18() {}
    virtual void         Operation19() {}
    virtual void         Operation20() {}
    virtual void         Operation21() {}
    virtual void         Operation22() {}
    virtual void         Operation23() {}
    virtual void         Operation24() {}
    virtual void         Operation25() {}
    virtual void         Operation26() {}
    virtual void         Operation27() {}
    virtual void         Operation28() {}
    // op 29 [machine, Initialise]: the machine's link, valid while the machine lives.
    virtual void Operation29(AdapterLink*) {}
};

class HostAdapter {
public:
    virtual ~HostAdapter() = default; // op 0 [machine] at the machine's destruction
    virtual std::intptr_t Operation1(void*, void*) { return 0; }        // op 1 ← link op 3
    virtual std::intptr_t Operation2(void*) { return 0; }               // op 2 ← link op 4
    virtual std::intptr_t Operation3(void*, void*) { return 0; }        // op 3 ← link op 5
    virtual std::intptr_t Operation4(void*, void*) { return 0; }        // op 4 ← link op 8
    virtual std::intptr_t Operation5(void*, void*, void*) { return 0; } // op 5 ← link op 6
    // op 6 ← machine op 3: a stereo block; a host adapter runs it through ProcessStereo.
    virtual bool Operation6(float*, std::int32_t, std::int32_t) { return false; }
    // op 7 ← machine op 4: a mono input; a host adapter runs it through ProcessMono.
    virtual bool Operation7(float*, float*, std::int32_t, std::int32_t) { return false; }
    virtual void Operation8(void*) {} // op 8 ← Initialise's argument, unchanged
    virtual void Operation9(void*) {} // op 9 ← machine op 6

    AdapterMachine* machine = nullptr; // written by the machine during Initialise
};

#endif
