// How a signal at any rate meets the machine, which is made for 44100 Hz: the one choice
// every host names the same way.
#ifndef TREVO_ENGINE_RATE_MODE_H
#define TREVO_ENGINE_RATE_MODE_H

#include <optional>
#include <string>

namespace trevo::engine {

enum class RateMode {
    // The machine at 44100 Hz on a converted copy; its gain applied to the signal's own
    // samples at their rate (the side-chain signal itself converted back).
    Exact,
    // The machine at the signal's rate, times and frequencies converted to its steps there:
    // no latency, what a plug-in host runs.
    HostRate,
    // The machine at the signal's rate with the raw values as given: its times and
    // frequencies scale with the rate.
    AsIs,
};

// "exact", "host-rate", "as-is".
const char*             RateModeName(RateMode mode);
std::optional<RateMode> RateModeNamed(const std::string& name);
// The names, as a help text lists them: "exact, host-rate or as-is".
std::string RateModeChoices();

// The rate the machine runs at for a signal at `signalRateHz`.
int MachineRateHz(RateMode mode, int signalRateHz);

} // namespace trevo::engine

#endif
