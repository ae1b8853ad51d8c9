// The metering stage: what the machine did to the frames it ran, for the summary, the levels
// picture and the gain that goes back to the file's rate. Sees the machine's input at full
// scale 1.0 and its output (and the listener's side-chain signal) at the machine's 32768, at
// the machine's rate.
#ifndef TREVO_ENGINE_METERING_STAGE_H
#define TREVO_ENGINE_METERING_STAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace trevo::engine {

// One column of the levels picture: a span of frames at the machine's rate.
struct PlotBin {
    float  inputMin = 0.0f, inputMax = 0.0f; // full scale 1.0, over both channels
    float  outputMin = 0.0f, outputMax = 0.0f;
    float  sideChainPeak = 0.0f; // the filtered side-chain signal
    double smallestGain  = 0.0;  // out/in, +inf when nothing could be measured
};

// The gain reduction over the measured frames of a file.
struct GainReductionStats {
    double       largestDb         = 0.0;
    double       percentile95Db    = 0.0; // 95 % of the measured frames are reduced less
    double       meanCompressingDb = 0.0; // over the frames reduced by more than 0.01 dB
    double       compressingShare  = 0.0; // of the measured frames, 0 .. 1
    std::int64_t measuredFrames    = 0;
};

// The gain reductions of frames, counted in bins of about 0.006 dB.
class GainReductionHistogram {
public:
    GainReductionHistogram();
    // The bin of a frame's `relativeGain`, its gain over the makeup gain (1 is no reduction).
    static std::size_t Bin(float relativeGain) {
        if (!(relativeGain < 1.0f)) {
            return 0;
        }
        std::uint32_t bits = 0;
        const float   gain = relativeGain > 0.0f ? relativeGain : 0.0f;
        std::memcpy(&bits, &gain, sizeof bits);
        // Rounded up: a bin holds the reductions up to its edge.
        const std::uint32_t bin =
            (kUnityBits - bits + (std::uint32_t{1} << kBinShift) - 1) >> kBinShift;
        return bin < kBins - 1 ? bin : kBins - 1;
    }
    // Counts one frame in each of `count` bins; a bin of kBins is a frame not measured,
    // left out of every figure.
    void AddBins(const std::uint32_t* bins, std::size_t count);
    // Counts one frame in each of `count` slots, bin * kLanes + lane (any lane): for a loop
    // that forms its frames' slots itself.
    void               AddSlots(const std::uint32_t* slots, std::size_t count);
    GainReductionStats Stats(double largestDb) const;

    // A float's bits rise with its value, about linearly in its logarithm: 2^23 steps per
    // octave. Bins of 2^13 steps hold 1024 per octave (about 0.006 dB), with no logarithm per
    // frame.
    static constexpr int           kBinShift  = 13;
    static constexpr std::uint32_t kUnityBits = 0x3F800000u; // 1.0f
    static constexpr std::size_t   kBins      = 40 * 1024;   // 40 octaves: to about 240 dB
    // Each bin's count in four lanes side by side, frame after frame in the next lane: the
    // increments of a run of frames in one bin then do not wait on each other.
    static constexpr std::size_t kLanes = 4;

private:
    // The count of `bin`: what was folded, and each lane's count since.
    std::int64_t Count(std::size_t bin) const;
    void         Fold();

    // 32-bit lanes are folded into `folded_` long before they could overflow.
    static constexpr std::int64_t kFoldFrames = std::int64_t{1} << 30;
    // (kBins + 1) x kLanes: the bins, then the frames not measured. From calloc: the pages of
    // bins never reached are never written (a run touches a few hundred of the 40,000).
    struct FreeMemory {
        void operator()(std::uint32_t* memory) const { std::free(memory); }
    };
    std::unique_ptr<std::uint32_t[], FreeMemory> lanes_;
    std::vector<std::int64_t>                    folded_; // kBins + 1 once folded, else empty
    std::int64_t                                 sinceFold_ = 0;
    std::int64_t                                 added_     = 0; // every frame, measured or not
};

class MeteringStage {
public:
    // `compressing`: the machine applies a gain (so out/in means one) with `makeupDb` in it;
    // `binFrames` frames per picture column, 0 for no picture; `frameGains` to keep each
    // frame's gain for FrameGains.
    MeteringStage(int channels, bool compressing, double makeupDb, std::size_t binFrames,
                  bool frameGains);

    // Settings changed while running: whether the machine applies a gain, and its makeup.
    void SetCompressing(bool compressing, double makeupDb);
    // The smallest gain measured from here on.
    void RestartSmallestGain() { smallestGain_ = std::numeric_limits<double>::infinity(); }

    // `sideChain` may be null (no listener).
    void Add(const float* input, const float* machineOutput, const float* sideChain,
             std::size_t frames) {
        Add(input, machineOutput, sideChain, frames, nullptr);
    }
    // Add, and the machine's output at full scale 1.0 into `fullScale` (null for none), each
    // stretch of frames while it is in the cache.
    void Add(const float* input, const float* machineOutput, const float* sideChain,
             std::size_t frames, float* fullScale);

    // The smallest gain out/in of the measured frames (by the gain meter's rule), full scale
    // 1.0; +inf when none was.
    double             SmallestGain() const { return smallestGain_; }
    GainReductionStats Stats(double largestDb) const { return histogram_.Stats(largestDb); }
    const std::vector<PlotBin>& Bins() const { return bins_; }
    // The last Add's gain of each frame, out/in of its louder channel; NaN where the input
    // was zero, too small to carry the gain, or not finite.
    const std::vector<double>& FrameGains() const { return frameGains_; }

private:
    void Bin(const float* input, const float* output, const float* sideChain, std::size_t frames);

    int                    channels_;
    bool                   compressing_;
    double                 makeupGain_;
    std::size_t            binFrames_;
    bool                   keepGains_;
    double                 smallestGain_ = std::numeric_limits<double>::infinity();
    GainReductionHistogram histogram_;
    std::int64_t           binned_ = 0;
    std::vector<PlotBin>   bins_;
    std::vector<double>    frameGains_;
};

} // namespace trevo::engine

#endif
