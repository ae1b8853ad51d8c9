// One LV2 instance of the machine: LV2 ports on one side, the host driver's session on the
// other. Port values become raw parameter values; audio goes through in 256-frame slices.
#ifndef TREVO_LV2_PLUGIN_INSTANCE_H
#define TREVO_LV2_PLUGIN_INSTANCE_H

#include <cstdint>
#include <memory>
#include <string>

#include "host/gain_meter.h"
#include "host/machine_format.h"
#include "host/machine_library.h"
#include "host/machine_session.h"

namespace trevo::lv2 {

// Port numbers as the bundle's description gives them: the controls first, in the machine's
// own parameter order, so that port i is parameter i.
constexpr std::uint32_t kParameterCount    = 10;
constexpr std::uint32_t kGainReductionPort = 10;
constexpr std::uint32_t kInLeftPort        = 11;
constexpr std::uint32_t kInRightPort       = 12;
constexpr std::uint32_t kOutLeftPort       = 13;
constexpr std::uint32_t kOutRightPort      = 14;
constexpr std::uint32_t kPortCount         = 15;

// The machine library inside the bundle.
constexpr const char* kMachineFileName = "nv trevo.so";

class PluginInstance {
public:
    // A new instance on the machine in `bundlePath`, or null with the reason in `error`.
    static std::unique_ptr<PluginInstance> Create(const std::string& bundlePath,
                                                  double sampleRateHz, std::string* error);

    void ConnectPort(std::uint32_t port, void* data);
    // Adapter start (detector at full scale); a machine that has run before is replaced by a
    // fresh one first, so no filter or detector history survives a re-activation.
    void Activate();
    // Any number of frames, in slices of at most 256 through the machine. Allocates nothing.
    void Run(std::uint32_t frameCount);

    double SampleRateHz() const { return sampleRateHz_; }

private:
    PluginInstance(std::unique_ptr<host::MachineLibrary> library, double sampleRateHz);
    std::unique_ptr<host::MachineSession> NewSession() const;
    void                                  ReadControls();
    void                                  RunSlice(std::uint32_t offset, std::uint32_t frames);

    std::unique_ptr<host::MachineLibrary> library_; // outlives the session's machine
    std::unique_ptr<host::MachineSession> session_;
    double                                sampleRateHz_;
    bool                                  ranSinceStart_ = false;

    std::int32_t minimum_[kParameterCount];
    std::int32_t maximum_[kParameterCount];
    std::int32_t raw_[kParameterCount];

    const float* controls_[kParameterCount] = {};
    float*       gainReduction_             = nullptr;
    const float* inLeft_                    = nullptr;
    const float* inRight_                   = nullptr;
    float*       outLeft_                   = nullptr;
    float*       outRight_                  = nullptr;

    // Where the wrapper finds the makeup gain and the compressing Bypass value.
    int          gainParameter_   = -1;
    int          bypassParameter_ = -1;
    std::int32_t bypassOff_       = -1;
    // The machine's gain over the current run() call: input at full scale 1.0, output at 32768.
    host::GainMeter meter_{1.0f, host::kFullScale};

    // One slice as the machine takes it: interleaved stereo, full scale 32768.
    float interleaved_[2 * host::kHostBlockFrames];
};

} // namespace trevo::lv2

#endif
