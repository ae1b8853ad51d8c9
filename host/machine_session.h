// One live machine driven as a host drives it: create, hand over HostServices, Initialise,
// start the adapter, update parameters, deliver blocks, ask for texts, destroy.
#ifndef TREVO_HOST_MACHINE_SESSION_H
#define TREVO_HOST_MACHINE_SESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/call_recorder.h"
#include "host/driver_services.h"
#include "host/machine_format.h"
#include "host/machine_library.h"
#include "host/parameter_writer.h"

namespace trevo::host {

// Any work mode other than 0, 1 and 2 processes the block.
constexpr std::int32_t kProcessWorkMode = 3;
// A decay-only block this long takes any envelope to 0: even the slowest decay (1500 ms)
// shrinks it by a factor of e^-97000 over 2^31 - 1 frames.
constexpr std::int32_t kLongSilenceFrames = 2147483647;

struct SessionOptions {
    CallRecorder* recorder           = nullptr;
    void*         initialiseArgument = nullptr;
    bool          withholdAdapter    = false; // HostServices op 16 answers null
    bool          start              = true;  // AdapterStart after Initialise
};

class MachineSession {
public:
    explicit MachineSession(const MachineLibrary& library, SessionOptions options = {});
    ~MachineSession();
    MachineSession(const MachineSession&)            = delete;
    MachineSession& operator=(const MachineSession&) = delete;

    // False when CreateMachine gave no machine.
    bool         Valid() const { return machine_ != nullptr; }
    MachineBase* Machine() const { return machine_; }
    // The machine seen through its AdapterMachine layer (the same object).
    AdapterMachine* AsAdapterMachine() const { return static_cast<AdapterMachine*>(machine_); }
    DriverServices& Services() { return services_; }
    const MachineDescription& Description() const { return description_; }

    // Stages a raw value; it reaches the machine at the next Update (or block).
    void         Set(int parameterIndex, std::int32_t value) { writer_.Set(parameterIndex, value); }
    std::int32_t Get(int parameterIndex) const { return writer_.Get(parameterIndex); }
    // Writes the block (markers for unchanged values) and calls UpdateParameters.
    void Update();

    // One call each, exactly as given, through machine op 3 (stereo) or op 4 (mono); a
    // pending update is applied first, as a host applies changed values before a block.
    bool ProcessStereo(float* samples, std::int32_t frameCount,
                       std::int32_t workMode = kProcessWorkMode);
    bool ProcessMono(float* samples, std::int32_t frameCount,
                     std::int32_t workMode = kProcessWorkMode);

    // A whole buffer, cut into host blocks of at most 256 frames.
    void RunStereo(float* samples, std::size_t frameCount);
    void RunMono(float* samples, std::size_t frameCount);

    // AdapterStart (machine op 23), as the host's adapter calls it when playback starts:
    // the envelope at full scale, so the first frames are pulled down for about the decay.
    void Start();
    // The state a long silence leaves: AdapterStart, then the envelope decayed to nothing by a
    // decay-only block and one silent frame processed with the staged parameters (which
    // applies the floor in Off). Filter states stay at rest. Output from here equals the
    // machine's output after enough silence, with the silence cut off.
    void StartAsAfterSilence();

    // The machine's text for a value (op 14): the pointer as given, and a copy.
    const char*                FormatValue(std::int32_t parameterIndex, std::int32_t value);
    std::optional<std::string> Text(std::int32_t parameterIndex, std::int32_t value);

    // Destroys the machine now (op 0); the session is then no longer valid.
    void Destroy();

private:
    void ApplyPendingUpdate();

    const MachineDescription& description_;
    DriverServices            services_;
    ParameterWriter           writer_;
    MachineBase*              machine_;
};

} // namespace trevo::host

#endif
