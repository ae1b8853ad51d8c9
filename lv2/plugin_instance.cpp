/*
 * Joins an LV2 host's ports to the engine. Create opens the machine and prepares an engine,
 * ConnectPort records the host's pointers, and Activate only marks a start as pending, with a
 * fresh engine if the old one has run. Run then reads the controls, hands them to the engine,
 * carries out a pending start and sends the audio through RunSlice, which also gathers the peaks.
 * At its end Run writes the meter ports and leaves the picture's values in atomics, the only state
 * RenderInline shares with it.
 */
#include "lv2/plugin_instance.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/side_chain_options.h"
#include "host/control_table.h"
#include "host/parameter_units.h"

namespace trevo::lv2 {
namespace {

// A finite value of a connected port within [lowest, highest]; `value` unchanged otherwise.
// True when it changed.
bool TakeWithin(const float* port, double lowest, double highest, float* value) {
    // std::clamp hands a NaN back as it is, so it has to be turned away here; Run later gives the
    // link to std::lround, which has no usable result for one.
    if (port == nullptr || !std::isfinite(*port)) {
        return false;
    }
    // Compared after clamping and narrowing, so a port that moves from 150 to 200 over a span
    // ending at 100 counts as unchanged.
    const auto taken   = static_cast<float>(std::clamp<double>(*port, lowest, highest));
    const bool changed = taken != *value;
    *value             = taken;
    return changed;
}

// A peak magnitude (full scale 1.0) in dBFS, never below the meters' floor.
float PeakDbfs(float peak) {
    // The floor of -90 dBFS is a magnitude of about 0.0000316. Comparing magnitudes first keeps
    // zero away from log10, and a NaN fails the comparison and reads as the floor; a peak of 0.5
    // gives about -6 dBFS.
    const float floorLevel = std::pow(10.0f, kLevelFloorDbfs / 20.0f);
    return peak > floorLevel ? 20.0f * std::log10(peak) : kLevelFloorDbfs;
}

} // namespace

std::unique_ptr<PluginInstance> PluginInstance::Create(const std::string& bundlePath,
                                                       double sampleRateHz, const Variant& variant,
                                                       std::string* error) {
    std::optional<BundleMachine> machine = OpenBundleMachine(bundlePath, sampleRateHz, error);
    if (!machine) {
        return nullptr;
    }
    // The constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<PluginInstance> instance(
        new PluginInstance(std::move(machine->library), machine->conversion, variant));
    std::string reason;
    // The instance has to exist first: NewEngine reads its library, conversion and variant, and
    // the engine works on the library the instance owns.
    instance->engine_ = instance->NewEngine(&reason);
    if (instance->engine_ == nullptr) {
        if (error != nullptr) {
            *error = reason;
        }
        return nullptr;
    }
    return instance;
}

PluginInstance::PluginInstance(std::unique_ptr<host::MachineLibrary> library,
                               host::ControlConversion conversion, const Variant& variant)
    : library_(std::move(library)), conversion_(conversion), variant_(variant),
      channels_(variant.channels), crossfade_(conversion.SampleRateHz()),
      meter_(1.0f, host::kFullScale) {
    // The physical values are derived from the raw ones, so both describe the same settings before
    // any port is connected, and ReadControls converts again only once a port differs from them.
    raw_      = conversion_.DefaultRaw();
    controls_ = conversion_.ToPhysical(raw_);
}

std::unique_ptr<engine::Engine> PluginInstance::NewEngine(std::string* error) const {
    // The machine at the host's rate, its times and frequencies in the host's steps (the
    // conversion of the controls); the first run() after activate() starts it.
    engine::EngineSetup setup;
    setup.channels     = channels_;
    setup.keyChannels  = variant_.keyChannels;
    // The engine takes a whole rate, so a fractional host rate goes to the nearest integer here,
    // while the conversion keeps the exact one.
    setup.signalRateHz = static_cast<int>(std::lround(conversion_.SampleRateHz()));
    setup.rateMode     = engine::RateMode::HostRate;
    setup.deferStart   = true;
    auto prepared      = std::make_unique<engine::Engine>(*library_, setup);
    if (!prepared->Prepare(error)) {
        return nullptr;
    }
    return prepared;
}

// The indices behind the audio depend on the variant. Stereo has inputs 12 and 13, outputs 14 and
// 15, levels 16 and 17, link 18, lookahead 19, mix 20 and latency 21; in mono the levels are 14
// and 15 and the latency is 18. An index that matches nothing is ignored.
void PluginInstance::ConnectPort(std::uint32_t port, void* data) {
    if (port < kControlCount) {
        controlPorts_[port] = static_cast<const float*>(data);
    } else if (port == kEnabledPort) {
        enabledPort_ = static_cast<const float*>(data);
    } else if (port == kGainReductionPort) {
        gainReductionPort_ = static_cast<float*>(data);
    } else if (port == LevelInPort(variant_)) {
        levelInPort_ = static_cast<float*>(data);
    } else if (port == LevelOutPort(variant_)) {
        levelOutPort_ = static_cast<float*>(data);
    } else if (port == HostControlPort(variant_, Control::Link)) {
        // In mono this port is kNoPort, which no port index of the plug-in equals, so linkPort_
        // stays null and link_ keeps its initial 0.
        linkPort_ = static_cast<const float*>(data);
    } else if (port == HostControlPort(variant_, Control::Lookahead)) {
        lookaheadPort_ = static_cast<const float*>(data);
    } else if (port == HostControlPort(variant_, Control::Mix)) {
        mixPort_ = static_cast<const float*>(data);
    } else if (port == LatencyPort(variant_)) {
        latencyPort_ = static_cast<float*>(data);
    } else {
        for (int channel = 0; channel < channels_; ++channel) {
            if (port == InputPort(channel)) {
                inputs_[channel] = static_cast<const float*>(data);
            } else if (port == OutputPort(variant_, channel)) {
                outputs_[channel] = static_cast<float*>(data);
            }
        }
        for (int channel = 0; channel < variant_.keyChannels; ++channel) {
            if (port == KeyPort(variant_, channel)) {
                keys_[channel] = static_cast<const float*>(data);
            }
        }
    }
}

void PluginInstance::Activate() {
    // An engine that has not run since the last activation has no history to lose, so repeated
    // activations build nothing new.
    if (ranSinceStart_) {
        // A fresh machine, so that no history survives; on failure the old one carries on.
        std::unique_ptr<engine::Engine> fresh;
        // An exception, such as a failed allocation, ends here and leaves fresh null, just as a
        // failed Prepare does.
        try {
            std::string error;
            fresh = NewEngine(&error);
        } catch (...) {
        }
        if (fresh != nullptr) {
            engine_ = std::move(fresh);
        }
    }
    ranSinceStart_ = false;
    // Makes the next Run send the detector's settings even if no port moved, because a fresh
    // engine has not been given them.
    startPending_  = true;
}

// Called in every Run, moved ports or not, so a replaced engine gets the full set before it
// starts.
void PluginInstance::StageRawValues() {
    // The session's writer sends only what changed since the machine's last update.
    for (int i = 0; i < host::kKnownParameterCount; ++i) {
        engine_->StageRealtime(i, raw_[static_cast<std::size_t>(i)]);
    }
}

void PluginInstance::ReadControls() {
    bool changed = false;
    for (std::uint32_t port = 0; port < kControlCount; ++port) {
        // A NaN differs from everything, itself included; without the test it would count as a
        // change in every call and reach the conversion.
        if (controlPorts_[port] != nullptr && !std::isnan(*controlPorts_[port]) &&
            *controlPorts_[port] != controls_[port]) {
            controls_[port] = *controlPorts_[port];
            changed         = true;
        }
    }
    // One conversion covers all the ports that moved, and a call in which none did skips it.
    if (changed) {
        raw_ = conversion_.ToRaw(controls_);
    }
    if (enabledPort_ != nullptr && !std::isnan(*enabledPort_)) {
        enabled_ = *enabledPort_;
    }
}

bool PluginInstance::ReadDetectorControls() {
    const host::ControlRow& link      = host::RowOf(Control::Link);
    const host::ControlRow& lookahead = host::RowOf(Control::Lookahead);
    const host::ControlRow& mix       = host::RowOf(Control::Mix);
    bool                    changed   = false;
    // Three separate tests rather than one chain of ||, which would stop at the first change and
    // leave the other ports unread until a later call.
    if (TakeWithin(linkPort_, link.lowest, link.highest, &link_)) {
        changed = true;
    }
    if (TakeWithin(lookaheadPort_, lookahead.lowest, lookahead.highest, &lookaheadMs_)) {
        changed = true;
    }
    if (TakeWithin(mixPort_, mix.lowest, mix.highest, &mixPercent_)) {
        changed = true;
    }
    return changed;
}

void PluginInstance::Run(std::uint32_t frameCount) {
    ReadControls();
    StageRawValues();
    const bool listening = conversion_.Listens(raw_);
    // ReadDetectorControls has to stand first: behind startPending_ the || would skip it in the
    // starting call, and the engine would start with the previous link, lookahead and mix.
    if (ReadDetectorControls() || startPending_ || listening != listening_) {
        listening_ = listening;
        // The ports are still read while listening, so switching it off sends their latest values.
        if (listening_) {
            // What the detector hears: the machine's own path on the program, or each key
            // channel through a mono detector of its own as the program (the machine's
            // filtered signal is its output, which as a gain would scale the program by
            // filtered key over key); the lookahead and the mix set aside, no latency.
            engine_->SetRealtimeSideChain(
                variant_.keyChannels > 0 ? engine::Link::Unlinked : engine::Link::Linked, 0.0, 1.0);
        } else {
            // A link between two choices takes the nearer; from the engine's next slice.
            engine_->SetRealtimeSideChain(static_cast<engine::Link>(std::lround(link_)),
                                          static_cast<double>(lookaheadMs_),
                                          static_cast<double>(mixPercent_) / host::kFullMixPercent);
        }
    }
    // Comes after the raw values and the side chain have been handed over, so that the start
    // already finds them.
    if (startPending_) {
        // The detector and the filter as a long silence leaves them, with this call's values.
        engine_->StartRealtime();
        crossfade_.Reset(enabled_ > 0.0f);
        startPending_ = false;
    }
    crossfade_.SetEnabled(enabled_ > 0.0f);
    // From here on Activate has to replace the engine; a call with no frames counts too.
    ranSinceStart_ = true;
    meter_.Reset();
    inputPeak_     = 0.0f;
    outputPeak_    = 0.0f;
    bool connected = true;
    // RunSlice uses these pointers without testing them, so a single unconnected audio port skips
    // the audio of the whole call. The peaks then stay 0 and the level meters read their floor.
    for (int channel = 0; channel < channels_; ++channel) {
        connected = connected && inputs_[channel] != nullptr && outputs_[channel] != nullptr;
    }
    for (int channel = 0; channel < variant_.keyChannels; ++channel) {
        connected = connected && keys_[channel] != nullptr;
    }
    if (connected) {
        for (std::uint32_t done = 0; done < frameCount;) {
            // The last slice takes the remainder: 600 frames go through as 256, 256 and 88.
            const auto slice = static_cast<std::uint32_t>(
                std::min<std::size_t>(host::kHostBlockFrames, frameCount - done));
            RunSlice(done, slice);
            done += slice;
        }
    }
    // Asked after the slices, which move the crossfade on. With the compression off or the output
    // fully dry the machine reduces nothing the host hears, so the meter reads 0.
    const bool   heard = conversion_.Compresses(raw_) && !crossfade_.FullyDry();
    const double makeupDb =
        host::MakeupGainDb(raw_[static_cast<std::size_t>(conversion_.Index(Control::Makeup))]);
    const float reductionDb =
        heard ? static_cast<float>(meter_.LargestReductionDb(makeupDb)) : 0.0f;
    if (gainReductionPort_ != nullptr) {
        *gainReductionPort_ = reductionDb;
    }
    PublishInline(reductionDb, frameCount);
    if (levelInPort_ != nullptr) {
        *levelInPort_ = PeakDbfs(inputPeak_);
    }
    if (levelOutPort_ != nullptr) {
        *levelOutPort_ = PeakDbfs(outputPeak_);
    }
    // Written in every call, since listening sets the lookahead aside and so changes the latency.
    if (latencyPort_ != nullptr) {
        *latencyPort_ = static_cast<float>(engine_->RealtimeLatency());
    }
}

void PluginInstance::PublishInline(float reductionDb, std::uint32_t frames) {
    const auto of = [this](Control control) {
        return raw_[static_cast<std::size_t>(conversion_.Index(control))];
    };
    // The floor makes all silence read alike, so a silent input does not keep asking for new
    // pictures.
    const float inputPeakDbfs = PeakDbfs(inputPeak_);
    // Only Run stores these values, so the loads give what the previous call left.
    const bool  changed =
        shownThreshold_.load(std::memory_order_relaxed) != of(Control::Threshold) ||
        shownRatio_.load(std::memory_order_relaxed) != of(Control::Ratio) ||
        shownKnee_.load(std::memory_order_relaxed) != of(Control::Knee) ||
        shownGain_.load(std::memory_order_relaxed) != of(Control::Makeup) ||
        shownReduction_.load(std::memory_order_relaxed) != reductionDb ||
        shownInputPeak_.load(std::memory_order_relaxed) != inputPeakDbfs;
    shownThreshold_.store(of(Control::Threshold), std::memory_order_relaxed);
    shownRatio_.store(of(Control::Ratio), std::memory_order_relaxed);
    shownKnee_.store(of(Control::Knee), std::memory_order_relaxed);
    shownGain_.store(of(Control::Makeup), std::memory_order_relaxed);
    shownReduction_.store(reductionDb, std::memory_order_relaxed);
    shownInputPeak_.store(inputPeakDbfs, std::memory_order_relaxed);
    // Stays set until a draw is queued, so a change that comes too soon after the last picture is
    // shown later, not lost.
    drawPending_ = drawPending_ || changed;
    framesSinceDraw_ += frames;
    // At 48000 Hz this is 1600 frames, at 44100 Hz 1470.
    const auto framesPerDraw =
        static_cast<std::uint32_t>(conversion_.SampleRateHz() / kInlineDrawsPerSecond);
    // The frames add up while nothing changes too, so the first change after a steady stretch is
    // drawn at once.
    if (inlineDisplay_ != nullptr && drawPending_ && framesSinceDraw_ >= framesPerDraw) {
        inlineDisplay_->queue_draw(inlineDisplay_->handle);
        drawPending_     = false;
        framesSinceDraw_ = 0;
    }
}

LV2_Inline_Display_Image_Surface* PluginInstance::RenderInline(std::uint32_t width,
                                                               std::uint32_t maxHeight) {
    InlineState state;
    // Each load is atomic by itself but the six together are not, so a picture may mix values of
    // two neighbouring calls.
    state.thresholdRaw    = shownThreshold_.load(std::memory_order_relaxed);
    state.ratioRaw        = shownRatio_.load(std::memory_order_relaxed);
    state.kneeRaw         = shownKnee_.load(std::memory_order_relaxed);
    state.gainRaw         = shownGain_.load(std::memory_order_relaxed);
    state.gainReductionDb = shownReduction_.load(std::memory_order_relaxed);
    state.inputPeakDbfs   = shownInputPeak_.load(std::memory_order_relaxed);
    return picture_.Render(state, width, maxHeight);
}

void PluginInstance::RunSlice(std::uint32_t offset, std::uint32_t frames) {
    const bool   keyed     = variant_.keyChannels > 0;
    const bool   keyHeard  = keyed && listening_;
    float        keyPeak   = 0.0f;
    const auto   stride    = static_cast<std::uint32_t>(channels_);
    // In mono channels_ - 1 is 0 and both entries point to the one channel; in stereo they are
    // left and right.
    float*       output[2] = {outputs_[0] + offset, outputs_[channels_ - 1] + offset};
    const float* dry[2]    = {};
    if (keyHeard) {
        // The key as the program; the host's bypass still crossfades to the program itself.
        engine_->RunSlice(keys_, keys_, offset, frames, meter_, keyPeak);
        // The engine was fed the key, so the program has to come from the host's buffers. Its peak
        // is gathered here as well, because the call above was given keyPeak in place of
        // inputPeak_.
        dry[0] = inputs_[0] + offset;
        dry[1] = inputs_[channels_ - 1] + offset;
        for (std::uint32_t i = 0; i < frames; ++i) {
            inputPeak_ = std::max({inputPeak_, std::fabs(dry[0][i]), std::fabs(dry[1][i])});
        }
    } else {
        engine_->RunSlice(inputs_, keyed ? keys_ : nullptr, offset, frames, meter_, inputPeak_);
        dry[0] = engine_->SliceInput(0);
        dry[1] = engine_->SliceInput(channels_ - 1);
    }
    const float* machine = engine_->SliceOutput();
    // The peak in a local, so that the stores to the host's buffers do not make the loop keep
    // it in memory.
    float peak = outputPeak_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Taken once per frame, outside the channel loop, so that both channels fade together and
        // the fade's length does not depend on their number.
        const float wetShare = crossfade_.NextWetShare();
        for (int channel = 0; channel < channels_; ++channel) {
            // The machine's output is interleaved: in stereo, frame 3 of channel 1 is sample 7.
            // The factor brings it to the ports' full scale of 1.0.
            const float wet    = machine[i * stride + channel] * host::kInverseFullScale;
            const float out    = EnableCrossfade::Mix(dry[channel][i], wet, wetShare);
            output[channel][i] = out;
            // Measured behind the crossfade, so the output meter shows what the host receives,
            // bypassed or not.
            peak               = std::max(peak, std::fabs(out));
        }
    }
    outputPeak_ = peak;
}

} // namespace trevo::lv2
