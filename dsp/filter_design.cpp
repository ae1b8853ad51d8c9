#include "dsp/filter_design.h"

#include <cmath>

namespace trevo::dsp {

namespace {

// Single-precision constants of the design, used in double arithmetic.
constexpr float kInverseSampleRate = 1.0f / 44100.0f; // 2.2675736545352265e-05
constexpr float kTwoPi             = 6.2831854820251465f;
constexpr float kSampleRateOver19k = 44100.0f / 19000.0f; // 2.3210525512695312
constexpr float kMinimumResonantD  = 0.1f;

// Double-precision constants of the Q laws.
constexpr double kInverseQSteps  = 0.007874015748031496; // 1/127: Q index to 0..1
constexpr double kInverse2Point9 = 0.3448275862068966;   // 1/2.9

// x^4 with a single rounding: the square's rounding error is exact from a fused multiply-add,
// and the square of (square + error) is formed in one more. A general std::pow(x, 4.0) took
// most of the table's build; every Q term rounded to single is the same either way (tested at
// every index).
double FourthPower(double x) {
    const double square = x * x;
    const double error  = std::fma(x, x, -square);
    return std::fma(square, square, 2.0 * square * error);
}

} // namespace

// log(f + 361) rises in equal steps over the 128 indices: 30.79 Hz at 0, 18639 Hz at 127.
double CutoffFrequencyHz(int cutoffIndex) {
    return std::pow(50.0, (static_cast<double>(cutoffIndex) + 1.0) * 0.0078125) * 380.0 - 361.0;
}

CutoffTerms DesignCutoffTerms(int cutoffIndex) {
    CutoffTerms terms;
    terms.fn             = static_cast<float>(CutoffFrequencyHz(cutoffIndex) *
                                  static_cast<double>(kInverseSampleRate));
    const double fn      = terms.fn;
    terms.resonantQScale = (fn * static_cast<double>(kSampleRateOver19k) + 1.9) * kInverse2Point9;
    const double unroundedW0 = fn * static_cast<double>(kTwoPi);
    terms.w0                 = static_cast<float>(unroundedW0);
    // The sine comes from the product before rounding, the cosine from the rounded w0.
    terms.sinW0 = static_cast<float>(std::sin(unroundedW0));
    terms.cosW0 = static_cast<float>(std::cos(static_cast<double>(terms.w0)));
    return terms;
}

// d = (scale * l/127)^4 * 160 + 0.1: Q from 0.05 up to about 78 at the top cutoff.
float ResonantQTerm(const CutoffTerms& terms, int qIndex) {
    const double x = terms.resonantQScale * qIndex * kInverseQSteps;
    return static_cast<float>(FourthPower(x) * 160.0 + static_cast<double>(kMinimumResonantD));
}

// d = (l/127)^4 * 4 + 0.1: about 0.29 to 11.8 octaves of bandwidth.
float BandQTerm(int qIndex) {
    return static_cast<float>(FourthPower(qIndex * kInverseQSteps) * 4.0 + 0.1);
}

double DesignAlpha(int type, const CutoffTerms& terms, float d) {
    const double w0    = terms.w0;
    const double sinW0 = terms.sinW0;
    // alpha stays in double precision; the band forms put d in the place of ln2/2 x octaves.
    return type == LowPass || type == HighPass
               ? sinW0 / static_cast<double>(d)
               : sinW0 * std::sinh(w0 * static_cast<double>(d) / sinW0);
}

void StoreDesign(int type, const CutoffTerms& terms, float d, CoefficientEntry& entry) {
    StoreDesignWithAlpha(type, terms, DesignAlpha(type, terms, d), entry);
}

void StoreDesignWithAlpha(int type, const CutoffTerms& terms, double alpha,
                          CoefficientEntry& entry) {
    const double cosW0 = terms.cosW0;

    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    switch (type) {
    case LowPass:
        b0 = static_cast<float>((1.0 - cosW0) * 0.5);
        b1 = static_cast<float>(1.0 - cosW0);
        b2 = b0;
        break;
    case HighPass:
        b0 = static_cast<float>((1.0 + cosW0) * 0.5);
        b1 = static_cast<float>(-(1.0 + cosW0));
        b2 = b0;
        break;
    case BandPass: // 0 dB peak gain
        b0 = static_cast<float>(alpha);
        b1 = 0.0f;
        b2 = static_cast<float>(-alpha);
        break;
    default: // Notch
        b0 = 1.0f;
        b1 = static_cast<float>(-2.0 * cosW0);
        b2 = 1.0f;
        break;
    }
    const double a0 = static_cast<float>(1.0 + alpha);
    const double a1 = static_cast<float>(-2.0 * cosW0);
    const double a2 = static_cast<float>(1.0 - alpha);

    entry.b0 = static_cast<float>(b0 / a0);
    entry.b1 = static_cast<float>(b1 / a0);
    entry.b2 = static_cast<float>(b2 / a0);
    entry.a1 = static_cast<float>(-(a1 / a0)); // stored negated: the filter only adds
    entry.a2 = static_cast<float>(-(a2 / a0));
}

CoefficientEntry DesignEntry(int type, int cutoffIndex, int qIndex) {
    const CutoffTerms terms = DesignCutoffTerms(cutoffIndex);
    const float       d =
        type == LowPass || type == HighPass ? ResonantQTerm(terms, qIndex) : BandQTerm(qIndex);
    CoefficientEntry entry{};
    StoreDesign(type, terms, d, entry);
    return entry;
}

} // namespace trevo::dsp
