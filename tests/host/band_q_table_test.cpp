// The build's table of band-pass and notch Qs against the units module's reading of the design's
// response, entry by entry: the plug-in's snapping sees the same values as without the table.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/band_q_table.h"
#include "host/control_conversion.h"
#include "host/parameter_units.h"

namespace trevo::testing {
namespace {

constexpr std::int32_t kBandPassRaw = 2;
constexpr std::int32_t kNotchRaw    = 3;

TEST(BandQTable, EveryEntryIsTheQReadOffTheDesignsResponseBitForBit) {
    int mismatches = 0;
    for (std::int32_t cutoff = 0; cutoff < host::kBandQCutoffCount; ++cutoff) {
        for (std::int32_t q = 0; q < host::kBandQEntryCount; ++q) {
            const double direct = host::QOfBandwidth(host::BandwidthOctaves(cutoff, q));
            for (std::int32_t type : {kBandPassRaw, kNotchRaw}) {
                const double looked = host::FilterQOf(type, cutoff, q);
                if (looked != direct && ++mismatches <= 5) {
                    ADD_FAILURE() << "type " << type << ", cutoff " << cutoff << ", q " << q
                                  << ": table " << looked << ", response " << direct;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
} // namespace trevo::testing
