// The plug-ins' ports, shared by the wrapper and the generator of their description: the
// controls in physical units, the host's enable switch, the gain-reduction meter, the audio,
// then the input and output level meters. Ports are a stable interface: append, never renumber.
#ifndef TREVO_LV2_PORT_LAYOUT_H
#define TREVO_LV2_PORT_LAYOUT_H

#include <cstdint>

#include "host/control_table.h"

namespace trevo::lv2 {

// The machine's controls come first, in the control table's order (host/control_table.h).
using host::Control;
using host::PortOf;
constexpr std::uint32_t kControlCount      = host::kMachineControlCount;
constexpr std::uint32_t kEnabledPort       = 10;
constexpr std::uint32_t kGainReductionPort = 11;
constexpr std::uint32_t kFirstAudioPort    = 12;
static_assert(kControlCount <= kEnabledPort, "a control's port is taken by another port");

// One bundle holds a plug-in per channel layout; the mono one runs the machine's mono path.
struct Variant {
    const char* uriSuffix; // appended to the bundle's URI base
    const char* name;
    int         channels;
};
constexpr Variant kStereo     = {"stereo", "trevo Stereo", 2};
constexpr Variant kMono       = {"mono", "trevo Mono", 1};
constexpr Variant kVariants[] = {kStereo, kMono};

// Audio ports: the inputs, then the outputs.
constexpr std::uint32_t InputPort(int channel) {
    return kFirstAudioPort + static_cast<std::uint32_t>(channel);
}
constexpr std::uint32_t OutputPort(int channels, int channel) {
    return kFirstAudioPort + static_cast<std::uint32_t>(channels + channel);
}
// The level meters, appended after the audio (optional to connect, so that sessions saved
// before them load unchanged).
constexpr std::uint32_t LevelInPort(int channels) {
    return kFirstAudioPort + static_cast<std::uint32_t>(2 * channels);
}
constexpr std::uint32_t LevelOutPort(int channels) {
    return LevelInPort(channels) + 1;
}
constexpr std::uint32_t PortCount(int channels) {
    return LevelOutPort(channels) + 1;
}

// The gain-reduction meter's top: 1 dB stays visible on a host's generic meter; more reads
// the same and is drawn at the top.
constexpr double kGainReductionMeterTopDb = 24.0;
// The level meters' floor in dBFS: silence and anything quieter read this.
constexpr float kLevelFloorDbfs = -90.0f;

} // namespace trevo::lv2

#endif
