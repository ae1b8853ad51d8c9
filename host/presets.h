// Named starting points for the machine's parameters, shared by every face that offers them.
#ifndef TREVO_HOST_PRESETS_H
#define TREVO_HOST_PRESETS_H

#include <string>
#include <vector>

namespace trevo::host {

struct Preset {
    std::string              name;     // "bus-glue"
    std::string              use;      // one line on what it is for
    std::vector<std::string> settings; // NAME=VALUE in the --set syntax, in units where they exist
    // The host's detector controls it sets (Link=, Lookahead=, Mix=), after `settings`; an LV2
    // plug-in offers the preset where it has those ports, and one that needs a key only where
    // it has a key (lv2/preset_description.h).
    std::vector<std::string> detector = {};
    bool                     needsKey = false; // the detector hears a key (--key)
};

// The built-in presets, in the order `trevo presets` lists them.
const std::vector<Preset>& BuiltInPresets();

// The built-in preset of this name (any case), or null.
const Preset* FindPreset(const std::string& name);

// "bus-glue, vocal-level, ..." for messages.
std::string PresetNames();

} // namespace trevo::host

#endif
