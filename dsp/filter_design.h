// The biquad designs of the side-chain filter at 44100 Hz, with fixed rounding points.
#ifndef TREVO_DSP_FILTER_DESIGN_H
#define TREVO_DSP_FILTER_DESIGN_H

#include "dsp/coefficient_entry.h"

namespace trevo::dsp {

// Design frequency in Hz of a cutoff index 0..127: 30.79 Hz .. 18639 Hz. Also the "F Cut" text.
double CutoffFrequencyHz(int cutoffIndex);

// The normalised design for filter type 0..3, cutoff index 0..127 and Q index 0..127.
CoefficientEntry DesignEntry(int type, int cutoffIndex, int qIndex);

// The pieces of DesignEntry, so that the table build can form each term only as often as its
// inputs change and still get the same bits.

// Terms that depend on the cutoff index alone; the floats are the design's rounding points.
struct CutoffTerms {
    float  fn;             // cutoff in cycles per sample at 44100 Hz
    double resonantQScale; // (f / 19000 + 1.9) / 2.9: the top of the low/high-pass Q range
    float  w0;             // cutoff in radians per sample
    float  sinW0;          // sine of the unrounded w0
    float  cosW0;          // cosine of the rounded w0
};

CutoffTerms DesignCutoffTerms(int cutoffIndex);

// The Q term d (in the place of 2Q) of the low-pass and high-pass designs: 0.1 .. 155.95.
float ResonantQTerm(const CutoffTerms& terms, int qIndex);

// The Q term d of the band-pass and notch designs (bandwidth form): 0.1 .. 4.1 at any cutoff.
float BandQTerm(int qIndex);

// Writes slots 1..5 of `entry` for filter type 0..3; slots 6..8 are left as they are.
void StoreDesign(int type, const CutoffTerms& terms, float d, CoefficientEntry& entry);

// StoreDesign in two parts: alpha of type 0..3 at Q term d (the low- and high-pass share theirs,
// the band-pass and notch theirs, a hyperbolic sine), then the entry from it.
double DesignAlpha(int type, const CutoffTerms& terms, float d);
void   StoreDesignWithAlpha(int type, const CutoffTerms& terms, double alpha,
                            CoefficientEntry& entry);

} // namespace trevo::dsp

#endif
