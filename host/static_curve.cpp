#include "host/static_curve.h"

#include <algorithm>
#include <cmath>

#include "params/parameter_laws.h"
#include "params/update_parameters.h"

namespace trevo::host {
namespace {

// dB per neper: the knee's width is counted in nepers of level.
const double kDecibelsPerNeper = 20.0 / std::log(10.0);
// The inverse search: 60 halvings of the level range leave far less than 1e-6 dB.
constexpr int    kInverseSteps    = 60;
constexpr double kHighestLevelDb  = 24.0; // the search's top, above full scale
constexpr double kLowestLevelDbfs = -120.0;

double LevelDb(double level) {
    return 20.0 * std::log10(level);
}

} // namespace

StaticCurve::StaticCurve(std::int32_t thresholdRaw, std::int32_t ratioRaw, std::int32_t kneeRaw,
                         std::int32_t gainRaw) {
    // Only the gain law's four values are given; the rest keep their (unused) working values.
    ParameterBlock block{};
    block.filterType   = kNoByteValue;
    block.filterCutoff = kNoByteValue;
    block.filterQ      = kNoByteValue;
    block.threshold    = static_cast<std::uint8_t>(thresholdRaw);
    block.ratio        = static_cast<std::uint8_t>(ratioRaw);
    block.knee         = static_cast<std::uint8_t>(kneeRaw);
    block.attack       = kNoWordValue;
    block.decay        = kNoWordValue;
    block.gain         = static_cast<std::uint8_t>(gainRaw);
    block.bypass       = kNoByteValue;
    // The law alone: drawing the curve needs no filter, so no coefficient table (2 MiB, built
    // in the drawing process otherwise).
    dsp::GainLaw law{};
    params::UpdateGainLaw(block, law);
    law_                     = law;
    thresholdDbfs_           = params::ThresholdDecibels(thresholdRaw);
    const double halfWidthDb = law_.kneeWidth * kDecibelsPerNeper;
    kneeLowDbfs_             = thresholdDbfs_ - halfWidthDb;
    kneeHighDbfs_            = thresholdDbfs_ + halfWidthDb;
    makeupDb_                = LevelDb(static_cast<double>(law_.makeupGain));
}

double StaticCurve::OutputDbfs(double inputDbfs) const {
    // A steady level settles the detector's envelope on the level itself.
    double       envelope = std::pow(10.0, inputDbfs / 20.0);
    const double gain     = dsp::ComputeGain(envelope, law_);
    return inputDbfs + LevelDb(gain);
}

double StaticCurve::ReductionDb(double inputDbfs) const {
    return std::max(0.0, makeupDb_ - (OutputDbfs(inputDbfs) - inputDbfs));
}

double StaticCurve::LevelForReductionDb(double reductionDb) const {
    double low  = std::max(kneeLowDbfs_, kLowestLevelDbfs);
    double high = kHighestLevelDb;
    if (reductionDb <= 0.0) {
        return low;
    }
    if (ReductionDb(high) <= reductionDb) {
        return high;
    }
    // The reduction rises with the level above the knee's lower edge.
    for (int i = 0; i < kInverseSteps; ++i) {
        const double middle                              = 0.5 * (low + high);
        (ReductionDb(middle) < reductionDb ? low : high) = middle;
    }
    return 0.5 * (low + high);
}

} // namespace trevo::host
