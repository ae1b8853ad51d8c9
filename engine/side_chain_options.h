// What a host asks of the detector beyond the machine's own controls: where the detector
// listens (the program or a key signal), how the channels share a gain, how far ahead the
// detector hears, and how much of the dry signal is mixed back in.
#ifndef TREVO_ENGINE_SIDE_CHAIN_OPTIONS_H
#define TREVO_ENGINE_SIDE_CHAIN_OPTIONS_H

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "host/control_table.h"

namespace trevo::engine {

// The most channels a signal may have (7.1).
constexpr int kMostChannels = 8;
// The longest lookahead a host offers, in ms.
constexpr double kLongestLookaheadMs = host::kLongestLookaheadMs;

// In the order of the control table's choices of "Link".
enum class Link {
    Linked,   // one gain for every channel (the stereo machine; beyond two the smallest gain)
    Unlinked, // each channel its own gain, from the machine's mono path
    MidSide,  // mid (L+R)/2 and side (L-R)/2 each through the mono path, then L = M+S, R = M-S
};

const char*         LinkName(Link link);
std::optional<Link> LinkNamed(const std::string& name);

// "5ms", "0.005s" or a plain number of ms; none when it is not one or lies outside 0 .. 20 ms.
std::optional<double> LookaheadMsNamed(const std::string& text);
// "50%" or a plain number of percent, as the compressed part 0 .. 1; none outside 0 .. 100 %.
std::optional<double> MixNamed(const std::string& text);

// A lookahead of `ms` in whole frames at a rate, the nearest.
inline std::size_t LookaheadFrames(double ms, int rateHz) {
    return static_cast<std::size_t>(std::lround(ms * rateHz / 1000.0));
}

struct SideChainOptions {
    int    keyChannels = 0; // 0: the detector hears the program itself
    Link   link        = Link::Linked;
    double lookaheadMs = 0.0; // 0 .. kLongestLookaheadMs
    double mix         = 1.0; // the compressed part, 0 .. 1; the rest is the dry signal

    // Whether the program's gain must be learnt from detector machines of their own: anything
    // but the machine on the program's own frames, mono or stereo, linked.
    bool NeedsGainPath(int channels) const {
        return keyChannels > 0 || link != Link::Linked || lookaheadMs > 0.0 || mix != 1.0 ||
               channels > 2;
    }
    std::size_t LookaheadFrames(int rateHz) const {
        return engine::LookaheadFrames(lookaheadMs, rateHz);
    }
};

// Sets the option a NAME=VALUE names (a host-side row of the control table: "Link",
// "Lookahead" or "Mix", in any case): false when NAME is none of them; with a reason in
// `error` when VALUE is not one of its values.
bool SetSideChainOption(const std::string& name, const std::string& value,
                        SideChainOptions* options, std::string* error);

} // namespace trevo::engine

#endif
