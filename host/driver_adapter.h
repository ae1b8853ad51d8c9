// The driver's HostAdapter: receives the machine's forwarded calls and delivers audio.
#ifndef TREVO_HOST_DRIVER_ADAPTER_H
#define TREVO_HOST_DRIVER_ADAPTER_H

#include "host/call_recorder.h"
#include "plugin/machine_interface.h"

namespace trevo::host {

// Adapter operations 1 to 5 answer kAdapterAnswerBase + their number, so a caller can tell
// which one it reached.
constexpr std::intptr_t kAdapterAnswerBase = 1000;

class DriverAdapter final : public HostAdapter {
public:
    explicit DriverAdapter(CallRecorder* recorder) : recorder_(recorder) {}
    ~DriverAdapter() override; // op 0

    std::intptr_t Operation1(void* first, void* second) override;
    std::intptr_t Operation2(void* argument) override;
    std::intptr_t Operation3(void* first, void* second) override;
    std::intptr_t Operation4(void* first, void* second) override;
    std::intptr_t Operation5(void* first, void* second, void* third) override;
    // op 6: a stereo block from machine op 3, run through the machine's ProcessStereo.
    bool Operation6(float* samples, std::int32_t frameCount, std::int32_t workMode) override;
    // op 7: a mono block from machine op 4, run in place through ProcessMono; with an output
    // buffer the processed mono block is also written there as stereo frames.
    bool Operation7(float* input, float* output, std::int32_t frameCount,
                    std::int32_t workMode) override;
    void Operation8(void* argument) override; // the initialisation
    void Operation9(void* argument) override;

private:
    void Record(const char* what, std::initializer_list<std::intptr_t> arguments);

    CallRecorder* recorder_;
};

} // namespace trevo::host

#endif
