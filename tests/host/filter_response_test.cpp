// The -3 dB search against a plain walk that reads the gain at every point of the scan: the
// fast search must land on the same point, bit for bit, since the parameter list prints it and
// the band-pass Q table is built from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/coefficient_entry.h"
#include "host/filter_response.h"
#include "host/parameter_units.h"

namespace trevo::testing {
namespace {

constexpr double kHalfPowerDb = -3.0102999566398120;
constexpr double kScanStep    = 1.001;
constexpr int    kBisections  = 40;
// Every cutoff, with this many steps between the Qs tried (and the last Q).
constexpr int kQStep = 9;

double GainDb(const dsp::CoefficientEntry& entry, double hz) {
    return 20.0 * std::log10(host::MagnitudeAtHz(entry, hz));
}

double PlainHalfPowerPoint(const dsp::CoefficientEntry& entry, double fromHz, double toHz) {
    const double step   = toHz > fromHz ? kScanStep : 1.0 / kScanStep;
    double       inside = fromHz;
    for (double f = fromHz * step; toHz > fromHz ? f < toHz : f > toHz; f *= step) {
        if (GainDb(entry, f) < kHalfPowerDb) {
            double outside = f;
            for (int i = 0; i < kBisections; ++i) {
                const double middle = std::sqrt(inside * outside);
                (GainDb(entry, middle) < kHalfPowerDb ? outside : inside) = middle;
            }
            return std::sqrt(inside * outside);
        }
        inside = f;
    }
    return toHz;
}

std::vector<std::int32_t> QsTried() {
    std::vector<std::int32_t> qs;
    for (std::int32_t q = 0; q < dsp::kQIndexCount; q += kQStep) {
        qs.push_back(q);
    }
    if (qs.back() != dsp::kQIndexCount - 1) {
        qs.push_back(dsp::kQIndexCount - 1);
    }
    return qs;
}

struct Walk {
    host::FilterShape shape;
    double            fromHz; // 0: from the design frequency
    double            toHz;
};

TEST(FilterResponse, HalfPowerPointEqualsThePlainWalkOnAGridOfDesigns) {
    const double f0      = 0.0;
    const Walk   walks[] = {
          {host::FilterShape::LowPass, host::kLowestScannedHz, host::kNyquistHz},
          {host::FilterShape::HighPass, host::kNyquistHz, host::kLowestScannedHz},
          {host::FilterShape::BandPass, f0, host::kNyquistHz},
          {host::FilterShape::BandPass, f0, host::kLowestScannedHz},
          // A walk that ends before the crossing returns its end.
          {host::FilterShape::LowPass, host::kLowestScannedHz, 2.0},
    };
    int mismatches = 0;
    for (const Walk& walk : walks) {
        for (std::int32_t cutoff = 0; cutoff < dsp::kCutoffIndexCount; ++cutoff) {
            for (const std::int32_t q : QsTried()) {
                const dsp::CoefficientEntry entry = host::DesignOf(walk.shape, cutoff, q);
                const double from  = walk.fromHz == f0 ? host::CutoffHz(cutoff) : walk.fromHz;
                const double fast  = host::HalfPowerPoint(entry, from, walk.toHz);
                const double plain = PlainHalfPowerPoint(entry, from, walk.toHz);
                if (fast != plain && ++mismatches <= 5) {
                    ADD_FAILURE() << "shape " << static_cast<int>(walk.shape) << ", cutoff "
                                  << cutoff << ", q " << q << ", from " << from << " to "
                                  << walk.toHz << ": " << fast << " against " << plain;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(FilterResponse, MinusThreeDbPointOfLowAndHighPassIsThePlainWalksPoint) {
    for (const std::int32_t cutoff : {0, 41, 64, 100, 127}) {
        for (const std::int32_t q : {0, 49, 127}) {
            EXPECT_EQ(host::MinusThreeDbHz(host::FilterShape::LowPass, cutoff, q),
                      PlainHalfPowerPoint(host::DesignOf(host::FilterShape::LowPass, cutoff, q),
                                          host::kLowestScannedHz, host::kNyquistHz));
            EXPECT_EQ(host::MinusThreeDbHz(host::FilterShape::HighPass, cutoff, q),
                      PlainHalfPowerPoint(host::DesignOf(host::FilterShape::HighPass, cutoff, q),
                                          host::kNyquistHz, host::kLowestScannedHz));
        }
    }
}

} // namespace
} // namespace trevo::testing
