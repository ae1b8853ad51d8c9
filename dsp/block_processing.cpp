// placeholder
#include "dsp/block_processing.h"
namespace trevo::dsp {
bool ProcessStereo(const CompressorSettings&, CompressorState&, StereoFrame*, float*, std::int32_t, std::int32_t) { return false; }
bool ProcessMono(const CompressorSettings&, CompressorState&, StereoFrame*, float*, std::int32_t, std::int32_t) { return false; }
}
