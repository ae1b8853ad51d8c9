/*
 * Logs the calls a machine makes to its adapter and passes audio blocks back into that machine.
 * Operations 1 to 5, 8 and 9 only record their arguments, the first five also returning distinct
 * numbers. Operations 6 and 7 go unrecorded and use `machine`, which must be set before audio
 * arrives.
 */
#include "host/driver_adapter.h"

namespace trevo::host {
namespace {
std::intptr_t Bits(const void* pointer) {
    return reinterpret_cast<std::intptr_t>(pointer);
}
} // namespace

// The recorder is borrowed and must outlive the adapter, as destruction is recorded too.
DriverAdapter::~DriverAdapter() {
    Record("adapter.~", {});
}

void DriverAdapter::Record(const char* what, std::initializer_list<std::intptr_t> arguments) {
    if (recorder_ != nullptr) {
        recorder_->Record(what, arguments, this);
    }
}

std::intptr_t DriverAdapter::Operation1(void* first, void* second) {
    Record("adapter.1", {Bits(first), Bits(second)});
    return kAdapterAnswerBase + 1;
}
std::intptr_t DriverAdapter::Operation2(void* argument) {
    Record("adapter.2", {Bits(argument)});
    return kAdapterAnswerBase + 2;
}
std::intptr_t DriverAdapter::Operation3(void* first, void* second) {
    Record("adapter.3", {Bits(first), Bits(second)});
    return kAdapterAnswerBase + 3;
}
std::intptr_t DriverAdapter::Operation4(void* first, void* second) {
    Record("adapter.4", {Bits(first), Bits(second)});
    return kAdapterAnswerBase + 4;
}
std::intptr_t DriverAdapter::Operation5(void* first, void* second, void* third) {
    Record("adapter.5", {Bits(first), Bits(second), Bits(third)});
    return kAdapterAnswerBase + 5;
}

bool DriverAdapter::Operation6(float* samples, std::int32_t frameCount, std::int32_t workMode) {
    return machine->ProcessStereo(samples, frameCount, workMode);
}

bool DriverAdapter::Operation7(float* input, float* output, std::int32_t frameCount,
                               std::int32_t workMode) {
    const bool result = machine->ProcessMono(input, frameCount, workMode);
    // The copy runs even when ProcessMono returned false. Output needs 2 * frameCount floats:
    // frame 3 fills slots 6 and 7. With output equal to input, frame 1 would overwrite sample 2
    // before it is read.
    if (output != nullptr && output != input) {
        for (std::int32_t i = 0; i < frameCount; ++i) {
            output[2 * i]     = input[i];
            output[2 * i + 1] = input[i];
        }
    }
    return result;
}

void DriverAdapter::Operation8(void* argument) {
    Record("adapter.8", {Bits(argument)});
}

void DriverAdapter::Operation9(void* argument) {
    Record("adapter.9", {Bits(argument)});
}

} // namespace trevo::host
