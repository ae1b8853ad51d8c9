// One LV2 instance of the machine: LV2 ports on one side, the engine's real-time part on the
// other. Control values in physical units become raw values at the host's rate; audio goes
// through the machine's mono or stereo path in 256-frame slices, the detector hearing the
// program or the key, with the host's link, lookahead and mix.
#ifndef TREVO_LV2_PLUGIN_INSTANCE_H
#define TREVO_LV2_PLUGIN_INSTANCE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "host/control_conversion.h"
#include "host/gain_meter.h"
#include "host/machine_format.h"
#include "host/machine_library.h"
#include "host/machine_session.h"
#include "lv2/bundle_machine.h"
#include "lv2/enable_crossfade.h"
#include "lv2/inline_display.h"
#include "lv2/inline_picture.h"
#include "lv2/port_layout.h"

namespace trevo::lv2 {

class PluginInstance {
public:
    // A new instance of the plug-in `variant` on the machine in `bundlePath`, or null with the
    // reason in `error`.
    static std::unique_ptr<PluginInstance> Create(const std::string& bundlePath,
                                                  double sampleRateHz, const Variant& variant,
                                                  std::string* error);

    void ConnectPort(std::uint32_t port, void* data);
    // Starts as after a long silence (envelope at its floor, filter at rest) with the last
    // control values; a machine that has run before is replaced by a fresh one first, so no
    // history survives a re-activation.
    void Activate();
    // Any number of frames, in slices of at most 256 through the machine. Allocates nothing.
    void Run(std::uint32_t frameCount);

    // The host's inline display, asked for a new picture at most kInlineDrawsPerSecond times
    // a second of audio when what it shows has changed; null for none.
    void SetInlineDisplay(const LV2_Inline_Display* display) { inlineDisplay_ = display; }
    // The picture of the last run() call, concurrently with run() (which it never blocks);
    // allocates only for a picture larger than any before.
    LV2_Inline_Display_Image_Surface* RenderInline(std::uint32_t width, std::uint32_t maxHeight);

private:
    PluginInstance(std::unique_ptr<host::MachineLibrary> library,
                   host::ControlConversion conversion, const Variant& variant);
    std::unique_ptr<engine::Engine> NewEngine(std::string* error) const;
    // Takes every connected, finite control value; stages the raw values when one changed.
    void ReadControls();
    // The link, lookahead and mix ports within their spans; true when one changed.
    bool ReadDetectorControls();
    void StageRawValues();
    void RunSlice(std::uint32_t offset, std::uint32_t frames);
    // Leaves what the inline picture shows for RenderInline, and asks for a new one.
    void PublishInline(float reductionDb, std::uint32_t frames);

    std::unique_ptr<host::MachineLibrary> library_; // outlives the engine's machine
    std::unique_ptr<engine::Engine>       engine_;
    host::ControlConversion               conversion_;
    Variant                               variant_;
    int                                   channels_;
    bool                                  ranSinceStart_ = false;
    bool                                  startPending_  = true;

    // The last usable value of each control: a NaN or a disconnected port keeps it.
    host::ControlValues controls_;
    host::MachineValues raw_;
    float               enabled_ = 1.0f;
    // The detector's controls as the ports give them: the link's index, ms and %.
    float link_        = 0.0f;
    float lookaheadMs_ = 0.0f;
    float mixPercent_  = static_cast<float>(host::kFullMixPercent);
    // Listening to the side chain: the detector's signal instead of the side-chain's gain.
    bool listening_ = false;

    const float* controlPorts_[kControlCount] = {};
    const float* enabledPort_                 = nullptr;
    float*       gainReductionPort_           = nullptr;
    float*       levelInPort_                 = nullptr;
    float*       levelOutPort_                = nullptr;
    const float* linkPort_                    = nullptr;
    const float* lookaheadPort_               = nullptr;
    const float* mixPort_                     = nullptr;
    float*       latencyPort_                 = nullptr;
    const float* inputs_[2]                   = {};
    const float* keys_[2]                     = {};
    float*       outputs_[2]                  = {};

    EnableCrossfade crossfade_;
    // Input against the machine's output of the current run() call, for the meter.
    host::GainMeter meter_;
    // The largest magnitude of the input and of the output frames of the current run() call.
    float inputPeak_  = 0.0f;
    float outputPeak_ = 0.0f;

    // What the inline picture shows, from run() to RenderInline on another thread.
    std::atomic<std::int32_t> shownThreshold_{0}, shownRatio_{0}, shownKnee_{0}, shownGain_{0};
    std::atomic<float>        shownReduction_{0.0f}, shownInputPeak_{kLevelFloorDbfs};
    const LV2_Inline_Display* inlineDisplay_   = nullptr;
    std::uint32_t             framesSinceDraw_ = 0;
    bool                      drawPending_     = true;
    InlinePicture             picture_;
};

} // namespace trevo::lv2

#endif
