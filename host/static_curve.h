// The static curve: the steady output level for a steady input level, from the machine's own
// gain law (its parameter update and gain computer, linked in), for pictures of the curve that
// must agree with what `trevo curve` measures through the machine.
#ifndef TREVO_HOST_STATIC_CURVE_H
#define TREVO_HOST_STATIC_CURVE_H

#include <cstdint>

#include "dsp/gain_computer.h"

namespace trevo::host {

class StaticCurve {
public:
    // From the raw values of "Treshold", "Ratio", "Knee" and "Gain". Allocates nothing.
    StaticCurve(std::int32_t thresholdRaw, std::int32_t ratioRaw, std::int32_t kneeRaw,
                std::int32_t gainRaw);

    // The output level in dBFS once the detector has settled on a steady input (full scale
    // 32768 is 0 dBFS), makeup gain included.
    double OutputDbfs(double inputDbfs) const;
    // The reduction in dB at that input, makeup gain taken out (0 below the knee).
    double ReductionDb(double inputDbfs) const;
    // The detector level in dBFS whose reduction is `reductionDb`: the inverse of ReductionDb
    // above the knee's lower edge (that edge for 0, the top of the range for more than the
    // curve reaches there).
    double LevelForReductionDb(double reductionDb) const;

    double ThresholdDbfs() const { return thresholdDbfs_; }
    // The soft knee's lower and upper edges in dBFS (both the threshold for a hard knee).
    double KneeLowDbfs() const { return kneeLowDbfs_; }
    double KneeHighDbfs() const { return kneeHighDbfs_; }
    double MakeupDb() const { return makeupDb_; }

private:
    dsp::GainLaw law_{};
    double       thresholdDbfs_ = 0.0;
    double       kneeLowDbfs_   = 0.0;
    double       kneeHighDbfs_  = 0.0;
    double       makeupDb_      = 0.0;
};

} // namespace trevo::host

#endif
