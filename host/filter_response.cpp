#include "host/filter_response.h"

#include <array>
#include <cmath>
#include <complex>

#include "dsp/filter_design.h"
#include "host/machine_format.h"

namespace trevo::host {
namespace {

constexpr double kPi          = 3.141592653589793;
constexpr double kHalfPowerDb = -3.0102999566398120; // 10 log10(1/2)
// The scan: 0.1 % steps, then halving to well under 0.01 Hz.
constexpr double kScanStep   = 1.001;
constexpr int    kBisections = 40;
// Points of the scan walked between two readings of the gain (a span of about 14 %).
constexpr int kStridePoints = 128;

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

double GainDb(const dsp::CoefficientEntry& entry, double hz) {
    return 20.0 * std::log10(MagnitudeAtHz(entry, hz));
}

} // namespace

dsp::CoefficientEntry DesignOf(FilterShape shape, std::int32_t cutoffRaw, std::int32_t qRaw) {
    return dsp::DesignEntry(DesignType(shape), cutoffRaw, qRaw);
}

double MagnitudeAtHz(const dsp::CoefficientEntry& entry, double hz) {
    const std::complex<double> z1        = std::polar(1.0, -2.0 * kPi * hz / kMachineRateHz);
    const std::complex<double> z2        = z1 * z1;
    const std::complex<double> numerator = static_cast<double>(entry.b0) +
                                           static_cast<double>(entry.b1) * z1 +
                                           static_cast<double>(entry.b2) * z2;
    const std::complex<double> denominator =
        1.0 - static_cast<double>(entry.a1) * z1 - static_cast<double>(entry.a2) * z2;
    return std::abs(numerator / denominator);
}

double HalfPowerPoint(const dsp::CoefficientEntry& entry, double fromHz, double toHz) {
    // The walk's points are formed one product at a time, as a plain scan would form them, but
    // the gain is read only at the end of each stride until one lies below -3 dB; the first
    // point below is then found by halving within that stride. These designs' gain crosses
    // -3 dB once on each side of the passband, so this finds the plain scan's point.
    const bool   upward = toHz > fromHz;
    const double step   = upward ? kScanStep : 1.0 / kScanStep;
    const auto   below  = [&entry](double hz) { return GainDb(entry, hz) < kHalfPowerDb; };
    std::array<double, kStridePoints> stride{};
    double                            inside = fromHz;
    double                            f      = fromHz;
    for (;;) {
        int count = 0;
        for (; count < kStridePoints; ++count) {
            const double next = f * step;
            if (upward ? !(next < toHz) : !(next > toHz)) {
                break;
            }
            f             = next;
            stride[count] = f;
        }
        if (count == 0) {
            return toHz;
        }
        if (below(stride[count - 1])) {
            int first = 0;
            int last  = count - 1; // below
            while (first < last) {
                const int middle = (first + last) / 2;
                if (below(stride[middle])) {
                    last = middle;
                } else {
                    first = middle + 1;
                }
            }
            if (first > 0) {
                inside = stride[first - 1];
            }
            double outside = stride[first];
            for (int i = 0; i < kBisections; ++i) {
                const double middle                = std::sqrt(inside * outside);
                (below(middle) ? outside : inside) = middle;
            }
            return std::sqrt(inside * outside);
        }
        inside = stride[count - 1];
        if (count < kStridePoints) {
            return toHz;
        }
    }
}

double DesignGainDb(FilterShape shape, std::int32_t cutoffRaw, std::int32_t qRaw, double hz) {
    if (shape == FilterShape::Passthrough) {
        return 0.0;
    }
    return GainDb(DesignOf(shape, cutoffRaw, qRaw), hz);
}

double MinusThreeDbHz(FilterShape shape, std::int32_t cutoffRaw, std::int32_t qRaw) {
    // Low- and high-pass designs pass 0 dB at 0 Hz and at the Nyquist frequency.
    if (shape == FilterShape::LowPass) {
        return HalfPowerPoint(DesignOf(shape, cutoffRaw, qRaw), kLowestScannedHz, kNyquistHz);
    }
    if (shape == FilterShape::HighPass) {
        return HalfPowerPoint(DesignOf(shape, cutoffRaw, qRaw), kNyquistHz, kLowestScannedHz);
    }
    return CutoffHz(cutoffRaw);
}

} // namespace trevo::host
