#include "params/update_parameters.h"

#include <cmath>

#include "params/parameter_laws.h"

namespace trevo::params {
namespace {

bool Given(std::uint8_t raw) {
    return raw != kNoByteValue;
}

bool Given(std::uint16_t raw) {
    return raw != kNoWordValue;
}

// A new type selects its slice (types 0..3 only) and starts the filter from silence; the
// slice of the last filtering type stays selected under Passthrough.
void ApplyFilterType(std::uint8_t raw, const dsp::CoefficientTable& table,
                     dsp::FilterSelection& filter, dsp::FilterState& state) {
    const std::int32_t type = raw;
    if (!Given(raw) || type == filter.filterType) {
        return;
    }
    if (type < dsp::kFilteringTypeCount) {
        filter.activeSlice = &table.entries[type * dsp::kEntriesPerSlice];
    }
    filter.filterType = type;
    state.leftZ1      = 0.0f;
    state.leftZ2      = 0.0f;
    state.rightZ1     = 0.0f;
    state.rightZ2     = 0.0f;
}

void ApplyThreshold(std::uint8_t raw, dsp::GainLaw& law) {
    if (Given(raw)) {
        law.thresholdLevel   = DecibelsToLevel(ThresholdDecibels(raw));
        law.inverseThreshold = 1.0 / law.thresholdLevel;
    }
}

void ApplyKnee(std::uint8_t raw, dsp::GainLaw& law) {
    if (Given(raw)) {
        law.kneeWidth = KneeWidthNepers(raw);
        law.kneeFloor = std::exp(-law.kneeWidth);
    }
}

// The parabola that meets y = x at -w and y = s x at +w with matching slopes. Recomputed on
// every update; kneeA is left alone for a zero width, where it is never read.
void ComputeKneeCoefficients(dsp::GainLaw& law) {
    const double s = law.slope;
    const double w = law.kneeWidth;
    if (w > 0.0) {
        law.kneeA = (s - 1.0) / (w * 4.0);
    }
    law.kneeB = (s + 1.0) * 0.5;
    law.kneeC = (s * w - w) * 0.25;
}

} // namespace

void UpdateGainLaw(const ParameterBlock& block, dsp::GainLaw& law) {
    ApplyThreshold(block.threshold, law);
    if (Given(block.ratio)) {
        law.slope = SlopeOf(block.ratio);
    }
    ApplyKnee(block.knee, law);
    if (Given(block.gain)) {
        law.makeupGain = static_cast<float>(DecibelsToLevel(block.gain));
    }
    ComputeKneeCoefficients(law);
}

void UpdateParameters(const ParameterBlock& block, const dsp::CoefficientTable& table,
                      dsp::CompressorSettings& settings, dsp::FilterState& filterState) {
    ApplyFilterType(block.filterType, table, settings.filter, filterState);
    if (Given(block.filterCutoff)) {
        settings.filter.cutoff = NormalisedIndex(block.filterCutoff);
    }
    if (Given(block.filterQ)) {
        settings.filter.resonance = NormalisedIndex(block.filterQ);
    }
    // The law's fields and the ballistics' are apart: the order between them changes nothing.
    UpdateGainLaw(block, settings.law);
    if (Given(block.attack)) {
        settings.ballistics.attackCoefficient = TimeCoefficient(TenthsOfMsToSamples(block.attack));
    }
    if (Given(block.decay)) {
        settings.ballistics.decayCoefficient = TimeCoefficient(TenthsOfMsToSamples(block.decay));
    }
    if (Given(block.bypass)) {
        settings.bypassMode = block.bypass;
    }
}

} // namespace trevo::params
