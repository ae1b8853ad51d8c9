/*
 * Runs blocks of samples through a machine session, with an optional second session, the listener,
 * that puts out the side-chain signal. A successful Configure or ConfigureUnstarted must come
 * first, since Run and Restage use main_ without a test. Run scales samples to the machine's
 * range, lets the sessions overwrite their buffers, and scales the main result back into output_.
 * The facts about the mode, filter, makeup and threshold are read back from the main session's own
 * texts.
 */
#include "engine/machine_stage.h"

#include <cstdlib>

namespace trevo::engine {

namespace {

// The number at the start of the machine's text for the value that runs, or 0.
double ValueNumber(host::MachineSession& session, int index) {
    return index >= 0 ? TextNumber(session.Text(index, session.Get(index)), 0.0) : 0.0;
}

} // namespace

// Reads the leading number and ignores what follows it, so "-12.5 dB" gives -12.5. When no number
// can be read, strtod leaves `end` at the start of the text, which tells that case from a real 0.
double TextNumber(const std::optional<std::string>& text, double otherwise) {
    if (!text) {
        return otherwise;
    }
    char*        end    = nullptr;
    const double number = std::strtod(text->c_str(), &end);
    return end == text->c_str() ? otherwise : number;
}

MachineStage::MachineStage(const host::MachineLibrary& library, int channels)
    : library_(library), channels_(channels) {}

// Makes a session, sets its values in the order given, and only then starts it, so that the start
// sees the final values. Returns null when the machine cannot be made.
std::unique_ptr<host::MachineSession>
MachineStage::Started(const std::vector<host::ParameterSetting>& settings, int bypassIndex,
                      std::int32_t bypass, bool hostStart, bool start) const {
    host::SessionOptions options;
    options.start = hostStart;
    auto session  = std::make_unique<host::MachineSession>(library_, options);
    if (!session->Valid()) {
        return nullptr;
    }
    for (const host::ParameterSetting& setting : settings) {
        session->Set(setting.index, setting.raw);
    }
    // Set after the settings, so that it overrides a bypass value among them; a negative index
    // leaves theirs in force.
    if (bypassIndex >= 0) {
        session->Set(bypassIndex, bypass);
    }
    if (!start) {
        return session;
    }
    if (hostStart) {
        session->Update();
    } else {
        session->StartAsAfterSilence();
    }
    return session;
}

// Uses a session of its own, so the measurement leaves the state of main_ alone. The gain is
// output over input: 0.002 out for 0.001 in gives 2. Without a session it falls back to 1, no
// change.
double MachineStage::MeasureQuietGain(const std::vector<host::ParameterSetting>& settings) const {
    // One frame about 150 dB under full scale after a long silence: the floor holds the
    // envelope, so the gain is the makeup gain alone, whatever the threshold and knee.
    constexpr float                       kQuietSample = 0.001f; // at the machine's scale
    std::unique_ptr<host::MachineSession> probe        = Started(settings, -1, 0, false);
    if (!probe) {
        return 1.0;
    }
    float frame[2] = {kQuietSample, kQuietSample};
    probe->ProcessStereo(frame, 1);
    return static_cast<double>(frame[0]) / kQuietSample;
}

// Measured at the first call and kept, as each measurement makes a session. It depends on
// compressing_ and settings_, so configure first; when the machine is not compressing, the gain is
// 1 with no measurement.
double MachineStage::QuietGain() {
    if (!quietGainKnown_) {
        quietGain_      = compressing_ ? MeasureQuietGain(settings_) : 1.0;
        quietGainKnown_ = true;
    }
    return quietGain_;
}

bool MachineStage::Configure(const std::vector<host::ParameterSetting>& settings, bool listen,
                             bool hostStart, std::string* error) {
    main_ = Started(settings, -1, 0, hostStart);
    if (!main_) {
        *error = "the machine library made no machine";
        return false;
    }
    ReadFacts();
    settings_ = settings;
    if (!listen) {
        return true;
    }
    // The listener gets the same settings but with the bypass at its envelope value, found by
    // label in the machine's texts. A missing label and a session that cannot be made both end in
    // the error below, with main_ already in place.
    const MachineDescription&         description = main_->Description();
    const int                         bypass      = host::FindParameter(description, "Bypass");
    const std::optional<std::int32_t> envelope =
        host::RawForLabel(description, host::TextsOf(*main_), bypass, host::kBypassEnvelopeLabel);
    listener_ = envelope ? Started(settings, bypass, *envelope, hostStart) : nullptr;
    if (!listener_) {
        *error = "the machine cannot send its side-chain signal to the output";
        return false;
    }
    return true;
}

// Leaves the main session with its values set but not started, and makes no listener. The facts
// can still be read, as they come from the set values.
bool MachineStage::ConfigureUnstarted(const std::vector<host::ParameterSetting>& settings,
                                      std::string*                               error) {
    main_ = Started(settings, -1, 0, false, /*start=*/false);
    if (!main_) {
        *error = "the machine library made no machine";
        return false;
    }
    ReadFacts();
    settings_ = settings;
    return true;
}

void MachineStage::ReadFacts() {
    const MachineDescription&        description = main_->Description();
    const int                        bypass      = host::FindParameter(description, "Bypass");
    const std::optional<std::string> mode =
        bypass >= 0 ? main_->Text(bypass, main_->Get(bypass)) : std::nullopt;
    // An empty optional equals no string, so without a bypass parameter both flags are false.
    compressing_                          = mode == std::string(host::kBypassOffLabel);
    sendsSideChain_                       = mode == std::string(host::kBypassEnvelopeLabel);
    const int                        type = host::FindParameter(description, "F Type");
    const std::optional<std::string> filter =
        type >= 0 ? main_->Text(type, main_->Get(type)) : std::nullopt;
    // Here the empty optional counts as different: without a filter type parameter the side chain
    // is taken as filtered.
    filtersSideChain_ = filter != std::string(host::kPassthroughLabel);
    makeupDb_         = ValueNumber(*main_, host::FindParameter(description, "Gain"));
    thresholdDbfs_    = ValueNumber(*main_, host::FindParameter(description, "Treshold"));
}

// Changes the values in the existing sessions instead of making new ones, then reads the facts
// again, since a change may touch the mode, filter, makeup or threshold.
void MachineStage::Restage(const std::vector<host::ParameterSetting>& settings) {
    const int bypass = host::FindParameter(main_->Description(), "Bypass");
    for (const host::ParameterSetting& setting : settings) {
        main_->Set(setting.index, setting.raw);
        // The listener keeps sending the side-chain signal.
        if (listener_ && setting.index != bypass) {
            listener_->Set(setting.index, setting.raw);
        }
    }
    ReadFacts();
}

void MachineStage::Run(const float* samples, std::size_t frames) {
    ToMachineScale(samples, frames * static_cast<std::size_t>(channels_), work_);
    if (listener_) {
        // Copied before the main session runs, because that overwrites work_ in place. The
        // listener's result stays in side_ at the machine's scale.
        side_ = work_;
        RunListener(side_, frames);
    }
    RunMain(work_, frames);
    ToFullScale(work_, output_);
}

void MachineStage::ToMachineScale(const float* samples, std::size_t count,
                                  std::vector<float>& work) {
    work.resize(count);
    float* scaled = work.data();
    for (std::size_t i = 0; i < count; ++i) {
        scaled[i] = samples[i] * host::kFullScale;
    }
}

void MachineStage::RunMain(std::vector<float>& work, std::size_t frames) {
    RunSession(*main_, work.data(), frames);
}

void MachineStage::RunListener(std::vector<float>& sideChain, std::size_t frames) {
    RunSession(*listener_, sideChain.data(), frames);
}

void MachineStage::ToFullScale(const std::vector<float>& work, std::vector<float>& output) {
    output.resize(work.size());
    const float* from   = work.data();
    float*       scaled = output.data();
    for (std::size_t i = 0; i < work.size(); ++i) {
        scaled[i] = from[i] * host::kInverseFullScale;
    }
}

// Every channel count other than 1 runs as stereo, so the buffer must then hold two values per
// frame: 100 frames need 200.
void MachineStage::RunSession(host::MachineSession& session, float* samples, std::size_t frames) {
    if (channels_ == 1) {
        session.RunMono(samples, frames);
    } else {
        session.RunStereo(samples, frames);
    }
}

} // namespace trevo::engine
