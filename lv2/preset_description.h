// The built-in presets as LV2 presets of the plug-ins, made at build time from the same preset
// table `trevo presets` lists, so that a host's preset menu and the command line agree.
#ifndef TREVO_LV2_PRESET_DESCRIPTION_H
#define TREVO_LV2_PRESET_DESCRIPTION_H

#include <string>

#include "host/machine_parameters.h"
#include "host/presets.h"
#include "lv2/bundle_description.h"
#include "lv2/port_layout.h"
#include "plugin/machine_interface.h"

namespace trevo::lv2 {

// Whether the plug-in of `variant` offers `preset`: one that needs a key only with a key of
// its own, one that sets a host control only where that control is a port.
bool Offers(const Variant& variant, const host::Preset& preset);

// The URI of `preset` on the plug-in of `variant`.
std::string PresetUri(const BundleFacts& facts, const Variant& variant, const host::Preset& preset);

// The manifest's lines naming every preset, the plug-in it applies to and its file.
std::string PresetManifestTtl(const BundleFacts& facts);

// presets.ttl: every preset with every control of its plug-in in the ports' units (what a preset
// does not name stays at its default, as `trevo process --preset` starts from the defaults);
// empty, with the reason in `error`, when a preset does not parse.
std::string PresetsTtl(const MachineDescription& description, const host::ValueText& texts,
                       const BundleFacts& facts, std::string* error);

constexpr const char* kPresetsFileName = "presets.ttl";

} // namespace trevo::lv2

#endif
