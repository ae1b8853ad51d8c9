// Levels in dBFS: the peak and RMS of the samples that pass through.
#ifndef TREVO_ENGINE_LEVEL_METER_H
#define TREVO_ENGINE_LEVEL_METER_H

#include <cstddef>
#include <cstdint>

namespace trevo::engine {

// 20 log10 of a level with full scale 1.0; -inf for silence.
double LevelToDbfs(double level);

// Peak and RMS of every finite sample that passes through, full scale 1.0; NaN and infinite
// samples are counted apart, so that one of them does not make the levels meaningless.
class LevelMeter {
public:
    void Add(const float* samples, std::size_t count);
    // Add, and each sample times `scale` into `scaled` in the same pass: a copy waits on its
    // stores, which leaves the time the sums take.
    void AddScaled(const float* samples, std::size_t count, float scale, float* scaled);
    // What Add of `count` finite samples gives, from their four lanes as Add forms them: the
    // sums of squares and the peaks of samples k, k + 4, ... of the whole multiples of four,
    // the last count % 4 in lane 0. For a pass that forms the samples and meters them at once.
    static constexpr std::size_t kLanes = 4;
    void   AddLanes(const double* sums, const float* peaks, std::size_t count);
    double PeakDbfs() const { return LevelToDbfs(peak_); }
    double RmsDbfs() const;
    // Samples that were NaN or infinite, and the position of the first among all samples.
    std::uint64_t NonFinite() const { return nonFinite_; }
    std::uint64_t FirstNonFinite() const { return firstNonFinite_; }

private:
    template <bool Copy>
    void Pass(const float* samples, std::size_t count, float scale, float* scaled);
    void AddCarefully(const float* samples, std::size_t count);

    double        peak_           = 0.0;
    double        sumSquares_     = 0.0;
    std::uint64_t count_          = 0; // finite samples
    std::uint64_t seen_           = 0; // all samples
    std::uint64_t nonFinite_      = 0;
    std::uint64_t firstNonFinite_ = 0;
};

} // namespace trevo::engine

#endif
