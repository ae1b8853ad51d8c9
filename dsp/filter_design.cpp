#include "dsp/filter_design.h"

#include <cmath>

namespace trevo::dsp {

// log(f + 361) rises in equal steps over the 128 indices: 30.79 Hz at 0, 18639 Hz at 127.
double CutoffFrequencyHz(int cutoffIndex) {
    return std::pow(50.0, (cutoffIndex + 1) * 0.0078125) * 380.0 - 361.0;
}

} // namespace trevo::dsp
