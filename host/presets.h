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
    // The host's detector controls it sets (Link=, Lookahead=, Mix=), after `settings`; a
    // preset with any, or that needs a key, is the command line's and Python's, not an LV2
    // preset (the plug-ins have no such ports).
    std::vector<std::string> detector = {};
    bool                     needsKey = false; // the detector hears a key (--key)

    bool ForPlugins() const { return detector.empty() && !needsKey; }
};

// The built-in presets, in the order `trevo presets` lists them.
const std::vector<Preset>& BuiltInPresets();

// The built-in preset of this name (any case), or null.
const Preset* FindPreset(const std::string& name);

// "bus-glue, vocal-level, ..." for messages.
std::string PresetNames();

} // namespace trevo::host

#endif
