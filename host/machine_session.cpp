/*
 * Owns one machine from creation to deletion and feeds it parameters and audio. Staged values wait
 * in the parameter writer until Update writes them into the machine's block; the Process calls
 * first apply what is pending, so a value set between blocks counts from the next one. Calls that
 * reach the machine need one that was created and not yet destroyed.
 */
#include "host/machine_session.h"

#include <algorithm>
#include <mutex>

namespace trevo::host {

MachineSession::MachineSession(const MachineLibrary& library, SessionOptions options)
    : description_(*library.Info()), services_(options.recorder), writer_(description_),
      machine_(library.CreateMachine()) {
    if (machine_ == nullptr) {
        return;
    }
    // The services are set up before Initialise runs, so the machine meets them, and the choice
    // about the adapter, from its first call on.
    services_.WithholdAdapters(options.withholdAdapter);
    machine_->hostServices = &services_;
    machine_->Initialise(options.initialiseArgument);
    if (options.start) {
        Start();
    }
}

MachineSession::~MachineSession() {
    Destroy();
}

void MachineSession::Destroy() {
    delete machine_;
    // Cleared so that the destructor's own call, after an explicit Destroy, deletes null and does
    // nothing.
    machine_ = nullptr;
}

void MachineSession::Update() {
    writer_.Write(*machine_->parameterBlock);
    machine_->UpdateParameters();
}

void MachineSession::ApplyPendingUpdate() {
    if (writer_.Pending()) {
        Update();
    }
}

bool MachineSession::ProcessStereo(float* samples, std::int32_t frameCount, std::int32_t workMode) {
    ApplyPendingUpdate();
    return machine_->Operation3(samples, frameCount, workMode);
}

bool MachineSession::ProcessMono(float* samples, std::int32_t frameCount, std::int32_t workMode) {
    ApplyPendingUpdate();
    return machine_->Operation4(samples, nullptr, frameCount, workMode);
}

void MachineSession::RunStereo(float* samples, std::size_t frameCount) {
    for (std::size_t done = 0; done < frameCount; done += kHostBlockFrames) {
        const std::size_t block = std::min(kHostBlockFrames, frameCount - done);
        // Stereo frames are interleaved, two floats each: 600 frames go out as 256, 256 and 88,
        // the last from float 1024.
        ProcessStereo(samples + 2 * done, static_cast<std::int32_t>(block));
    }
}

void MachineSession::RunMono(float* samples, std::size_t frameCount) {
    for (std::size_t done = 0; done < frameCount; done += kHostBlockFrames) {
        const std::size_t block = std::min(kHostBlockFrames, frameCount - done);
        ProcessMono(samples + done, static_cast<std::int32_t>(block));
    }
}

void MachineSession::Start() {
    AsAdapterMachine()->AdapterStart(nullptr);
}

void MachineSession::StartAsAfterSilence() {
    Start();
    float silentFrame[2] = {0.0f, 0.0f};
    // The count far exceeds the one-frame buffer, so this rests on work mode 0 leaving the samples
    // alone. The next call names exactly the one frame there is.
    ProcessStereo(silentFrame, kLongSilenceFrames, /*workMode=*/0);
    ProcessStereo(silentFrame, 1);
}

const char* MachineSession::FormatValue(std::int32_t parameterIndex, std::int32_t value) {
    return machine_->FormatValue(parameterIndex, value);
}

std::optional<std::string> MachineSession::Text(std::int32_t parameterIndex, std::int32_t value) {
    // Every machine formats into one text area of the process: the call and the copy under one
    // lock keep the texts of sessions on several threads apart.
    static std::mutex                 textArea;
    const std::lock_guard<std::mutex> lock(textArea);
    const char*                       text = FormatValue(parameterIndex, value);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

} // namespace trevo::host
