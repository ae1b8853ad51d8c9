// A hostile host: the input bytes become a sequence of actions on up to three machines of one
// process (raw parameter blocks, updates, texts, blocks of any length, work mode and content,
// starts, second handshakes, creation and destruction). Besides the sanitizers, the properties
// that a host relies on are checked after every action.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/machine_session.h"
#include "plugin/compressor_machine.h"
#include "tests/fuzz/fuzz_checks.h"

namespace trevo::fuzz {
namespace {

using plugin::CompressorMachine;

constexpr int          kMachineSlots    = 3;
constexpr int          kMaxActions      = 64;
constexpr std::int32_t kLongestBlock    = 4096; // frames; a host sends at most 256
constexpr std::int32_t kHostBlockLimit  = 256;
constexpr std::uint8_t kNoByte          = 255;
constexpr int          kEntriesPerSlice = 128 * 128;
constexpr int          kPassthrough     = 4; // and every filter type above
constexpr std::int32_t kBypassEnvelope  = 0;
constexpr std::int32_t kBypassOn        = 2; // and every value above
constexpr std::size_t  kTextArea        = 16;
constexpr std::int32_t kIntMin          = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax          = std::numeric_limits<std::int32_t>::max();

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
    const auto* begin = reinterpret_cast<const unsigned char*>(&Fields(session));
    return std::vector<unsigned char>(begin, begin + sizeof(CompressorMachine));
}

std::size_t OffsetOf(const CompressorMachine& machine, const void* field) {
    return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(field) -
                                    reinterpret_cast<const unsigned char*>(&machine));
}

struct Machine {
    std::unique_ptr<host::MachineSession> session;
    bool                                  linked = false; // the host gave it an adapter
    // What the parameter blocks applied so far select; markers keep the value before.
    std::int32_t filterType = 0;
    std::int32_t bypassMode = 0;
};

class HostileHost {
public:
    explicit HostileHost(FuzzedDataProvider& input) : input_(input) {}

    void Run() {
        for (int action = 0; action < kMaxActions && input_.remaining_bytes() > 0; ++action) {
            Machine&  machine = machines_[input_.ConsumeIntegralInRange<int>(0, kMachineSlots - 1)];
            const int choice  = input_.ConsumeIntegralInRange<int>(0, 11);
            if (!machine.session || choice == 0) {
                Create(machine);
                continue;
            }
            switch (choice) {
            case 1:
                machine.session.reset();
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
            default:
                Reinitialise(machine);
                break;
            }
        }
    }

private:
    void Create(Machine& machine) {
        machine.session.reset();
        host::SessionOptions options;
        options.withholdAdapter = input_.ConsumeIntegralInRange<int>(0, 15) == 0;
        options.start           = input_.ConsumeBool();
        options.initialiseArgument =
            reinterpret_cast<void*>(input_.ConsumeIntegral<std::uintptr_t>());
        machine.session = std::make_unique<host::MachineSession>(MachineLibrary(), options);
        Require(machine.session->Valid(), "CreateMachine gives a machine");
        machine.linked = !options.withholdAdapter;

        const CompressorMachine& fields = Fields(*machine.session);
        Require(fields.filterType == 0, "a new machine filters with the low-pass type");
        Require(fields.activeSlice == &fields.coefficientTable->entries[0],
                "a new machine's slice is the low-pass slice");
        Require(fields.leftZ1 == 0.0f && fields.leftZ2 == 0.0f && fields.rightZ1 == 0.0f &&
                    fields.rightZ2 == 0.0f,
                "a new machine's filter states are zero");
        Require(machine.session->Machine()->parameterBlock == &fields.parameters,
                "parameterBlock points at the machine's own block");
        for (const Machine& other : machines_) {
            if (other.session && &other != &machine) {
                Require(Fields(*other.session).coefficientTable == fields.coefficientTable,
                        "every machine shares one coefficient table");
            }
        }
        machine.filterType = 0;
        // Before the first update "Bypass" is the implementation's choice; follow what it chose.
        machine.bypassMode = fields.bypassMode;
    }

    void WriteRawBlock(Machine& machine) {
        std::vector<std::uint8_t> bytes = input_.ConsumeBytes<std::uint8_t>(sizeof(ParameterBlock));
        bytes.resize(sizeof(ParameterBlock), kNoByte);
        std::memcpy(machine.session->Machine()->parameterBlock, bytes.data(), bytes.size());
    }

    // Field by field: a marker, a value within the descriptor's range, or any raw value.
    void WriteFieldBlock(Machine& machine) {
        const MachineDescription& description = machine.session->Description();
        auto* block = reinterpret_cast<unsigned char*>(machine.session->Machine()->parameterBlock);
        std::size_t offset = 0;
        for (std::int32_t i = 0; i < description.parameterCount; ++i) {
            const ParameterDescriptor& descriptor = *description.parameterList[i];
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
                raw = input_.ConsumeIntegral<std::uint16_t>();
                break;
            }
            if (descriptor.kind == WordValue) {
                const auto word = static_cast<std::uint16_t>(raw);
                std::memcpy(block + offset, &word, sizeof word);
                offset += sizeof word;
            } else {
                block[offset] = static_cast<unsigned char>(raw);
                offset += 1;
            }
        }
    }

    void Update(Machine& machine) {
        const CompressorMachine&   fields         = Fields(*machine.session);
        const ParameterBlock       block          = *machine.session->Machine()->parameterBlock;
        const double               envelopeBefore = fields.envelope;
        const std::array<float, 4> statesBefore   = {fields.leftZ1, fields.leftZ2, fields.rightZ1,
                                                     fields.rightZ2};

        machine.session->Machine()->UpdateParameters();

        bool typeChanged = false;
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
            Require(SameBits(statesAfter.data(), statesBefore.data(), sizeof statesAfter),
                    "an update without a new filter type keeps the filter states");
        }
        Require(SameBits(&fields.envelope, &envelopeBefore, sizeof envelopeBefore),
                "a parameter update leaves the envelope alone");
    }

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
            const double period    = 2.0 + input_.ConsumeIntegralInRange<int>(0, 2000);
            for (std::size_t i = 0; i < count; ++i) {
                samples[i] =
                    amplitude * static_cast<float>(std::sin(6.283185307179586 * i / period));
            }
            const int sprinkles = count == 0 ? 0 : input_.ConsumeIntegralInRange<int>(0, 8);
            for (int k = 0; k < sprinkles; ++k) {
                samples[input_.ConsumeIntegralInRange<std::size_t>(0, count - 1)] = AnySample();
            }
            break;
        }
        default: { // a constant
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
        std::size_t k = 0;
        for (const Machine& other : machines_) {
            if (other.session && &other != &machine) {
                Require(ObjectBytes(*other.session) == before[k++],
                        "a call on one machine changes no other machine");
            }
        }
    }

    void Process(Machine& machine, bool stereo) {
        const std::int32_t frames   = FrameCount();
        const std::int32_t workMode = WorkMode();
        const std::size_t  channels = stereo ? 2 : 1;
        const std::size_t  count    = frames > 0 ? static_cast<std::size_t>(frames) * channels : 0;
        buffer_.Reset(count);
        FillSamples(buffer_.Data(), count);
        buffer_.Seal();
        const std::vector<float> input(buffer_.Data(), buffer_.Data() + count);

        const CompressorMachine& fields       = Fields(*machine.session);
        const auto               ownBefore    = ObjectBytes(*machine.session);
        const auto               othersBefore = OthersBytes(machine);

        MachineBase* base   = machine.session->Machine();
        const bool   result = stereo ? base->Operation3(buffer_.Data(), frames, workMode)
                                     : base->Operation4(buffer_.Data(), nullptr, frames, workMode);

        Require(buffer_.GuardsIntact(), "a block is written only inside the host's buffer");
        RequireOthersUnchanged(machine, othersBefore);
        const bool unchanged = SameBits(buffer_.Data(), input.data(), count * sizeof(float));
        if (!machine.linked) {
            Require(!result && unchanged, "an unlinked machine answers false and leaves the block");
            return;
        }

        const bool decayOnly = workMode == 0 || workMode == 1 || workMode == 2;
        // Whatever the frame count: a host may rely on the answer to tell the work modes apart.
        Require(result == (workMode != 0 && workMode != 2),
                "work modes 0 and 2 answer false, every other work mode true");
        if (decayOnly) {
            Require(unchanged, "work modes 0, 1 and 2 leave the samples bit for bit");
            const std::size_t scratchAt = OffsetOf(fields, &fields.scratch);
            const std::size_t statesAt  = OffsetOf(fields, &fields.leftZ1);
            Require(SameBits(ownBefore.data() + scratchAt, &fields.scratch, sizeof fields.scratch),
                    "work modes 0, 1 and 2 leave the scratch buffer alone");
            Require(SameBits(ownBefore.data() + statesAt, &fields.leftZ1, 4 * sizeof(float)),
                    "work modes 0, 1 and 2 leave the filter states alone");
        } else if (machine.bypassMode >= kBypassOn) {
            Require(unchanged, "\"Bypass\" On leaves the samples bit for bit");
        } else if (machine.bypassMode == kBypassEnvelope && machine.filterType >= kPassthrough) {
            Require(unchanged, "\"Envelope\" with \"Passthrough\" returns the input bit for bit");
        }
        if (frames <= 0) {
            Require(ObjectBytes(*machine.session) == ownBefore,
                    "a block of 0 frames or a negative count changes nothing");
        }
    }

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
        if (text == nullptr) {
            return;
        }
        Require(strnlen(text, kTextArea) < kTextArea, "a text holds at most 15 characters");
        const std::string copy(text);

        // The answer depends only on the two arguments, not on which machine answers.
        for (const Machine& other : machines_) {
            if (other.session) {
                const char* again = other.session->FormatValue(index, value);
                Require(again != nullptr && copy == again, "the same value gives the same text");
            }
        }
    }

    void Start(Machine& machine) {
        auto                     expected = ObjectBytes(*machine.session);
        const CompressorMachine& fields   = Fields(*machine.session);
        const double             one      = 1.0;
        std::memcpy(expected.data() + OffsetOf(fields, &fields.envelope), &one, sizeof one);
        machine.session->AsAdapterMachine()->AdapterStart(
            reinterpret_cast<void*>(input_.ConsumeIntegral<std::uintptr_t>()));
        Require(ObjectBytes(*machine.session) == expected,
                "AdapterStart sets the envelope to 1.0 and nothing else");
    }

    // A second handshake: the machine keeps only the new adapter.
    void Reinitialise(Machine& machine) {
        AdapterMachine* adapter = machine.session->AsAdapterMachine();
        adapter->Initialise(reinterpret_cast<void*>(input_.ConsumeIntegral<std::uintptr_t>()));
        if (machine.linked) {
            Require(adapter->hostAdapter != nullptr &&
                        adapter->hostAdapter == machine.session->Services().LastAdapter() &&
                        adapter->hostAdapter->machine == adapter &&
                        adapter->adapterLink.adapter == adapter->hostAdapter &&
                        machine.session->Services().Link() == &adapter->adapterLink,
                    "a second Initialise links the machine to the new adapter");
        }
    }

    FuzzedDataProvider&                input_;
    std::array<Machine, kMachineSlots> machines_;
    GuardedBuffer                      buffer_;
};

} // namespace
} // namespace trevo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    trevo::fuzz::HostileHost(input).Run();
    return 0;
}
