// The plug-ins' ports, shared by the wrapper and the generator of their description: the
// machine's controls in physical units, the host's enable switch, the gain-reduction meter,
// the audio (the program's inputs, a key's, the outputs), the input and output level meters,
// then the host's own controls of the detector and the latency. Ports are a stable interface:
// append, never renumber.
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
// A control the plug-in does not have.
constexpr std::uint32_t kNoPort = 0xFFFFFFFFu;

// One bundle holds a plug-in per channel layout; the mono one runs the machine's mono path,
// the side-chain one has a key of its own for the detector (lv2:isSideChain inputs).
struct Variant {
    const char* uriSuffix; // appended to the bundle's URI base
    const char* name;
    int         channels;
    int         keyChannels; // 0: the detector hears the program
};
inline constexpr Variant kStereo          = {"stereo", "trevo Stereo", 2, 0};
inline constexpr Variant kMono            = {"mono", "trevo Mono", 1, 0};
inline constexpr Variant kStereoSideChain = {"stereo-sidechain", "trevo Stereo Side-chain", 2, 2};
inline constexpr Variant kVariants[]      = {kStereo, kMono, kStereoSideChain};

// Audio ports: the program's inputs, the key's, then the outputs.
constexpr std::uint32_t InputPort(int channel) {
    return kFirstAudioPort + static_cast<std::uint32_t>(channel);
}
constexpr std::uint32_t KeyPort(const Variant& variant, int channel) {
    return kFirstAudioPort + static_cast<std::uint32_t>(variant.channels + channel);
}
constexpr std::uint32_t OutputPort(const Variant& variant, int channel) {
    return kFirstAudioPort +
           static_cast<std::uint32_t>(variant.channels + variant.keyChannels + channel);
}
// The level meters, appended after the audio (optional to connect, so that sessions saved
// before them load unchanged).
constexpr std::uint32_t LevelInPort(const Variant& variant) {
    return OutputPort(variant, variant.channels);
}
constexpr std::uint32_t LevelOutPort(const Variant& variant) {
    return LevelInPort(variant) + 1;
}
// The host's own controls after the meters (optional too): the stereo link on the stereo
// plug-ins only, then the lookahead and the mix; the latency last.
constexpr std::uint32_t HostControlPort(const Variant& variant, Control control) {
    const std::uint32_t link = variant.channels == 2 ? 1 : 0;
    switch (control) {
    case Control::Link:
        return link == 1 ? LevelOutPort(variant) + 1 : kNoPort;
    case Control::Lookahead:
        return LevelOutPort(variant) + 1 + link;
    case Control::Mix:
        return LevelOutPort(variant) + 2 + link;
    default:
        return kNoPort;
    }
}
// Any control's port on `variant`: a machine control's place, or the host control's port
// (kNoPort where the plug-in lacks it: the mono one has no link).
constexpr std::uint32_t ControlPort(const Variant& variant, Control control) {
    return static_cast<int>(control) < host::kMachineControlCount
               ? PortOf(control)
               : HostControlPort(variant, control);
}
// The frames the output lies behind the input (lv2:latency).
constexpr std::uint32_t LatencyPort(const Variant& variant) {
    return HostControlPort(variant, Control::Mix) + 1;
}
constexpr std::uint32_t PortCount(const Variant& variant) {
    return LatencyPort(variant) + 1;
}
static_assert(LatencyPort(kStereo) == 21 && LatencyPort(kMono) == 18,
              "the stereo and mono plug-ins' ports moved");

// The variant whose URI ends in the plug-in URI's last part, null for none.
const Variant* VariantOfUri(const char* uri);

// The gain-reduction meter's top: 1 dB stays visible on a host's generic meter; more reads
// the same and is drawn at the top.
constexpr double kGainReductionMeterTopDb = 24.0;
// The level meters' floor in dBFS: silence and anything quieter read this.
constexpr float kLevelFloorDbfs = -90.0f;

} // namespace trevo::lv2

#endif
