// The transfer curve, measured through the machine with steady input levels (the static
// curve) or with a tone.
#ifndef TREVO_CLI_TRANSFER_CURVE_H
#define TREVO_CLI_TRANSFER_CURVE_H

#include <string>
#include <vector>

#include "host/machine_library.h"
#include "host/parameter_arguments.h"

namespace trevo::cli {

struct CurvePoint {
    double inputDbfs;
    double outputDbfs;
    double gainReductionDb; // without the makeup gain
};

struct TransferCurve {
    std::vector<CurvePoint>  points;
    double                   thresholdDbfs = 0.0;
    double                   makeupDb      = 0.0;
    std::vector<std::string> adjustments; // parameters the measurement had to change
    std::string              name = "static transfer curve"; // what was measured, for a picture
};

// The names of what `trevo curve --signal` measures with, for its check and the completion.
constexpr const char* kSteadySignal = "steady";
constexpr const char* kSineSignal   = "sine";

// What the machine is fed at each level: a steady level, or a sine of that peak level.
struct CurveSignal {
    double toneHz = 0.0; // 0: a steady level (the static curve)
};

// Feeds the machine a steady level (a constant signal on the mono path) at each step from
// `fromDbfs` to `toDbfs`, lets the detector settle, and reads the output level. The
// side-chain filter is set to "Passthrough" (a filter would remove the constant signal; it
// shapes what the detector hears, not the curve) and "Bypass" to "Off".
// With a tone (`signal.toneHz` above 0) each level is a sine of that peak level, the filter
// stays as set, and the output level is its peak once it is the same from one 0.1 s window
// to the next: a peak detector's envelope ripples on a tone, so this curve lies above the
// static one by more the slower the attack.
bool MeasureTransferCurve(const host::MachineLibrary&                library,
                          const std::vector<host::ParameterSetting>& settings, double fromDbfs,
                          double toDbfs, double stepDb, const CurveSignal& signal,
                          TransferCurve* curve, std::string* error);

} // namespace trevo::cli

#endif
