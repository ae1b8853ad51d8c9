#include "host/parameter_units.h"

#include <cmath>

#include "dsp/filter_design.h"
#include "host/filter_response.h"
#include "host/machine_format.h"
#include "params/parameter_laws.h"

namespace trevo::host {
namespace {

constexpr double kDecibelsPerNeper = 8.685889638065035; // 20 / ln 10
constexpr double kSamplesPerMs     = kMachineRateHz / 1000.0;

} // namespace

FilterShape ShapeOf(std::int32_t filterTypeRaw) {
    switch (filterTypeRaw) {
    case dsp::LowPass:
        return FilterShape::LowPass;
    case dsp::HighPass:
        return FilterShape::HighPass;
    case dsp::BandPass:
        return FilterShape::BandPass;
    case dsp::Notch:
        return FilterShape::Notch;
    default:
        return FilterShape::Passthrough;
    }
}

bool TakesQ(FilterShape shape) {
    return shape == FilterShape::LowPass || shape == FilterShape::HighPass;
}

double ThresholdDbfs(std::int32_t raw) {
    // The working level, with the level law's own rounding, back in dB.
    return 20.0 * std::log10(params::DecibelsToLevel(params::ThresholdDecibels(raw)));
}

double RatioToOne(std::int32_t raw) {
    return 1.0 / params::SlopeOf(raw);
}

double KneeWidthDb(std::int32_t raw) {
    // The gain law's knee runs from -w to +w nepers around the threshold.
    return 2.0 * params::KneeWidthNepers(raw) * kDecibelsPerNeper;
}

double TimeConstantMs(std::int32_t raw) {
    // The follower keeps (1 - c) of the gap per sample: e^(-1/tau) = 1 - c.
    const double coefficient = params::TimeCoefficient(params::TenthsOfMsToSamples(raw));
    return -1.0 / std::log1p(-coefficient) / kSamplesPerMs;
}

double Time95Ms(std::int32_t raw) {
    return params::kTimeConstantsPerTime * TimeConstantMs(raw);
}

double CutoffHz(std::int32_t raw) {
    return dsp::CutoffFrequencyHz(raw);
}

double FilterQ(std::int32_t cutoffRaw, std::int32_t qRaw) {
    // The low- and high-pass designs put d where 2Q stands.
    return static_cast<double>(dsp::ResonantQTerm(dsp::DesignCutoffTerms(cutoffRaw), qRaw)) / 2.0;
}

double BandwidthOctaves(std::int32_t cutoffRaw, std::int32_t qRaw) {
    // Between the -3 dB points of the band-pass design (the notch of the same d has the same
    // points). The design's d stands for ln 2 / 2 times a nominal width in octaves; the digital
    // response departs from it for wide bands, so the width is read off the response.
    const dsp::CoefficientEntry entry = DesignOf(FilterShape::BandPass, cutoffRaw, qRaw);
    const double                f0    = CutoffHz(cutoffRaw);
    return std::log2(HalfPowerPoint(entry, f0, kNyquistHz) /
                     HalfPowerPoint(entry, f0, kLowestScannedHz));
}

double QOfBandwidth(double octaves) {
    return 1.0 / (std::exp2(octaves / 2.0) - std::exp2(-octaves / 2.0));
}

double MakeupGainDb(std::int32_t raw) {
    // The makeup factor is held in single precision.
    return 20.0 * std::log10(static_cast<double>(static_cast<float>(params::DecibelsToLevel(raw))));
}

} // namespace trevo::host
