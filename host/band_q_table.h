// The Q that the band-pass and notch filters show for every cutoff and "F Q" entry: centre over
// the width between the -3 dB points of the design's response. Reading a width off the response
// takes a scan and a bisection, about 0.1 ms an entry, far too long for run() when a control
// moves; the build reads all entries once (make_band_q_table.cpp) and compiles them in.
#ifndef TREVO_HOST_BAND_Q_TABLE_H
#define TREVO_HOST_BAND_Q_TABLE_H

#include <cstdint>

#include "dsp/coefficient_entry.h"

namespace trevo::host {

constexpr int kBandQCutoffCount = dsp::kCutoffIndexCount;
constexpr int kBandQEntryCount  = dsp::kQIndexCount;

// host::QOfBandwidth(host::BandwidthOctaves(cutoff, q)) for every entry, bit for bit.
extern const double kBandQValues[kBandQCutoffCount][kBandQEntryCount];

inline bool InBandQTable(std::int32_t cutoffRaw, std::int32_t qRaw) {
    return cutoffRaw >= 0 && cutoffRaw < kBandQCutoffCount && qRaw >= 0 && qRaw < kBandQEntryCount;
}

// Constant time; both raw values must be in the table.
inline double BandQ(std::int32_t cutoffRaw, std::int32_t qRaw) {
    return kBandQValues[cutoffRaw][qRaw];
}

} // namespace trevo::host

#endif
