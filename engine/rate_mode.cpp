/*
 * Maps the rate modes to and from their names and picks the machine's rate; kModes lists what a
 * name can be matched to, so a new mode has to be added there as well as in the switch.
 */
#include "engine/rate_mode.h"

#include "host/machine_format.h"

namespace trevo::engine {

namespace {

constexpr RateMode kModes[] = {RateMode::Exact, RateMode::HostRate, RateMode::AsIs};

} // namespace

const char* RateModeName(RateMode mode) {
    switch (mode) {
    case RateMode::Exact:
        return "exact";
    case RateMode::HostRate:
        return "host-rate";
    case RateMode::AsIs:
        return "as-is";
    }
    return "exact";
}

std::optional<RateMode> RateModeNamed(const std::string& name) {
    for (RateMode mode : kModes) {
        if (name == RateModeName(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string RateModeChoices() {
    return std::string(RateModeName(RateMode::Exact)) + ", " + RateModeName(RateMode::HostRate) +
           " or " + RateModeName(RateMode::AsIs);
}

int MachineRateHz(RateMode mode, int signalRateHz) {
    // A 48000 Hz signal gives 44100 with Exact and 48000 with the others.
    return mode == RateMode::Exact ? host::kMachineRateHz : signalRateHz;
}

} // namespace trevo::engine
