// One stereo frame of the side-chain copy: left then right, host scale (full scale 32768).
#ifndef TREVO_DSP_STEREO_FRAME_H
#define TREVO_DSP_STEREO_FRAME_H

namespace trevo::dsp {

struct StereoFrame {
    float left;
    float right;
};

static_assert(sizeof(StereoFrame) == 2 * sizeof(float), "frames are packed float pairs");

} // namespace trevo::dsp

#endif
