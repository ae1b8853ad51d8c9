// Parameters in host order: the order of the descriptor list, the ParameterBlock and FormatValue.
#ifndef TREVO_PARAMS_PARAMETER_INDEX_H
#define TREVO_PARAMS_PARAMETER_INDEX_H

namespace trevo::params {

enum class ParameterIndex : int {
    FilterType   = 0, // "F Type"
    FilterCutoff = 1, // "F Cut"
    FilterQ      = 2, // "F Q"
    Threshold    = 3, // "Treshold"
    Ratio        = 4, // "Ratio"
    Knee         = 5, // "Knee"
    Attack       = 6, // "Attack"
    Decay        = 7, // "Decay"
    Gain         = 8, // "Gain"
    Bypass       = 9, // "Bypass"
};

constexpr int kParameterCount = 10;

} // namespace trevo::params

#endif
