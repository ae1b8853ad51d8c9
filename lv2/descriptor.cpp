// The LV2 entry: a static descriptor per plug-in of the bundle whose callbacks forward to
// PluginInstance. No exception leaves a callback; lv2_descriptor is the only exported symbol.
#include <lv2/core/lv2.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "lv2/inline_display.h"
#include "lv2/plugin_instance.h"
#include "lv2/port_layout.h"

namespace trevo::lv2 {
namespace {

PluginInstance* Instance(LV2_Handle handle) {
    return static_cast<PluginInstance*>(handle);
}

// The variant is a template argument, so each descriptor gets a function of its own with the port
// layout built in and need not look at the descriptor it is passed.
template <const Variant& Layout>
LV2_Handle Instantiate(const LV2_Descriptor* /*descriptor*/, double sampleRate,
                       const char* bundlePath, const LV2_Feature* const* features) {
    try {
        std::string                     error;
        // A std::string may not be built from a null pointer, so a missing path becomes an empty
        // one. Until release() below, the unique_ptr deletes the instance if anything throws.
        std::unique_ptr<PluginInstance> instance = PluginInstance::Create(
            bundlePath != nullptr ? bundlePath : "", sampleRate, Layout, &error);
        if (instance == nullptr) {
            std::fprintf(stderr, "trevo: %s\n", error.c_str());
            return nullptr;
        }
        // The feature list ends with a null entry, and the list itself may be null. The display is
        // optional: without the feature the instance is still returned.
        for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
            if (std::strcmp(features[i]->URI, TREVO_INLINEDISPLAY__queue_draw) == 0) {
                instance->SetInlineDisplay(
                    static_cast<const LV2_Inline_Display*>(features[i]->data));
            }
        }
        // From here the host owns the instance and gives it back through Cleanup().
        return instance.release();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "trevo: cannot instantiate: %s\n", failure.what());
        return nullptr;
    }
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instance(handle)->ConnectPort(port, data);
}

void Activate(LV2_Handle handle) {
    Instance(handle)->Activate();
}

void Run(LV2_Handle handle, uint32_t frameCount) {
    Instance(handle)->Run(frameCount);
}

// Ends the ownership that Instantiate() released; the handle must not be used afterwards.
void Cleanup(LV2_Handle handle) {
    delete Instance(handle);
}

LV2_Inline_Display_Image_Surface* RenderInline(LV2_Handle handle, uint32_t width,
                                               uint32_t maxHeight) {
    try {
        // An exception must not cross the host's C call, so a failed drawing is reported as no
        // image.
        return Instance(handle)->RenderInline(width, maxHeight);
    } catch (...) {
        return nullptr;
    }
}

const void* ExtensionData(const char* uri) {
    // Static because the host keeps the returned pointer beyond this call.
    static const LV2_Inline_Display_Interface inlineDisplay = {RenderInline};
    if (std::strcmp(uri, TREVO_INLINEDISPLAY__interface) == 0) {
        return &inlineDisplay;
    }
    return nullptr;
}

// The position here is the index the host asks for. The null entry is the optional deactivate
// callback.
const LV2_Descriptor kDescriptors[] = {
    {TREVO_LV2_STEREO_URI, Instantiate<kStereo>, ConnectPort, Activate, Run, nullptr, Cleanup,
     ExtensionData},
    {TREVO_LV2_MONO_URI, Instantiate<kMono>, ConnectPort, Activate, Run, nullptr, Cleanup,
     ExtensionData},
    {TREVO_LV2_SIDECHAIN_URI, Instantiate<kStereoSideChain>, ConnectPort, Activate, Run, nullptr,
     Cleanup, ExtensionData},
};

} // namespace
} // namespace trevo::lv2

// A host counts up from 0 until it gets null: with three descriptors, indices 0 to 2 give one and
// 3 ends the list.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    constexpr uint32_t kCount =
        sizeof(trevo::lv2::kDescriptors) / sizeof(trevo::lv2::kDescriptors[0]);
    return index < kCount ? &trevo::lv2::kDescriptors[index] : nullptr;
}
