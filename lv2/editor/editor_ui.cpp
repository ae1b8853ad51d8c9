// The LV2 UI entry points of the editor: one X11 UI per plug-in, over EditorWindow.
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "lv2/bundle_description.h"
#include "lv2/editor/editor_window.h"
#include "lv2/port_layout.h"

namespace {

using trevo::lv2::EditorWindow;

// Walks the host's feature array to its null end and gives the data of the first entry whose URI
// matches. A null array counts as an empty one, so null comes back where the feature is absent.
const void* FindFeature(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, uri) == 0) {
            return features[i]->data;
        }
    }
    return nullptr;
}

// The sample rate among the host's options (param:sampleRate as a float, double or int), or 0
// where it gives none.
double HostRateHz(const LV2_Feature* const* features) {
    // Option keys and types are numbers the host assigns to URIs, so the options can't be read
    // without its map feature.
    const auto* map = static_cast<const LV2_URID_Map*>(FindFeature(features, LV2_URID__map));
    const auto* options =
        static_cast<const LV2_Options_Option*>(FindFeature(features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr) {
        return 0.0;
    }
    const LV2_URID rate      = map->map(map->handle, LV2_PARAMETERS__sampleRate);
    const LV2_URID asFloat   = map->map(map->handle, LV2_ATOM__Float);
    const LV2_URID asDouble  = map->map(map->handle, LV2_ATOM__Double);
    const LV2_URID asInteger = map->map(map->handle, LV2_ATOM__Int);
    // The array has no count: an option with key 0 ends it.
    for (const LV2_Options_Option* option = options; option->key != 0; ++option) {
        if (option->key != rate || option->value == nullptr) {
            continue;
        }
        // Type and size must both agree before the bytes are copied. A rate that fits none of the
        // three forms is passed over, and the search goes on.
        if (option->type == asFloat && option->size == sizeof(float)) {
            float value = 0.0f;
            std::memcpy(&value, option->value, sizeof(value));
            return value;
        }
        if (option->type == asDouble && option->size == sizeof(double)) {
            double value = 0.0;
            std::memcpy(&value, option->value, sizeof(value));
            return value;
        }
        if (option->type == asInteger && option->size == sizeof(std::int32_t)) {
            std::int32_t value = 0;
            std::memcpy(&value, option->value, sizeof(value));
            return value;
        }
    }
    return 0.0;
}

// Builds the window and hands its X id to the host as the widget. An unknown plug-in URI, no
// bundle path, no write function or a failed Create gives null, which tells the host there is no
// UI.
LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    const trevo::lv2::Variant* variant = trevo::lv2::VariantOfUri(pluginUri);
    if (variant == nullptr || bundlePath == nullptr || write == nullptr) {
        return nullptr;
    }
    // Without the parent feature this is 0, which Create takes as a request for a top-level
    // window.
    const auto  parent = reinterpret_cast<std::uintptr_t>(FindFeature(features, LV2_UI__parent));
    const auto* resize = static_cast<const LV2UI_Resize*>(FindFeature(features, LV2_UI__resize));
    std::string error;
    std::unique_ptr<EditorWindow> editor;
    try {
        // The lambda copies `write` and `controller`, as it is called long after this function has
        // returned. Format 0 means a plain float, so the size has to be that of a float.
        editor = EditorWindow::Create(
            bundlePath, *variant, parent,
            [write, controller](std::uint32_t port, float value) {
                write(controller, port, sizeof(float), 0, &value);
            },
            &error);
    } catch (...) {
        // The caller is C code, which an exception must not reach.
        return nullptr;
    }
    if (editor == nullptr) {
        return nullptr;
    }
    editor->SetHostRate(HostRateHz(features));
    if (resize != nullptr) {
        resize->ui_resize(resize->handle, trevo::lv2::kPreferredWidth,
                          trevo::lv2::kPreferredHeight);
    }
    *widget = reinterpret_cast<LV2UI_Widget>(static_cast<std::uintptr_t>(editor->WindowId()));
    // Ownership passes to the host here; Cleanup takes it back through the same pointer.
    return editor.release();
}

void Cleanup(LV2UI_Handle handle) {
    delete static_cast<EditorWindow*>(handle);
}

// Takes plain float values alone (format 0); anything else is dropped before the buffer is read.
void PortEvent(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format,
               const void* buffer) {
    if (format != 0 || size != sizeof(float) || buffer == nullptr) {
        return;
    }
    float value = 0.0f;
    std::memcpy(&value, buffer, sizeof(float));
    static_cast<EditorWindow*>(handle)->PortEvent(port, value);
}

// The meaning turns round here: EditorWindow::Idle gives true while the window is open, LV2
// expects 0 for that and non-zero once the UI is closed. An exception counts as closed.
int Idle(LV2UI_Handle handle) {
    try {
        return static_cast<EditorWindow*>(handle)->Idle() ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

const void* ExtensionData(const char* uri) {
    // Static, because the host uses the pointer after this call returns.
    static const LV2UI_Idle_Interface idle = {Idle};
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) {
        return &idle;
    }
    return nullptr;
}

// The editors' URIs, made once from the plug-ins' (the descriptor keeps pointers to them).
struct Editors {
    // Each descriptor points into the string of the same index, so the strings must not change,
    // and the struct must not be copied or moved, once the constructor has run.
    std::string      uris[std::size(trevo::lv2::kVariants)];
    LV2UI_Descriptor descriptors[std::size(trevo::lv2::kVariants)];
    Editors() {
        for (std::size_t i = 0; i < std::size(trevo::lv2::kVariants); ++i) {
            uris[i] = std::string(TREVO_LV2_URI_BASE) + trevo::lv2::kVariants[i].uriSuffix +
                      trevo::lv2::kEditorUriSuffix;
            descriptors[i] = {uris[i].c_str(), Instantiate, Cleanup, PortEvent, ExtensionData};
        }
    }
};

} // namespace

// Hosts count `index` up from 0 until they get null. The table is built at the first call and
// lives on, since hosts keep the descriptors.
extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor*
lv2ui_descriptor(std::uint32_t index) {
    static const Editors editors;
    return index < std::size(trevo::lv2::kVariants) ? &editors.descriptors[index] : nullptr;
}
