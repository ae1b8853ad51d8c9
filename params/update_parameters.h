// Raw values of the ParameterBlock become the compressor's working values.
#ifndef TREVO_PARAMS_UPDATE_PARAMETERS_H
#define TREVO_PARAMS_UPDATE_PARAMETERS_H

#include "dsp/block_processing.h"
#include "dsp/coefficient_table.h"
#include "plugin/machine_interface.h"

namespace trevo::params {

// Applies every given raw value in host order (no-value markers keep their working value),
// recomputes the knee coefficients, and clears `filterState` when the filter type changes.
void UpdateParameters(const ParameterBlock& block, const dsp::CoefficientTable& table,
                      dsp::CompressorSettings& settings, dsp::FilterState& filterState);

// The gain law's part of UpdateParameters alone (threshold, ratio, knee, makeup gain and the
// knee coefficients), for a host that draws the law without running a machine or its table.
void UpdateGainLaw(const ParameterBlock& block, dsp::GainLaw& law);

} // namespace trevo::params

#endif
