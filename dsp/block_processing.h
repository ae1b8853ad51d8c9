// The two audio entries: copy a block into scratch, filter the copy, detect, apply "Bypass".
#ifndef TREVO_DSP_BLOCK_PROCESSING_H
#define TREVO_DSP_BLOCK_PROCESSING_H

#include <cstdint>

#include "dsp/detector.h"
#include "dsp/gain_computer.h"
#include "dsp/side_chain_filter.h"
#include "dsp/stereo_frame.h"

namespace trevo::dsp {

enum BypassMode : std::int32_t {
    Envelope = 0, // the filtered side-chain copy is the output
    Off      = 1, // the compressor works
    On       = 2, // and every value above: the samples pass untouched
};

// Everything that depends only on the parameters; read, never written, by block processing.
struct CompressorSettings {
    std::int32_t    bypassMode;
    FilterSelection filter;
    Ballistics      ballistics;
    GainLaw         law;
};

// What one block leaves for the next.
struct CompressorState {
    FilterState filter;
    double      envelope;
};

// Work modes 0, 1 and 2 only let the envelope decay and answer false, true, false; any other
// mode processes the block in place and answers true. `scratch` holds kMaxFramesPerBlock frames;
// a longer block goes in consecutive slices of that size, and a negative count changes nothing.
bool ProcessStereo(const CompressorSettings& settings, CompressorState& state, StereoFrame* scratch,
                   float* samples, std::int32_t frameCount, std::int32_t workMode);
bool ProcessMono(const CompressorSettings& settings, CompressorState& state, StereoFrame* scratch,
                 float* samples, std::int32_t frameCount, std::int32_t workMode);

} // namespace trevo::dsp

#endif
