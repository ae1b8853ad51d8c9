/*
 * Turns one raw parameter value into a line about its audible effect. A switch picks the
 * parameter, the laws of parameter_units.h convert the raw number, and a small printf helper words
 * the result. The filter parameters are read together, since the type decides what the cutoff and
 * Q mean. Nothing is kept between calls.
 */
#include "host/parameter_sentences.h"

#include <cstdio>

#include "host/filter_response.h"
#include "host/parameter_units.h"

namespace trevo::host {
namespace {

// A format may use one number or both: printf ignores arguments beyond its conversions, so `b` can
// go unused. Conversions must be for doubles, a literal percent sign is written %%, and text past
// 159 characters is cut off.
std::string Format(const char* format, double a, double b = 0.0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

} // namespace

// Shape and cutoff are read before the switch, whichever parameter is asked for, so `values` must
// always hold them. An empty string means there is nothing to say, as for Bypass.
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
            // The -3 dB point depends on F Q as well as on the cutoff, so it is given beside f0.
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
        // The same raw F Q is worded as a Q or as a width in octaves, and both conversions need
        // the cutoff too.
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
        // The law gives the full width, so a 12 dB knee reads as 6 dB each side.
        return Format("soft knee %.1f dB wide (%.1f dB each side of the threshold)",
                      KneeWidthDb(raw), KneeWidthDb(raw) / 2.0);
    case Parameter::Attack:
        return Format("95 %% of a rise in %.1f ms (time constant %.1f ms)", Time95Ms(raw),
                      TimeConstantMs(raw));
    case Parameter::Decay:
        return Format("95 %% of a fall in %.1f ms (time constant %.1f ms)", Time95Ms(raw),
                      TimeConstantMs(raw));
    case Parameter::Gain:
        // The plus flag keeps the sign on boosts: 6 reads as "+6 dB".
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
    // A parameter not listed above counts as needing its sentence.
    default:
        return false;
    }
}

} // namespace trevo::host
