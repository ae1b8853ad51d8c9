#include "host/presets.h"

#include "host/ascii_text.h"

namespace trevo::host {

// Every preset names each value it relies on, "Bypass" Off included, so that it does not depend
// on the machine's defaults. The figures in the comments
// were measured through the machine with `trevo process` and `trevo curve`.
// A preset whose attack lets transients through has no makeup gain: the hits keep their own
// peak, so material normalised to -0.1 dBFS stays below full scale (with 1 and 2 dB of makeup,
// bus-glue and drum-punch took drums to +0.9 and +1.9 dBFS).
const std::vector<Preset>& BuiltInPresets() {
    static const std::vector<Preset> presets = {
        {"bus-glue",
         "gentle glue for a mix bus or a group: 2:1 over a soft knee, slow enough to keep the "
         "transients, bass kept out of the detector",
         {"F Type=12dB hp", "F Cut=95Hz", "F Q=0.38", "Treshold=-18dB", "Ratio=2:1", "Knee=17dB",
          "Attack=30ms", "Decay=300ms", "Gain=0dB", "Bypass=Off"}},
        {"vocal-level",
         "evens out a voice's loud and quiet phrases: 3:1 with a soft knee, quick attack, "
         "breath and rumble kept out of the detector",
         {"F Type=12dB hp", "F Cut=125Hz", "F Q=0.38", "Treshold=-30dB", "Ratio=3:1", "Knee=17dB",
          "Attack=5ms", "Decay=150ms", "Gain=6dB", "Bypass=Off"}},
        {"drum-punch",
         "lets each hit's attack through and pulls the body down right after it, for more "
         "punch",
         {"F Type=12dB hp", "F Cut=55Hz", "F Q=0.38", "Treshold=-20dB", "Ratio=4:1", "Knee=9dB",
          "Attack=20ms", "Decay=90ms", "Gain=0dB", "Bypass=Off"}},
        {"de-ess",
         "tames sibilance: the detector hears only a narrow band around 6.5 kHz, so "
         "\"s\" sounds turn the voice down and the rest passes",
         {"F Type=12dB bp", "F Cut=6500Hz", "F Q=0.32oct", "Treshold=-30dB", "Ratio=5:1",
          "Knee=9dB", "Attack=0.5ms", "Decay=60ms", "Gain=0dB", "Bypass=Off"}},
        {"limiter",
         "a fast, hard 25:1 ceiling at -3 dBFS for peaks; the detector hears 5 ms ahead, so "
         "that a sudden peak meets the gain of its own level (within 0.1 dB of the curve)",
         {"F Type=Passthrough", "Treshold=-3dB", "Ratio=25:1", "Knee=0dB", "Attack=0.1ms",
          "Decay=80ms", "Gain=0dB", "Bypass=Off"},
         {"Lookahead=5ms"}},
        {"duck",
         "music under a voice: the key (--key, the voice) turns the music down fast while it "
         "speaks and lets it back up over about 300 ms",
         {"F Type=12dB hp", "F Cut=150Hz", "F Q=0.38", "Treshold=-40dB", "Ratio=6:1", "Knee=6dB",
          "Attack=2ms", "Decay=300ms", "Gain=0dB", "Bypass=Off"},
         {},
         true},
        {"parallel",
         "parallel compression: a hard-squashed copy mixed 40 % under the dry signal, which "
         "keeps its transients",
         {"F Type=12dB hp", "F Cut=60Hz", "F Q=0.38", "Treshold=-36dB", "Ratio=8:1", "Knee=6dB",
          "Attack=1ms", "Decay=120ms", "Gain=12dB", "Bypass=Off"},
         {"Mix=40%"}},
    };
    return presets;
}

const Preset* FindPreset(const std::string& name) {
    const std::string key = Lowercase(name);
    for (const Preset& preset : BuiltInPresets()) {
        if (preset.name == key) {
            return &preset;
        }
    }
    return nullptr;
}

std::string PresetNames() {
    std::string names;
    for (const Preset& preset : BuiltInPresets()) {
        names += (names.empty() ? "" : ", ") + preset.name;
    }
    return names;
}

} // namespace trevo::host
