// A hostile host: the input bytes become a sequence of actions on up to three machines of one
// process (raw parameter blocks, updates, texts, blocks of any length, work mode and content,
// two machines processing on two threads at once, starts, second handshakes with a new or the
// same adapter, the link's operations and op 6, creation and destruction). Besides the
// sanitizers, every call is checked against the independent reference of the test support
// (answers, samples and the machine's working fields, bit for bit; compressed samples within
// 1 ulp) and against the properties that a host relies on.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/driver_adapter.h"
#include "host/machine_session.h"
#include "plugin/compressor_machine.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/support/reference_coefficients.h"
#include "tests/support/reference_laws.h"

namespace trevo::fuzz {
namespace {

using plugin::CompressorMachine;

// Three slots let two machines run on two threads while a third stays idle for comparison.
constexpr int          kMachineSlots    = 3;
// Bounds the work of one input: bytes left over after 64 actions are not read.
constexpr int          kMaxActions      = 64;
constexpr std::int32_t kLongestBlock    = 4096; // frames; a host sends at most 256
constexpr std::int32_t kHostBlockLimit  = 256;
// The marker in a byte parameter that means "no new value"; an update then keeps what was in
// force.
constexpr std::uint8_t kNoByte          = 255;
// One slice has 128 cutoff by 128 Q entries, so the slice of filter type 2 starts at entry 2 *
// 16384 = 32768.
constexpr int          kEntriesPerSlice = 128 * 128;
constexpr int          kPassthrough     = 4; // and every filter type above
// Mode 0 returns the filtered signal instead of compressing it, and mode 1, the one between these
// two constants, compresses.
constexpr std::int32_t kBypassEnvelope  = 0;
constexpr std::int32_t kBypassOn        = 2; // and every value above
constexpr std::size_t  kTextArea        = 16;
constexpr std::int32_t kIntMin          = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax          = std::numeric_limits<std::int32_t>::max();

// Copies the bits instead of converting the number, so NaN payloads and subnormals can be written
// down exactly: 0x00400000 gives 2^-127, where a conversion would give 4194304.
float FromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Samples that break naive arithmetic: NaNs with and without payloads, infinities, subnormals,
// the largest floats, full scale and its neighbours, signed zeros.
const std::array<float, 24> kSpecialSamples = {
    0.0f,
    -0.0f,
    1.0f,
    -1.0f,
    0.5f,
    32767.0f,
    32768.0f,
    -32768.0f,
    65536.0f,
    1e30f,
    -1e30f,
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    std::numeric_limits<float>::min(),
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    FromBits(0x0040'0000u), // a subnormal
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(),
    -std::numeric_limits<float>::quiet_NaN(),
    FromBits(0x7f80'0001u), // signalling NaN
    FromBits(0x7fc0'beefu), // quiet NaN with a payload
    FromBits(0xffff'ffffu),
};

// The machine object's bytes, for "nothing changed" checks.
std::vector<unsigned char> ObjectBytes(const host::MachineSession& session) {
    // Takes the whole object, pointers and padding included, so a comparison of two snapshots
    // notices a write to any byte of it. What the pointers lead to, such as the coefficient table,
    // is not covered.
    const auto* begin = reinterpret_cast<const unsigned char*>(&Fields(session));
    return std::vector<unsigned char>(begin, begin + sizeof(CompressorMachine));
}

// Gives the place of a field inside a snapshot from ObjectBytes. The field must lie within this
// very machine, otherwise the difference means nothing.
std::size_t OffsetOf(const CompressorMachine& machine, const void* field) {
    return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(field) -
                                    reinterpret_cast<const unsigned char*>(&machine));
}

// "Finite input with finite states gives finite output" holds for samples up to this size
// (30 times full scale) and states up to the next: no filter, envelope or gain can reach the
// largest float from there.
constexpr float kFiniteSampleBound = 1e6f;
constexpr float kFiniteStateBound  = 1e12f;

constexpr std::int32_t kLastIndex = 127; // of "F Cut" and "F Q" in the table

// The independent reference of one machine, advanced call by call beside it: its working
// values, envelope and both channels' filter states.
class ReferenceMachine {
public:
    // Starts from the defaults that the machine itself describes, written in parameterList order,
    // which has to be the index order of RawValues. They go through the same Update as later
    // blocks, so construction needs no second set of formulas.
    explicit ReferenceMachine(const MachineDescription& description) {
        // Construction applies the default values, the filter selection aside.
        testing::RawValues defaults{};
        for (std::int32_t i = 0; i < description.parameterCount; ++i) {
            defaults[static_cast<std::size_t>(i)] = description.parameterList[i]->defaultValue;
        }
        // The marker keeps the selection at its initial value; Create separately requires a new
        // machine to have filter type 0.
        defaults[0] = testing::kNoByteRaw;
        Update(defaults);
        // The compressor calls back into the side chain here, which lets one Process call advance
        // the envelope and the filter states together.
        compressor.sideChainFilter = [this](const testing::ReferenceWorkingValues& values,
                                            float* frames, std::int32_t count) {
            sideChain.Filter(values, frames, count);
        };
    }
    // The callback above holds this object's address. A copy would go on filtering with the states
    // of the object it came from, so copying is deleted, which also rules out moving; the owner
    // keeps it behind a unique_ptr.
    ReferenceMachine(const ReferenceMachine&)            = delete;
    ReferenceMachine& operator=(const ReferenceMachine&) = delete;

    // Applies one block of raw values. When ReferenceUpdate answers true both channels' filters
    // restart from zero, which the fuzzing host expects exactly when a different filter type was
    // given.
    void Update(const testing::RawValues& raw) {
        if (testing::ReferenceUpdate(raw, compressor.values)) {
            sideChain.left  = {};
            sideChain.right = {};
        }
        // Beyond 127 the index stays at the table's last design.
        if (raw[1] != testing::kNoByteRaw) {
            // The marker has to be sorted out before the clamp: 255 cut to 127 would look like a
            // real choice of the last entry. A given 200 does become 127, and 64 stays 64.
            sideChain.cutoffRaw = std::min(raw[1], kLastIndex);
        }
        if (raw[2] != testing::kNoByteRaw) {
            sideChain.qRaw = std::min(raw[2], kLastIndex);
        }
    }

    testing::ReferenceCompressor compressor;
    testing::ReferenceSideChain  sideChain;
};

// Widens the block's fields to plain integers. The order is a contract: ReferenceMachine reads
// index 0 as the filter type, 1 as the cutoff and 2 as the Q, and its constructor fills the same
// indices from parameterList.
testing::RawValues RawValuesOf(const ParameterBlock& block) {
    return {block.filterType, block.filterCutoff, block.filterQ, block.threshold, block.ratio,
            block.knee,       block.attack,       block.decay,   block.gain,      block.bypass};
}

// One slot of the host. It is empty while session is null, and session and reference are created
// and dropped together. Members are destroyed in reverse order, so the recorder declared first
// goes last.
struct Machine {
    std::unique_ptr<host::CallRecorder>   recorder; // outlives the session, which reports to it
    std::unique_ptr<host::MachineSession> session;
    std::unique_ptr<ReferenceMachine>     reference;
    bool                                  linked = false; // the host gave it an adapter
    // What the parameter blocks applied so far select; markers keep the value before.
    std::int32_t filterType = 0;
    // Tracked from the blocks alone, apart from the reference, so that Update has a second opinion
    // on what should be in force. Create starts it from the machine's own choice.
    std::int32_t bypassMode = 0;
};

std::array<float, 4> StatesOf(const CompressorMachine& fields) {
    return {fields.leftZ1, fields.leftZ2, fields.rightZ1, fields.rightZ2};
}

// Runs for many fields after each action, so the message is put together only on a mismatch. The
// string may be a local because Violation prints it and does not return.
void RequireSame(bool same, const char* field, const char* after) {
    if (!same) {
        const std::string property =
            std::string("the machine's ") + field + " is the reference's after " + after;
        Violation(property.c_str());
    }
}

// The working fields that the reference computes, by name.
template <typename T> struct WorkingField {
    // Pairs a member of the machine with the reference's member of the same type, so bits are
    // compared without a conversion between float and double. A working field that is not listed
    // in the tables below, or compared by hand in RequireMatchesReference, goes unchecked.
    const char* name;
    T CompressorMachine::*machine;
    T testing::ReferenceWorkingValues::*reference;
};
using testing::ReferenceWorkingValues;
constexpr WorkingField<float> kFloatFields[] = {
    {"cutoff", &CompressorMachine::cutoff, &ReferenceWorkingValues::cutoff},
    {"resonance", &CompressorMachine::resonance, &ReferenceWorkingValues::resonance},
    {"makeupGain", &CompressorMachine::makeupGain, &ReferenceWorkingValues::makeupGain},
};
constexpr WorkingField<double> kDoubleFields[] = {
    {"slope", &CompressorMachine::slope, &ReferenceWorkingValues::slope},
    {"thresholdLevel", &CompressorMachine::thresholdLevel, &ReferenceWorkingValues::thresholdLevel},
    {"inverseThreshold", &CompressorMachine::inverseThreshold,
     &ReferenceWorkingValues::inverseThreshold},
    {"attackCoefficient", &CompressorMachine::attackCoefficient,
     &ReferenceWorkingValues::attackCoefficient},
    {"decayCoefficient", &CompressorMachine::decayCoefficient,
     &ReferenceWorkingValues::decayCoefficient},
    {"kneeWidth", &CompressorMachine::kneeWidth, &ReferenceWorkingValues::kneeWidth},
    {"kneeFloor", &CompressorMachine::kneeFloor, &ReferenceWorkingValues::kneeFloor},
    {"kneeA", &CompressorMachine::kneeA, &ReferenceWorkingValues::kneeA},
    {"kneeB", &CompressorMachine::kneeB, &ReferenceWorkingValues::kneeB},
    {"kneeC", &CompressorMachine::kneeC, &ReferenceWorkingValues::kneeC},
};

// Every working field, the envelope and the four filter states against the reference, bit
// for bit (values that are not numbers alike count as equal).
void RequireMatchesReference(const Machine& machine, const char* after) {
    const CompressorMachine&      f = Fields(*machine.session);
    const ReferenceMachine&       r = *machine.reference;
    const ReferenceWorkingValues& v = r.compressor.values;
    RequireSame(f.bypassMode == v.bypassMode, "bypassMode", after);
    RequireSame(f.filterType == v.filterType, "filterType", after);
    // The slice follows sliceType, not filterType: filterType is stored as given and can be 4 to
    // 254, which selects no slice of its own. With sliceType 1 the pointer must be at entry 16384.
    RequireSame(f.activeSlice == &f.coefficientTable->entries[v.sliceType * kEntriesPerSlice],
                "activeSlice", after);
    for (const auto& [name, machineField, referenceField] : kFloatFields) {
        RequireSame(SameBits(f.*machineField, v.*referenceField), name, after);
    }
    for (const auto& [name, machineField, referenceField] : kDoubleFields) {
        RequireSame(SameBits(f.*machineField, v.*referenceField), name, after);
    }
    // Envelope and states come out of arithmetic on arbitrary samples, where the sign and payload
    // of a resulting NaN are not fixed. Two NaNs therefore count as equal here, while the working
    // values above must agree in every bit.
    RequireSame(SameBitsOrBothNaN(f.envelope, r.compressor.envelope), "envelope", after);
    RequireSame(SameBitsOrBothNaN(f.leftZ1, r.sideChain.left.z1), "leftZ1", after);
    RequireSame(SameBitsOrBothNaN(f.leftZ2, r.sideChain.left.z2), "leftZ2", after);
    RequireSame(SameBitsOrBothNaN(f.rightZ1, r.sideChain.right.z1), "rightZ1", after);
    RequireSame(SameBitsOrBothNaN(f.rightZ2, r.sideChain.right.z2), "rightZ2", after);
}

// One block for one machine, prepared and checked on the fuzzing thread, run on any.
struct Block {
    Machine*                                machine  = nullptr;
    // Chooses both the operation that is called and the samples per frame: two for Operation3, one
    // for Operation4.
    bool                                    stereo   = true;
    std::int32_t                            frames   = 0;
    std::int32_t                            workMode = 0;
    // Frames times channels, or 0 when the frame count is zero or negative; 256 stereo frames make
    // 512.
    std::size_t                             count    = 0; // samples
    GuardedBuffer                           buffer;
    std::vector<float>                      input;
    std::vector<float>                      expected; // the reference's output
    // Filled in, like expected, for a linked machine only; CheckBlock returns before reading
    // either for an unlinked one.
    bool                                    expectedResult = false;
    // Whether envelope, states and input were all within bounds before the call. It has to be
    // settled then, since the call overwrites the states.
    bool                                    finitePremise  = false;
    std::vector<unsigned char>              ownBefore;
    // In slot order with empty slots left out, as RequireOthersUnchanged walks them.
    std::vector<std::vector<unsigned char>> othersBefore;
    // Written on the thread that runs the block and read only after that thread is joined.
    bool                                    result = false;
};

// Carries out the actions and checks them. What happens is drawn from input_ on the fuzzing thread
// alone, so the same bytes replay the same sequence. The order of the draws and the case numbers
// are thereby the meaning of a stored input: changing either turns it into a different sequence.
class HostileHost {
public:
    explicit HostileHost(FuzzedDataProvider& input) : input_(input) {}

    // Ends after kMaxActions or when the bytes run out. An action that runs dry halfway still
    // completes, because the provider then answers with the lowest value of the range asked for.
    void Run() {
        for (int action = 0; action < kMaxActions && input_.remaining_bytes() > 0; ++action) {
            Machine&  machine = machines_[input_.ConsumeIntegralInRange<int>(0, kMachineSlots - 1)];
            const int choice  = input_.ConsumeIntegralInRange<int>(0, 14);
            // An empty slot is filled whatever was chosen, so the cases below can use session and
            // reference without testing them. The choice is drawn either way.
            if (!machine.session || choice == 0) {
                Create(machine);
                continue;
            }
            switch (choice) {
            case 1:
                // The recorder stays in the slot: the session may report to it while being
                // destroyed, and the next Create uses it again.
                machine.session.reset();
                machine.reference.reset();
                break;
            case 2:
                WriteRawBlock(machine);
                break;
            case 3:
                WriteFieldBlock(machine);
                break;
            case 4:
            case 5:
                Update(machine);
                break;
            case 6:
            case 7:
                Process(machine, true);
                break;
            case 8:
                Process(machine, false);
                break;
            case 9:
                Format(machine);
                break;
            case 10:
                Start(machine);
                break;
            case 11:
                Reinitialise(machine);
                break;
            case 12:
                LinkOperation(machine);
                break;
            // Choices 13 and 14, so the two-thread action gets two of the fifteen numbers.
            default:
                ProcessOnTwoThreads(machine);
                break;
            }
            if (machine.recorder) {
                // Keeps calls from piling up from one action to the next. Create bypasses this
                // with its continue, so the actions that count calls also clear the recorder
                // themselves just before the call.
                machine.recorder->Clear();
            }
        }
    }

private:
    // Fills a slot, replacing the machine in it if there is one, and checks what holds before any
    // parameter is applied. The old session is destroyed before the recorder is cleared, so its
    // last calls are not mistaken for the new machine's.
    void Create(Machine& machine) {
        machine.session.reset();
        machine.reference.reset();
        if (!machine.recorder) {
            machine.recorder = std::make_unique<host::CallRecorder>();
        }
        machine.recorder->Clear();
        host::SessionOptions options;
        options.recorder        = machine.recorder.get();
        // One value in sixteen leaves the machine without an adapter, enough to reach the unlinked
        // rules without giving up the processing paths often.
        options.withholdAdapter = input_.ConsumeIntegralInRange<int>(0, 15) == 0;
        options.start           = input_.ConsumeBool();
        // Any bit pattern, not a real address: the machine may pass it along but cannot follow it
        // without the risk of a crash.
        options.initialiseArgument =
            reinterpret_cast<void*>(input_.ConsumeIntegral<std::uintptr_t>());
        machine.session = std::make_unique<host::MachineSession>(MachineLibrary(), options);
        Require(machine.session->Valid(), "CreateMachine gives a machine");
        machine.linked    = !options.withholdAdapter;
        // Built after the session because its defaults are read from that machine's description.
        machine.reference = std::make_unique<ReferenceMachine>(machine.session->Description());

        const CompressorMachine& fields = Fields(*machine.session);
        Require(fields.filterType == 0, "a new machine filters with the low-pass type");
        Require(fields.activeSlice == &fields.coefficientTable->entries[0],
                "a new machine's slice is the low-pass slice");
        Require(fields.leftZ1 == 0.0f && fields.leftZ2 == 0.0f && fields.rightZ1 == 0.0f &&
                    fields.rightZ2 == 0.0f,
                "a new machine's filter states are zero");
        Require(machine.session->Machine()->parameterBlock == &fields.parameters,
                "parameterBlock points at the machine's own block");
        // Sharing is checked by address. The new machine already sits in machines_, hence the test
        // that skips it.
        for (const Machine& other : machines_) {
            if (other.session && &other != &machine) {
                Require(Fields(*other.session).coefficientTable == fields.coefficientTable,
                        "every machine shares one coefficient table");
            }
        }
        machine.filterType = 0;
        // Before the first update "Bypass" is the implementation's choice; follow what it chose.
        machine.bypassMode = fields.bypassMode;
        RequireMatchesReference(machine, "construction");
    }

    // Only writes the block; nothing takes effect until an Update action. If the input has fewer
    // bytes than the block, the rest become 255, so the byte parameters that got no input say "no
    // new value".
    void WriteRawBlock(Machine& machine) {
        std::vector<std::uint8_t> bytes = input_.ConsumeBytes<std::uint8_t>(sizeof(ParameterBlock));
        bytes.resize(sizeof(ParameterBlock), kNoByte);
        std::memcpy(machine.session->Machine()->parameterBlock, bytes.data(), bytes.size());
    }

    // Field by field: a marker, a value within the descriptor's range, or any raw value.
    void WriteFieldBlock(Machine& machine) {
        // Walks the block by adding up field sizes in parameterList order, which requires the
        // fields to lie there in that order with no gaps: two bytes for a word, one for anything
        // else.
        const MachineDescription& description = machine.session->Description();
        auto* block = reinterpret_cast<unsigned char*>(machine.session->Machine()->parameterBlock);
        std::size_t offset = 0;
        for (std::int32_t i = 0; i < description.parameterCount; ++i) {
            const ParameterDescriptor& descriptor = *description.parameterList[i];
            // Stays the marker when the draw below is 0, so about one field in four keeps its
            // value in force.
            std::int32_t               raw        = descriptor.noValue;
            switch (input_.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                break;
            case 1:
            case 2:
                raw = input_.ConsumeIntegralInRange<std::int32_t>(descriptor.minimum,
                                                                  descriptor.maximum);
                break;
            default:
                // Sixteen random bits, also for a byte parameter, which keeps the low eight:
                // 0x0180 is stored as 0x80, or 128. This reaches values outside the descriptor's
                // range.
                raw = input_.ConsumeIntegral<std::uint16_t>();
                break;
            }
            if (descriptor.kind == WordValue) {
                const auto word = static_cast<std::uint16_t>(raw);
                // Copied bytewise because the running offset need not be a multiple of two.
                std::memcpy(block + offset, &word, sizeof word);
                offset += sizeof word;
            } else {
                block[offset] = static_cast<unsigned char>(raw);
                offset += 1;
            }
        }
    }

    // Checks one parameter update twice: first against the selections this host has tracked by
    // itself, then against the reference. fields shows the live machine, so the block, the
    // envelope and the states are copied before the call to have something to compare with.
    void Update(Machine& machine) {
        const CompressorMachine&   fields         = Fields(*machine.session);
        const ParameterBlock       block          = *machine.session->Machine()->parameterBlock;
        const double               envelopeBefore = fields.envelope;
        const std::array<float, 4> statesBefore   = {fields.leftZ1, fields.leftZ2, fields.rightZ1,
                                                     fields.rightZ2};

        machine.session->Machine()->UpdateParameters();

        bool typeChanged = false;
        // Giving the type already in force is not a change: with 2 in force, another 2 must leave
        // the filter states alone, while a 3 clears them.
        if (block.filterType != kNoByte && block.filterType != machine.filterType) {
            machine.filterType = block.filterType; // stored as given, 5 to 254 included
            typeChanged        = true;
        }
        if (block.bypass != kNoByte) {
            machine.bypassMode = block.bypass;
        }
        Require(SameBits(machine.session->Machine()->parameterBlock, &block, sizeof block),
                "UpdateParameters leaves the host's parameter block as it was");
        Require(fields.filterType == machine.filterType,
                "filterType follows the last given \"F Type\"");
        Require(fields.bypassMode == machine.bypassMode,
                "bypassMode follows the last given \"Bypass\"");
        // Types from 4 on have no slice of their own, so there the pointer is left to the
        // comparison with the reference below.
        if (machine.filterType < kPassthrough) {
            Require(fields.activeSlice ==
                        &fields.coefficientTable->entries[machine.filterType * kEntriesPerSlice],
                    "activeSlice is the slice of the filter type in force");
        }
        const std::array<float, 4> statesAfter = {fields.leftZ1, fields.leftZ2, fields.rightZ1,
                                                  fields.rightZ2};
        if (typeChanged) {
            Require(statesAfter == std::array<float, 4>{}, "a new filter type clears the states");
        } else {
            // Compared as bits, since a state that was NaN would not equal itself as a number.
            Require(SameBits(statesAfter.data(), statesBefore.data(), sizeof statesAfter),
                    "an update without a new filter type keeps the filter states");
        }
        Require(SameBits(&fields.envelope, &envelopeBefore, sizeof envelopeBefore),
                "a parameter update leaves the envelope alone");
        // Uses the copy taken before the call, so the reference sees just what the machine was
        // given.
        machine.reference->Update(RawValuesOf(block));
        RequireMatchesReference(machine, "UpdateParameters");
    }

    // Two draws in six give lengths a host really sends; the others give longer blocks, negative
    // counts down to the smallest integer, and edges such as 255, 256 and 257 around the host's
    // limit. Counts of zero or less come with an empty buffer.
    std::int32_t FrameCount() {
        switch (input_.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
        case 1:
            return input_.ConsumeIntegralInRange<std::int32_t>(0, kHostBlockLimit);
        case 2:
            return input_.ConsumeIntegralInRange<std::int32_t>(kHostBlockLimit + 1, kLongestBlock);
        case 3:
            return input_.ConsumeIntegralInRange<std::int32_t>(-kLongestBlock, -1);
        case 4:
            return input_.ConsumeIntegralInRange<std::int32_t>(kIntMin, -1);
        default: {
            constexpr std::int32_t kEdges[] = {0, 1, 255, 256, 257, 512, -1, -256, kIntMin};
            return kEdges[input_.ConsumeIntegralInRange<std::size_t>(0, std::size(kEdges) - 1)];
        }
        }
    }

    // Favours modes 0 to 3, where behaviour differs, over arbitrary integers. The edges expose a
    // mode cut to a byte: 256 would turn into 0 and answer false, where true is required.
    std::int32_t WorkMode() {
        switch (input_.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return input_.ConsumeIntegralInRange<std::int32_t>(0, 2);
        case 1:
            return 3;
        case 2:
            return input_.ConsumeIntegral<std::int32_t>();
        default: {
            constexpr std::int32_t kEdges[] = {-1, 4, 255, 256, kIntMin, kIntMax};
            return kEdges[input_.ConsumeIntegralInRange<std::size_t>(0, std::size(kEdges) - 1)];
        }
        }
    }

    float AnySample() {
        if (input_.ConsumeBool()) {
            return kSpecialSamples[input_.ConsumeIntegralInRange<std::size_t>(
                0, kSpecialSamples.size() - 1)];
        }
        return FromBits(input_.ConsumeIntegral<std::uint32_t>());
    }

    // Fills the block in one of four ways, and a count of 0 writes nothing. In the first two,
    // samples beyond the end of the input become 0.0f, from zero bits or from the first special
    // value.
    void FillSamples(float* samples, std::size_t count) {
        switch (input_.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: // any bit patterns
            for (std::size_t i = 0; i < count; ++i) {
                samples[i] = FromBits(input_.ConsumeIntegral<std::uint32_t>());
            }
            break;
        case 1: // special values only
            for (std::size_t i = 0; i < count; ++i) {
                samples[i] = kSpecialSamples[input_.ConsumeIntegralInRange<std::size_t>(
                    0, kSpecialSamples.size() - 1)];
            }
            break;
        case 2: { // a tone, so that the detector and the knee see real levels, with a few specials
            const float  amplitude = AnySample();
            // The period is 2 to 2002 samples, counted over the buffer and not per channel. The
            // amplitude may be any float: an infinite one makes the first sample infinity times
            // sin(0), which is NaN.
            const double period    = 2.0 + input_.ConsumeIntegralInRange<int>(0, 2000);
            for (std::size_t i = 0; i < count; ++i) {
                samples[i] =
                    amplitude * static_cast<float>(std::sin(6.283185307179586 * i / period));
            }
            // An empty block must skip this, because count - 1 would wrap round to the largest
            // size and the draw would give an index outside the buffer.
            const int sprinkles = count == 0 ? 0 : input_.ConsumeIntegralInRange<int>(0, 8);
            for (int k = 0; k < sprinkles; ++k) {
                samples[input_.ConsumeIntegralInRange<std::size_t>(0, count - 1)] = AnySample();
            }
            break;
        }
        default: { // a constant
            // One value fills the block whatever its length, so long steady signals cost hardly
            // any input.
            const float value = AnySample();
            for (std::size_t i = 0; i < count; ++i) {
                samples[i] = value;
            }
            break;
        }
        }
    }

    // Every other live machine's bytes, to show that one machine's call touches no other.
    std::vector<std::vector<unsigned char>> OthersBytes(const Machine& machine) const {
        std::vector<std::vector<unsigned char>> bytes;
        for (const Machine& other : machines_) {
            if (other.session && &other != &machine) {
                bytes.push_back(ObjectBytes(*other.session));
            }
        }
        return bytes;
    }

    void RequireOthersUnchanged(const Machine&                                 machine,
                                const std::vector<std::vector<unsigned char>>& before) const {
        // Counts live machines in the same order as OthersBytes, so before[k] belongs to the right
        // one only if no slot was filled or emptied between the two calls.
        std::size_t k = 0;
        for (const Machine& other : machines_) {
            if (other.session && &other != &machine) {
                Require(ObjectBytes(*other.session) == before[k++],
                        "a call on one machine changes no other machine");
            }
        }
    }

    // Draws the block's length, work mode and samples, and what the reference makes of them.
    void Prepare(Machine& machine, bool stereo, Block& block) {
        // Must be followed by one RunBlock and one CheckBlock, since the reference is advanced
        // here, ahead of the machine. A second Prepare for the same machine in between would leave
        // the two a block apart.
        block.machine              = &machine;
        block.stereo               = stereo;
        block.frames               = FrameCount();
        block.workMode             = WorkMode();
        const std::size_t channels = stereo ? 2 : 1;
        // The sign is tested before the cast, as a negative count would become a huge size. So 256
        // stereo frames give 512 samples and -256 gives none.
        block.count = block.frames > 0 ? static_cast<std::size_t>(block.frames) * channels : 0;
        block.buffer.Reset(block.count);
        FillSamples(block.buffer.Data(), block.count);
        // Sealing comes after filling because the guard pattern is chosen to differ from every
        // sample in the block.
        block.buffer.Seal();
        block.input.assign(block.buffer.Data(), block.buffer.Data() + block.count);
        block.ownBefore    = ObjectBytes(*machine.session);
        block.othersBefore = OthersBytes(machine);

        const CompressorMachine& fields = Fields(*machine.session);
        // The comparisons below are false for NaN, so a NaN state or sample drops the premise
        // without a test of its own.
        bool                     finite = std::isfinite(fields.envelope);
        for (const float state : StatesOf(fields)) {
            finite = finite && std::fabs(state) <= kFiniteStateBound;
        }
        for (const float sample : block.input) {
            finite = finite && std::fabs(sample) <= kFiniteSampleBound;
        }
        block.finitePremise = finite;

        // An unlinked machine must leave the block alone, so its reference is not advanced and
        // expected stays empty.
        if (machine.linked) {
            block.expected       = block.input;
            block.expectedResult = machine.reference->compressor.Process(
                static_cast<int>(channels), block.expected.data(), block.frames, block.workMode);
        }
    }

    // The only part that may run off the fuzzing thread. It draws nothing from input_ and touches
    // just its own block and machine, which lets two of these run side by side.
    static void RunBlock(Block& block) {
        MachineBase* base = block.machine->session->Machine();
        block.result =
            block.stereo
                ? base->Operation3(block.buffer.Data(), block.frames, block.workMode)
                : base->Operation4(block.buffer.Data(), nullptr, block.frames, block.workMode);
    }

    // `alone`: no other machine ran meanwhile, so none may have changed.
    void CheckBlock(Block& block, bool alone) {
        // Goes from the rules a host relies on to the comparison with the reference, with the
        // guard zones first. Expects the machine exactly as the call left it: ownBefore, input and
        // expected all date from just before that call.
        Machine&                 machine = *block.machine;
        const CompressorMachine& fields  = Fields(*machine.session);
        const float*             output  = block.buffer.Data();
        Require(block.buffer.GuardsIntact(), "a block is written only inside the host's buffer");
        if (alone) {
            RequireOthersUnchanged(machine, block.othersBefore);
        }
        // Decided once, bit for bit, for the several rules below that demand an untouched block.
        const bool unchanged = SameBits(output, block.input.data(), block.count * sizeof(float));
        if (!machine.linked) {
            Require(!block.result && unchanged,
                    "an unlinked machine answers false and leaves the block");
            return;
        }

        const std::int32_t workMode  = block.workMode;
        // Mode 1 belongs here because it leaves the samples alone, yet it answers true: the answer
        // and the effect on the samples are separate rules.
        const bool         decayOnly = workMode == 0 || workMode == 1 || workMode == 2;
        // Whatever the frame count: a host may rely on the answer to tell the work modes apart.
        Require(block.result == (workMode != 0 && workMode != 2),
                "work modes 0 and 2 answer false, every other work mode true");
        if (decayOnly) {
            Require(unchanged, "work modes 0, 1 and 2 leave the samples bit for bit");
            // The offsets find the same fields in the snapshot taken before the call, so the old
            // bytes can be held against the live ones.
            const std::size_t scratchAt = OffsetOf(fields, &fields.scratch);
            const std::size_t statesAt  = OffsetOf(fields, &fields.leftZ1);
            Require(SameBits(block.ownBefore.data() + scratchAt, &fields.scratch,
                             sizeof fields.scratch),
                    "work modes 0, 1 and 2 leave the scratch buffer alone");
            // Covers all four states in one comparison, which counts on leftZ1, leftZ2, rightZ1
            // and rightZ2 lying next to each other in that order.
            Require(SameBits(block.ownBefore.data() + statesAt, &fields.leftZ1, 4 * sizeof(float)),
                    "work modes 0, 1 and 2 leave the filter states alone");
        } else if (machine.bypassMode >= kBypassOn) {
            // Reached only by modes that process audio. \"Bypass\" has precedence over the filter
            // type, and the combinations not named here may change the samples.
            Require(unchanged, "\"Bypass\" On leaves the samples bit for bit");
        } else if (machine.bypassMode == kBypassEnvelope && machine.filterType >= kPassthrough) {
            Require(unchanged, "\"Envelope\" with \"Passthrough\" returns the input bit for bit");
        }
        // The whole object is compared, envelope included, so an empty block must not even let the
        // envelope decay. The answer required above still depends on the work mode alone.
        if (block.frames <= 0) {
            Require(ObjectBytes(*machine.session) == block.ownBefore,
                    "a block of 0 frames or a negative count changes nothing");
        }

        // What a host relies on whatever the reference says, so checked first: a mistake that
        // the reference shared would pass the comparison below but not these.
        if (block.finitePremise) {
            for (std::size_t n = 0; n < block.count; ++n) {
                Require(std::isfinite(output[n]),
                        "finite input with finite states gives finite output");
            }
        }
        // A channel whose states end a filtered block not finite starts the next one at rest.
        for (const float state : StatesOf(fields)) {
            Require(std::isfinite(state), "the four filter states are finite after every block");
        }

        // Against the reference: the answer, every sample, every working field. Compressed
        // samples may differ by 1 ulp (the gain kernel's vector logarithm and exponential).
        Require(block.result == block.expectedResult, "the answer is the reference's");
        // Only bypass mode 1 goes through the gain kernel and gets the tolerance. Any other path
        // must match exactly, NaNs aside.
        const bool compressing = !decayOnly && machine.reference->compressor.values.bypassMode == 1;
        for (std::size_t n = 0; n < block.count; ++n) {
            const bool same = compressing ? UlpDistance(output[n], block.expected[n]) <= 1
                                          : SameBitsOrBothNaN(output[n], block.expected[n]);
            Require(same, "every sample is the reference's (compressed ones within 1 ulp)");
        }
        // The 1 ulp allowed for samples does not extend to the state: an envelope off by one bit
        // fails here.
        RequireMatchesReference(machine, "a block");
    }

    void Process(Machine& machine, bool stereo) {
        Block block;
        Prepare(machine, stereo, block);
        RunBlock(block);
        CheckBlock(block, true);
    }

    // Two machines process at the same time, each on its own thread; each must give exactly
    // what it gives alone, and the third machine is left alone.
    void ProcessOnTwoThreads(Machine& machine) {
        // With no second live machine the action falls back to an ordinary block, stereo or mono
        // as drawn.
        std::vector<Machine*> others;
        for (Machine& other : machines_) {
            if (other.session && &other != &machine) {
                others.push_back(&other);
            }
        }
        if (others.empty()) {
            Process(machine, input_.ConsumeBool());
            return;
        }
        Machine& other = *others[input_.ConsumeIntegralInRange<std::size_t>(0, others.size() - 1)];
        Block    first;
        Block    second;
        // Both blocks are prepared before either thread starts. Prepare draws from input_ and
        // snapshots the other machines, which would race with a machine already at work.
        Prepare(machine, input_.ConsumeBool(), first);
        Prepare(other, input_.ConsumeBool(), second);
        // Needs its own snapshot: othersBefore also contains the partner machine, which is
        // expected to change. With three slots this holds one entry at most.
        std::vector<std::pair<const Machine*, std::vector<unsigned char>>> rest;
        for (const Machine& third : machines_) {
            if (third.session && &third != &machine && &third != &other) {
                rest.emplace_back(&third, ObjectBytes(*third.session));
            }
        }
        std::thread one([&first] { RunBlock(first); });
        std::thread two([&second] { RunBlock(second); });
        // Both joins come before any check, since the checks read results, buffers and machine
        // fields that the threads write. The lambdas also hold references to the two local blocks.
        one.join();
        two.join();
        CheckBlock(first, false);
        CheckBlock(second, false);
        for (const auto& [third, bytes] : rest) {
            Require(ObjectBytes(*third->session) == bytes,
                    "two machines at work on two threads change no third machine");
        }
    }

    // Asks for the text of a value, with the index within 0 to 9, just outside it, or arbitrary,
    // and the value likewise ordinary, arbitrary or at the integer limits.
    void Format(Machine& machine) {
        std::int32_t index = 0;
        switch (input_.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            index = input_.ConsumeIntegralInRange<std::int32_t>(0, 9);
            break;
        case 1:
            index = input_.ConsumeBool() ? -1 : 10;
            break;
        default:
            index = input_.ConsumeIntegral<std::int32_t>();
            break;
        }
        std::int32_t value = 0;
        switch (input_.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            value = input_.ConsumeIntegralInRange<std::int32_t>(-2, 15001);
            break;
        case 1:
            value = input_.ConsumeIntegral<std::int32_t>();
            break;
        default:
            value = input_.ConsumeBool() ? kIntMin : kIntMax;
            break;
        }

        const auto  before = ObjectBytes(*machine.session);
        const char* text   = machine.session->FormatValue(index, value);
        Require(ObjectBytes(*machine.session) == before,
                "FormatValue changes nothing in the machine");
        // No text is an accepted answer, and there is then nothing more to compare.
        if (text == nullptr) {
            return;
        }
        // The search stops after 16 bytes, so a text without a terminator is reported instead of
        // being read on past its area.
        Require(strnlen(text, kTextArea) < kTextArea, "a text holds at most 15 characters");
        // Copied before anyone is asked again: a later call may write its text to the same place,
        // and the comparison would then hold a buffer against itself.
        const std::string copy(text);

        // The answer depends only on the two arguments, not on which machine answers.
        for (const Machine& other : machines_) {
            if (other.session) {
                const char* again = other.session->FormatValue(index, value);
                Require(again != nullptr && copy == again, "the same value gives the same text");
            }
        }
    }

    // Patches 1.0 into a snapshot at the envelope's place and compares the whole object with it
    // afterwards. One comparison thus shows both that the envelope was set and that no other byte
    // moved.
    void Start(Machine& machine) {
        auto                     expected = ObjectBytes(*machine.session);
        const CompressorMachine& fields   = Fields(*machine.session);
        const double             one      = 1.0;
        std::memcpy(expected.data() + OffsetOf(fields, &fields.envelope), &one, sizeof one);
        machine.session->AsAdapterMachine()->AdapterStart(
            reinterpret_cast<void*>(input_.ConsumeIntegral<std::uintptr_t>()));
        Require(ObjectBytes(*machine.session) == expected,
                "AdapterStart sets the envelope to 1.0 and nothing else");
        // The reference is not told of a start through a call, so its envelope is set by hand;
        // otherwise the next block would compare unequal.
        machine.reference->compressor.envelope = 1.0;
        RequireMatchesReference(machine, "AdapterStart");
    }

    // A second handshake: the machine keeps only the new adapter, which may be the one it
    // holds (a host that reuses its adapter), and destroys the old one only when it differs.
    void Reinitialise(Machine& machine) {
        AdapterMachine*    adapter  = machine.session->AsAdapterMachine();
        HostAdapter* const previous = adapter->hostAdapter;
        const bool         reuse    = input_.ConsumeBool();
        // Has to be set before Initialise, which is when the adapter is handed out. Clearing the
        // recorder as well limits the count of destructor calls to this handshake.
        machine.session->Services().ReuseAdapters(reuse);
        machine.recorder->Clear();
        adapter->Initialise(reinterpret_cast<void*>(input_.ConsumeIntegral<std::uintptr_t>()));
        if (machine.linked) {
            // Follows the connection from each end: machine to adapter, adapter back to machine,
            // link to adapter, and the link that the host's services were given.
            Require(adapter->hostAdapter != nullptr &&
                        adapter->hostAdapter == machine.session->Services().LastAdapter() &&
                        adapter->hostAdapter->machine == adapter &&
                        adapter->adapterLink.adapter == adapter->hostAdapter &&
                        machine.session->Services().Link() == &adapter->adapterLink,
                    "a second Initialise links the machine to the new adapter");
            // Reuse can only hand back the same adapter if there was one before. Then, or with no
            // previous adapter, no destructor call may be recorded; otherwise exactly one.
            const bool same = reuse && previous != nullptr;
            Require(!same || adapter->hostAdapter == previous,
                    "a second Initialise keeps the adapter that the host handed back");
            Require(machine.recorder->Count("adapter.~") == (same || previous == nullptr ? 0 : 1),
                    "a second Initialise destroys the old adapter only when it gets another");
        }
        RequireMatchesReference(machine, "a second Initialise");
    }

    // What one forwarded link operation must do: reach adapter operation `adapterOperation`
    // once with the arguments unchanged and answer what it answers; unlinked, answer 0.
    void RequireForwarded(const Machine& machine, std::intptr_t answer, int adapterOperation,
                          const std::vector<std::intptr_t>& arguments) {
        // The link was already called when this runs, because the answer is an argument, so the
        // recorder holds that call's traces.
        const HostAdapter* adapter = machine.session->AsAdapterMachine()->hostAdapter;
        const auto&        calls   = machine.recorder->Calls();
        if (adapter == nullptr) {
            Require(answer == 0 && calls.empty(), "an unlinked link answers 0 and calls nothing");
            return;
        }
        // The expected answer depends on the operation's number, so a call sent to the wrong one
        // shows here as well as in the recorded name.
        Require(answer == host::kAdapterAnswerBase + adapterOperation,
                "a link operation answers what its adapter operation answers");
        Require(calls.size() == 1 &&
                    calls[0].what == "adapter." + std::to_string(adapterOperation) &&
                    calls[0].arguments == arguments && calls[0].object == adapter,
                "a link operation reaches its adapter operation once with its arguments");
    }

    // The link's operations, as the host calls them, and machine op 6.
    void LinkOperation(Machine& machine) {
        AdapterMachine* adapterMachine = machine.session->AsAdapterMachine();
        AdapterLink*    link           = adapterMachine->GetAdapterLink();
        Require(link == &adapterMachine->adapterLink, "the link is the machine's own");
        // All three are drawn even for operations that take fewer, which keeps the draws the same
        // for each choice. They are arbitrary bits in pointer form, to be passed on and not
        // followed.
        const std::intptr_t a      = input_.ConsumeIntegral<std::intptr_t>();
        const std::intptr_t b      = input_.ConsumeIntegral<std::intptr_t>();
        const std::intptr_t c      = input_.ConsumeIntegral<std::intptr_t>();
        void* const         first  = reinterpret_cast<void*>(a);
        void* const         second = reinterpret_cast<void*>(b);
        void* const         third  = reinterpret_cast<void*>(c);
        const auto          before = ObjectBytes(*machine.session);
        // Refers to the recorder's own list, so after the Clear below it shows what the chosen
        // operation records.
        const auto&         calls  = machine.recorder->Calls();
        machine.recorder->Clear();
        switch (input_.ConsumeIntegralInRange<int>(0, 11)) {
        case 0:
            Require(link->Operation0(first) == 0, "link op 0 answers 0");
            break;
        case 1:
            Require(!link->Operation1(first), "link op 1 answers false");
            break;
        case 2:
            link->Operation2(first, second);
            break;
        case 3:
            // The numbers on the two sides do not run in parallel: link operations 3, 4, 5, 6 and
            // 8 reach adapter operations 1, 2, 3, 5 and 4.
            RequireForwarded(machine, link->Operation3(first, second), 1, {a, b});
            break;
        case 4:
            RequireForwarded(machine, link->Operation4(first), 2, {a});
            break;
        case 5:
            RequireForwarded(machine, link->Operation5(first, second), 3, {a, b});
            break;
        case 6:
            RequireForwarded(machine, link->Operation6(first, second, third), 5, {a, b, c});
            break;
        case 7:
            link->Operation7(first, second, third);
            break;
        case 8:
            RequireForwarded(machine, link->Operation8(first, second), 4, {a, b});
            break;
        case 9:
            Require(!link->Operation9(first, second, third), "link op 9 answers false");
            break;
        case 10:
            // These return nothing to check; like operations 2 and 7, they are held only to the
            // rule below that the machine's bytes stay as they were.
            link->Operation10();
            link->Operation25();
            link->Operation41();
            break;
        default: {
            machine.session->Machine()->Operation6(first);
            const HostAdapter* adapter = adapterMachine->hostAdapter;
            // Operation6 gives no answer, so the recorder is the only evidence: no call without an
            // adapter, and otherwise one call with the argument on this machine's adapter.
            Require(adapter == nullptr ? calls.empty()
                                       : calls.size() == 1 && calls[0].what == "adapter.9" &&
                                             calls[0].arguments == std::vector<std::intptr_t>{a} &&
                                             calls[0].object == adapter,
                    "machine op 6 reaches adapter op 9 once with its argument");
            break;
        }
        }
        Require(ObjectBytes(*machine.session) == before,
                "the link's operations and machine op 6 change nothing in the machine");
        RequireMatchesReference(machine, "a link operation");
    }

    // Held by reference, so the provider has to outlive this host.
    FuzzedDataProvider&                input_;
    // Destroyed with the host at the end of an input, so no machine is carried over into the next
    // one.
    std::array<Machine, kMachineSlots> machines_;
};

} // namespace
} // namespace trevo::fuzz

// The host is a temporary, so its machines are gone before the provider and before the return. A
// broken property aborts inside Require; the 0 just tells libFuzzer that the input was handled.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    trevo::fuzz::HostileHost(input).Run();
    return 0;
}
