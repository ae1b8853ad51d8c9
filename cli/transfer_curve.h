// The static transfer curve, measured through the machine with steady input levels.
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
};

// Feeds the machine a steady level (a constant signal on the mono path) at each step from
// `fromDbfs` to `toDbfs`, lets the detector settle, and reads the output level. The
// side-chain filter is set to "Passthrough" (a filter would remove the constant signal; it
// shapes what the detector hears, not the curve) and "Bypass" to "Off".
bool MeasureTransferCurve(const host::MachineLibrary&                library,
                          const std::vector<host::ParameterSetting>& settings, double fromDbfs,
                          double toDbfs, double stepDb, TransferCurve* curve, std::string* error);

} // namespace trevo::cli

#endif
