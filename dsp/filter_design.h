// The biquad designs of the side-chain filter at 44100 Hz, with fixed rounding points.
#ifndef TREVO_DSP_FILTER_DESIGN_H
#define TREVO_DSP_FILTER_DESIGN_H

#include "dsp/coefficient_entry.h"

namespace trevo::dsp {

// Design frequency in Hz of a cutoff index 0..127: 30.79 Hz .. 18639 Hz. Also the "F Cut" text.
double CutoffFrequencyHz(int cutoffIndex);

// The normalised design for filter type 0..3, cutoff index 0..127 and Q index 0..127.
CoefficientEntry DesignEntry(int type, int cutoffIndex, int qIndex);

} // namespace trevo::dsp

#endif
