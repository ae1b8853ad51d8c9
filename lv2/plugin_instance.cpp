#include "lv2/plugin_instance.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "host/machine_parameters.h"
#include "host/parameter_units.h"

namespace trevo::lv2 {
namespace {

using host::kFullScale;
using host::kInverseFullScale;

// The "Gain Reduction" port's declared maximum, in dB.
constexpr double kLargestReportedReductionDb = 120.0;

} // namespace

std::unique_ptr<PluginInstance> PluginInstance::Create(const std::string& bundlePath,
                                                       double sampleRateHz, std::string* error) {
    std::string path = bundlePath;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += kMachineFileName;
    std::unique_ptr<host::MachineLibrary> library = host::MachineLibrary::Open(path, error);
    if (library == nullptr) {
        return nullptr;
    }
    if (library->Info()->parameterCount != static_cast<std::int32_t>(kParameterCount)) {
        if (error != nullptr) {
            *error = "'" + path + "' does not describe the ten parameters this bundle declares";
        }
        return nullptr;
    }
    std::unique_ptr<PluginInstance> instance(new PluginInstance(std::move(library), sampleRateHz));
    instance->session_ = instance->NewSession();
    if (instance->session_ == nullptr) {
        if (error != nullptr) {
            *error = "the machine library made no machine";
        }
        return nullptr;
    }
    const host::ParameterMap parameters(*instance->library_->Info());
    instance->gainParameter_   = parameters.IndexOf(host::Parameter::Gain);
    instance->bypassParameter_ = parameters.IndexOf(host::Parameter::Bypass);
    const std::optional<std::int32_t> off =
        host::RawForLabel(*instance->library_->Info(), host::TextsOf(*instance->session_),
                          instance->bypassParameter_, host::kBypassOffLabel);
    if (instance->gainParameter_ < 0 || !off) {
        if (error != nullptr) {
            *error = "'" + path + "' has no \"Gain\" parameter or no \"Bypass\" of \"Off\"";
        }
        return nullptr;
    }
    instance->bypassOff_ = *off;
    return instance;
}

PluginInstance::PluginInstance(std::unique_ptr<host::MachineLibrary> library, double sampleRateHz)
    : library_(std::move(library)), sampleRateHz_(sampleRateHz) {
    const MachineDescription& description = *library_->Info();
    for (std::uint32_t i = 0; i < kParameterCount; ++i) {
        const ParameterDescriptor& descriptor = *description.parameterList[i];
        minimum_[i]                           = descriptor.minimum;
        maximum_[i]                           = descriptor.maximum;
        raw_[i]                               = descriptor.defaultValue;
    }
}

std::unique_ptr<host::MachineSession> PluginInstance::NewSession() const {
    host::SessionOptions options;
    options.start = false; // activate() starts the adapter
    auto session  = std::make_unique<host::MachineSession>(*library_, options);
    if (!session->Valid()) {
        return nullptr;
    }
    return session;
}

void PluginInstance::ConnectPort(std::uint32_t port, void* data) {
    if (port < kParameterCount) {
        controls_[port] = static_cast<const float*>(data);
        return;
    }
    switch (port) {
    case kGainReductionPort:
        gainReduction_ = static_cast<float*>(data);
        break;
    case kInLeftPort:
        inLeft_ = static_cast<const float*>(data);
        break;
    case kInRightPort:
        inRight_ = static_cast<const float*>(data);
        break;
    case kOutLeftPort:
        outLeft_ = static_cast<float*>(data);
        break;
    case kOutRightPort:
        outRight_ = static_cast<float*>(data);
        break;
    default:
        break;
    }
}

void PluginInstance::Activate() {
    if (ranSinceStart_) {
        // A fresh machine, so that no history survives; on failure the old one carries on.
        std::unique_ptr<host::MachineSession> fresh;
        try {
            fresh = NewSession();
        } catch (...) {
        }
        if (fresh != nullptr) {
            session_ = std::move(fresh);
        }
    }
    session_->Start();
    ranSinceStart_ = false;
}

void PluginInstance::ReadControls() {
    for (std::uint32_t i = 0; i < kParameterCount; ++i) {
        if (controls_[i] == nullptr || std::isnan(*controls_[i])) {
            continue; // keeps the last value (the default before any)
        }
        const float value = std::clamp(*controls_[i], static_cast<float>(minimum_[i]),
                                       static_cast<float>(maximum_[i]));
        raw_[i]           = static_cast<std::int32_t>(std::lround(value));
        // The session's writer sends only what changed, before the next slice.
        session_->Set(static_cast<int>(i), raw_[i]);
    }
}

void PluginInstance::Run(std::uint32_t frameCount) {
    ReadControls();
    ranSinceStart_ = true;
    meter_.Reset();
    if (inLeft_ != nullptr && inRight_ != nullptr && outLeft_ != nullptr && outRight_ != nullptr) {
        for (std::uint32_t done = 0; done < frameCount;) {
            const auto slice = static_cast<std::uint32_t>(
                std::min<std::size_t>(host::kHostBlockFrames, frameCount - done));
            RunSlice(done, slice);
            done += slice;
        }
    }
    if (gainReduction_ != nullptr) {
        double reductionDb = 0.0;
        if (raw_[bypassParameter_] == bypassOff_) {
            reductionDb =
                std::min(meter_.LargestReductionDb(host::MakeupGainDb(raw_[gainParameter_])),
                         kLargestReportedReductionDb);
        }
        *gainReduction_ = static_cast<float>(reductionDb);
    }
}

void PluginInstance::RunSlice(std::uint32_t offset, std::uint32_t frames) {
    const float* inLeft  = inLeft_ + offset;
    const float* inRight = inRight_ + offset;
    for (std::uint32_t i = 0; i < frames; ++i) {
        interleaved_[2 * i]     = inLeft[i] * kFullScale;
        interleaved_[2 * i + 1] = inRight[i] * kFullScale;
    }
    session_->ProcessStereo(interleaved_, static_cast<std::int32_t>(frames));
    // Inputs are read before the outputs at the same index are written: hosts may process in
    // place (the same buffer for in and out).
    float* outLeft  = outLeft_ + offset;
    float* outRight = outRight_ + offset;
    for (std::uint32_t i = 0; i < frames; ++i) {
        meter_.AddStereo(inLeft[i], inRight[i], interleaved_[2 * i], interleaved_[2 * i + 1]);
        outLeft[i]  = interleaved_[2 * i] * kInverseFullScale;
        outRight[i] = interleaved_[2 * i + 1] * kInverseFullScale;
    }
}

} // namespace trevo::lv2
