/*
 * Runs blocks of samples through the machine and, when listening, also obtains its side-chain
 * signal. Configure comes first: it sets the parameters, reads back what the machine says of them
 * and, for listening, prepares a second session with the same settings but its Bypass at
 * "Envelope". Run then scales each block up to the machine's range, lets each session work in
 * place on its own buffer and scales the main result back.
 */
#include "cli/machine_stage.h"

#include <cstdlib>

namespace trevo::cli {

namespace {

// The number at the start of the machine's text for the value that runs, or 0.
double ValueNumber(host::MachineSession& session, int index) {
    return index >= 0 ? TextNumber(session.Text(index, session.Get(index)), 0.0) : 0.0;
}

} // namespace

// strtod reads as far as the text is a number, so "-20 dB" gives -20. Text such as "Off" leaves
// `end` at the start, which tells "no number" apart from a real 0.
double TextNumber(const std::optional<std::string>& text, double otherwise) {
    if (!text) {
        return otherwise;
    }
    char*        end    = nullptr;
    const double number = std::strtod(text->c_str(), &end);
    return end == text->c_str() ? otherwise : number;
}

MachineStage::MachineStage(const host::MachineLibrary& library, int channels)
    : library_(library), channels_(channels),
      main_(std::make_unique<host::MachineSession>(library)) {}

bool MachineStage::Configure(const std::vector<host::ParameterSetting>& settings, bool listen,
                             std::string* error) {
    if (!main_->Valid()) {
        *error = "the machine library made no machine";
        return false;
    }
    for (const host::ParameterSetting& setting : settings) {
        main_->Set(setting.index, setting.raw);
    }
    // The texts below are read only after every setting is in and updated, so they describe the
    // values that Run will use.
    main_->Update();
    const MachineDescription& description = main_->Description();
    const int                 bypass      = host::FindParameter(description, "Bypass");
    compressing_   = bypass >= 0 && main_->Text(bypass, main_->Get(bypass)) == "Off";
    makeupDb_      = ValueNumber(*main_, host::FindParameter(description, "Gain"));
    thresholdDbfs_ = ValueNumber(*main_, host::FindParameter(description, "Treshold"));
    if (!listen) {
        return true;
    }
    const std::optional<std::int32_t> envelope =
        host::RawForLabel(description, host::TextsOf(*main_), bypass, "Envelope");
    listener_ = std::make_unique<host::MachineSession>(library_);
    if (!envelope || !listener_->Valid()) {
        *error = "the machine cannot send its side-chain signal to the output";
        return false;
    }
    for (const host::ParameterSetting& setting : settings) {
        listener_->Set(setting.index, setting.raw);
    }
    // Set after the loop, so that it overrides a Bypass among the settings.
    listener_->Set(bypass, *envelope);
    listener_->Update();
    return true;
}

void MachineStage::Run(const float* samples, std::size_t frames) {
    const std::size_t count = frames * static_cast<std::size_t>(channels_);
    work_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        work_[i] = samples[i] * host::kFullScale;
    }
    if (listener_) {
        // Copied before main_ runs, because a session overwrites the samples it is given; both
        // must start from the same input.
        side_ = work_;
        RunSession(*listener_, side_.data(), frames);
    }
    RunSession(*main_, work_.data(), frames);
    output_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        output_[i] = work_[i] * host::kInverseFullScale;
    }
}

void MachineStage::RunSession(host::MachineSession& session, float* samples, std::size_t frames) {
    if (channels_ == 1) {
        session.RunMono(samples, frames);
    } else {
        session.RunStereo(samples, frames);
    }
}

} // namespace trevo::cli
