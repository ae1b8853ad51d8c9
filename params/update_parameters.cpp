// placeholder
#include "params/update_parameters.h"
namespace trevo::params {
void UpdateParameters(const ParameterBlock&, const dsp::CoefficientTable&, dsp::CompressorSettings&, dsp::FilterState&) {}
}
