/*
 * Computes biquad coefficients from a filter type and two indices, and filters stereo frames with
 * them. A design runs from frequency through angle, sine and cosine to alpha, then to raw and
 * normalised coefficients. Later steps read the already rounded fields, so moving a rounding
 * changes the result.
 */
#include "tests/support/reference_coefficients.h"

#include <cmath>

namespace trevo::testing {

namespace {

// The design's constants as decimal literals; the single-precision ones are the exact
// doubles of their float values.
constexpr double kFloatInverse44100   = 2.2675736545352265e-05; // float(1/44100)
constexpr double kFloat44100Over19000 = 2.3210525512695312;     // float(44100/19000)
constexpr double kFloatOneTenth       = 0.10000000149011612;    // float(0.1)
constexpr double kFloatTwoPi          = 6.2831854820251465;     // float(2 pi)

float Single(double value) {
    return static_cast<float>(value);
}

double FourthPower(double x) {
    const double square = x * x;
    return square * square;
}

} // namespace

ReferenceDesign ReferenceDesignOf(int type, int cutoffIndex, int qIndex) {
    ReferenceDesign r{};
    // The exponent runs from 1/128 to 1: index 0 gives about 30.8 Hz and index 127 gives 50 * 380
    // - 361 = 18639 Hz, still below half the sample rate.
    const double    exponent = (cutoffIndex + 1) * 0.0078125;
    r.frequencyHz            = std::pow(50.0, exponent) * 380.0 - 361.0;
    r.fn                     = Single(r.frequencyHz * kFloatInverse44100);

    const double fn = r.fn;
    const double l  = qIndex;
    if (type <= 1) {
        // The Q term also grows with the cutoff here. Q index 0 gives 0.1; index 127 at the
        // highest cutoff gives about 155.9.
        const double top = (fn * kFloat44100Over19000 + 1.9) * 0.3448275862068966;
        r.d = Single(FourthPower(top * l * 0.007874015748031496) * 160.0 + kFloatOneTenth);
    } else {
        r.d = Single(FourthPower(l * 0.007874015748031496) * 4.0 + 0.1);
    }

    const double product = fn * kFloatTwoPi;
    r.w0                 = Single(product);
    // The sine takes the unrounded product but the cosine takes the rounded w0; using one argument
    // for both could change last bits.
    r.sinW0              = Single(std::sin(product));
    r.cosW0              = Single(std::cos(static_cast<double>(r.w0)));

    const double s = r.sinW0;
    const double c = r.cosW0;
    const double d = r.d;
    if (type <= 1) {
        // A larger d narrows types 0 and 1 by shrinking alpha, but widens the others, where it
        // acts as a bandwidth.
        r.alpha = s / d;
    } else {
        r.alpha = s * std::sinh(static_cast<double>(r.w0) * d / s);
    }

    // Low-pass, high-pass and band-pass in turn, with a notch for the rest.
    if (type == 0) {
        r.b0 = Single((1.0 - c) * 0.5);
        r.b1 = Single(1.0 - c);
        r.b2 = r.b0;
    } else if (type == 1) {
        r.b0 = Single((1.0 + c) * 0.5);
        r.b1 = Single(-(1.0 + c));
        r.b2 = r.b0;
    } else if (type == 2) {
        r.b0 = Single(r.alpha);
        r.b1 = 0.0f;
        r.b2 = Single(-r.alpha);
    } else {
        r.b0 = 1.0f;
        r.b1 = Single(-2.0 * c);
        r.b2 = 1.0f;
    }
    r.a0 = Single(1.0 + r.alpha);
    r.a1 = Single(-2.0 * c);
    r.a2 = Single(1.0 - r.alpha);

    const double a0 = r.a0;
    r.slots[0]      = Single(r.b0 / a0);
    r.slots[1]      = Single(r.b1 / a0);
    r.slots[2]      = Single(r.b2 / a0);
    // The feedback terms are stored negated, so that ReferenceChannel::Step adds them.
    r.slots[3]      = Single(-(r.a1 / a0));
    r.slots[4]      = Single(-(r.a2 / a0));
    return r;
}

void ReferenceSideChain::Filter(const ReferenceWorkingValues& values, float* frames,
                                std::int32_t count) {
    // The design is taken afresh for each call, so changed raw values apply from the next block.
    const std::array<float, 5> slots = ReferenceDesignOf(values.sliceType, cutoffRaw, qRaw).slots;
    for (std::int32_t i = 0; i < count; ++i) {
        frames[2 * i]     = left.Step(slots, frames[2 * i]);
        frames[2 * i + 1] = right.Step(slots, frames[2 * i + 1]);
    }
    left.EndBlock();
    right.EndBlock();
}

} // namespace trevo::testing
