#include "host/parameter_units.h"

#include <cmath>
#include <complex>
#include <cstdio>

#include "dsp/filter_design.h"
#include "host/machine_format.h"
#include "params/parameter_laws.h"

namespace trevo::host {
namespace {

constexpr double kDecibelsPerNeper = 8.685889638065035; // 20 / ln 10
constexpr double kPi               = 3.141592653589793;
constexpr double kSamplesPerMs     = kMachineRateHz / 1000.0;
constexpr double kHalfPowerDb      = -3.0102999566398120; // 10 log10(1/2)
constexpr double kNyquistHz        = kMachineRateHz / 2.0;
// The scan for a -3 dB point: 0.1 % steps from 1 Hz, then halving to well under 0.01 Hz.
constexpr double kScanLowestHz = 1.0;
constexpr double kScanStep     = 1.001;
constexpr int    kBisections   = 40;

std::string Format(const char* format, double a, double b = 0.0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

int DesignType(FilterShape shape) {
    switch (shape) {
    case FilterShape::LowPass:
        return dsp::LowPass;
    case FilterShape::HighPass:
        return dsp::HighPass;
    case FilterShape::BandPass:
        return dsp::BandPass;
    default:
        return dsp::Notch;
    }
}

// The response of one designed entry, as the machine's table holds it.
class DesignResponse {
public:
    DesignResponse(FilterShape shape, std::int32_t cutoffRaw, std::int32_t qRaw)
        : entry_(dsp::DesignEntry(DesignType(shape), cutoffRaw, qRaw)) {}

    double GainDb(double hz) const {
        const std::complex<double> z1        = std::polar(1.0, -2.0 * kPi * hz / kMachineRateHz);
        const std::complex<double> z2        = z1 * z1;
        const std::complex<double> numerator = static_cast<double>(entry_.b0) +
                                               static_cast<double>(entry_.b1) * z1 +
                                               static_cast<double>(entry_.b2) * z2;
        // The feedback slots hold -a1/a0 and -a2/a0.
        const std::complex<double> denominator =
            1.0 - static_cast<double>(entry_.a1) * z1 - static_cast<double>(entry_.a2) * z2;
        return 20.0 * std::log10(std::abs(numerator / denominator));
    }

    // Where the gain first falls below -3 dB (half the power of the 0 dB passband or peak),
    // walking from `from` towards `to`; `to` when it never does.
    double HalfPowerPoint(double from, double to) const {
        const double step   = to > from ? kScanStep : 1.0 / kScanStep;
        double       inside = from;
        for (double f = from * step; to > from ? f < to : f > to; f *= step) {
            if (GainDb(f) < kHalfPowerDb) {
                double outside = f;
                for (int i = 0; i < kBisections; ++i) {
                    const double middle = std::sqrt(inside * outside);
                    (GainDb(middle) < kHalfPowerDb ? outside : inside) = middle;
                }
                return std::sqrt(inside * outside);
            }
            inside = f;
        }
        return to;
    }

private:
    dsp::CoefficientEntry entry_;
};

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
    const DesignResponse response(FilterShape::BandPass, cutoffRaw, qRaw);
    const double         f0 = CutoffHz(cutoffRaw);
    return std::log2(response.HalfPowerPoint(f0, kNyquistHz) /
                     response.HalfPowerPoint(f0, kScanLowestHz));
}

double QOfBandwidth(double octaves) {
    return 1.0 / (std::exp2(octaves / 2.0) - std::exp2(-octaves / 2.0));
}

double MakeupGainDb(std::int32_t raw) {
    // The makeup factor is held in single precision.
    return 20.0 * std::log10(static_cast<double>(static_cast<float>(params::DecibelsToLevel(raw))));
}

double DesignGainDb(FilterShape shape, std::int32_t cutoffRaw, std::int32_t qRaw, double hz) {
    if (shape == FilterShape::Passthrough) {
        return 0.0;
    }
    return DesignResponse(shape, cutoffRaw, qRaw).GainDb(hz);
}

double MinusThreeDbHz(FilterShape shape, std::int32_t cutoffRaw, std::int32_t qRaw) {
    // Low- and high-pass designs pass 0 dB at 0 Hz and at the Nyquist frequency.
    if (shape == FilterShape::LowPass) {
        return DesignResponse(shape, cutoffRaw, qRaw).HalfPowerPoint(kScanLowestHz, kNyquistHz);
    }
    if (shape == FilterShape::HighPass) {
        return DesignResponse(shape, cutoffRaw, qRaw).HalfPowerPoint(kNyquistHz, kScanLowestHz);
    }
    return CutoffHz(cutoffRaw);
}

std::string WhatTheSoundDoes(Parameter parameter, const RawValues& values) {
    const std::int32_t raw    = values[parameter];
    const FilterShape  shape  = ShapeOf(values[Parameter::FilterType]);
    const std::int32_t cutoff = values[Parameter::FilterCutoff];
    switch (parameter) {
    case Parameter::FilterType:
        switch (shape) {
        case FilterShape::LowPass:
            return "the detector hears the input through a 12 dB/octave low-pass";
        case FilterShape::HighPass:
            return "the detector hears the input through a 12 dB/octave high-pass";
        case FilterShape::BandPass:
            return "the detector hears the band around F Cut";
        case FilterShape::Notch:
            return "the detector hears the input without the band around F Cut";
        case FilterShape::Passthrough:
            return "the detector hears the input unfiltered";
        }
        return "";
    case Parameter::FilterCutoff:
        switch (shape) {
        case FilterShape::LowPass:
            return Format("f0 %.0f Hz; the low-pass is 3 dB down at %.0f Hz", CutoffHz(raw),
                          MinusThreeDbHz(shape, raw, values[Parameter::FilterQ]));
        case FilterShape::HighPass:
            return Format("f0 %.0f Hz; the high-pass is 3 dB down at %.0f Hz", CutoffHz(raw),
                          MinusThreeDbHz(shape, raw, values[Parameter::FilterQ]));
        case FilterShape::BandPass:
            return Format("band centred on %.0f Hz", CutoffHz(raw));
        case FilterShape::Notch:
            return Format("notch centred on %.0f Hz", CutoffHz(raw));
        case FilterShape::Passthrough:
            return "no filter (Passthrough)";
        }
        return "";
    case Parameter::FilterQ:
        if (shape == FilterShape::Passthrough) {
            return "no filter (Passthrough)";
        }
        if (TakesQ(shape)) {
            return Format("Q %.2f at %.0f Hz", FilterQ(cutoff, raw), CutoffHz(cutoff));
        }
        return Format("bandwidth %.2f octaves at %.0f Hz", BandwidthOctaves(cutoff, raw),
                      CutoffHz(cutoff));
    case Parameter::Threshold:
        return Format("compression centred on %.1f dBFS", ThresholdDbfs(raw));
    case Parameter::Ratio:
        return Format("above the knee, %.2f dB more in gives 1 dB more out", RatioToOne(raw));
    case Parameter::Knee:
        if (raw == 0) {
            return "hard knee";
        }
        return Format("soft knee %.1f dB wide (%.1f dB each side of the threshold)",
                      KneeWidthDb(raw), KneeWidthDb(raw) / 2.0);
    case Parameter::Attack:
        return Format("95 %% of a rise in %.1f ms (time constant %.1f ms)", Time95Ms(raw),
                      TimeConstantMs(raw));
    case Parameter::Decay:
        return Format("95 %% of a fall in %.1f ms (time constant %.1f ms)", Time95Ms(raw),
                      TimeConstantMs(raw));
    case Parameter::Gain:
        return Format("%+.0f dB makeup gain after the compression", MakeupGainDb(raw));
    case Parameter::Bypass:
        return "";
    }
    return "";
}

bool TextSaysIt(Parameter parameter) {
    switch (parameter) {
    case Parameter::FilterType:
    case Parameter::Ratio:
    case Parameter::Gain:
    case Parameter::Bypass:
        return true;
    default:
        return false;
    }
}

std::string UnitExplanation(Parameter parameter) {
    switch (parameter) {
    case Parameter::FilterType:
        return "the side-chain filter the detector listens through, 12 dB per octave";
    case Parameter::FilterCutoff:
        return "the design frequency f0: the band-pass and notch centre; the low- and high-pass "
               "-3 dB points move with the Q";
    case Parameter::FilterQ:
        return "no text: a Q (low-, high-pass) or a bandwidth in octaves between the -3 dB "
               "points (band-pass, notch), at F Cut";
    case Parameter::Threshold:
        return "dB against full scale (dBFS), at the centre of the knee";
    case Parameter::Ratio:
        return "N:1 above the knee: N dB more in give 1 dB more out";
    case Parameter::Knee:
        return "the text is the half-width in nepers; each 0.1 shown is 1.74 dB of full width "
               "(--set Knee=6dB: 6 dB wide in all)";
    case Parameter::Attack:
        return "the text is the time to 95 % of a step; the time constant (63 %) is a third of "
               "it";
    case Parameter::Decay:
        return "as Attack, for a fall";
    case Parameter::Gain:
        return "makeup gain in dB, after the compression";
    case Parameter::Bypass:
        return "Off compresses; On passes the input untouched; Envelope outputs the filtered "
               "side-chain signal";
    }
    return "";
}

} // namespace trevo::host
