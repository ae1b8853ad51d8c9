#include "engine/metering_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/gain_meter.h"
#include "host/machine_format.h"

namespace trevo::engine {

namespace {

constexpr int           kBinShift      = GainReductionHistogram::kBinShift;
constexpr std::uint32_t kUnityBits     = GainReductionHistogram::kUnityBits;
constexpr std::size_t   kHistogramBins = GainReductionHistogram::kBins;
// Frames reduced by less than this are not compressing (the quotient's rounding is far
// smaller).
constexpr double kCompressingDb = 0.01;
constexpr double kPercentile    = 0.95;
// The output/input quotient carries the gain to single precision for any input this far
// from the subnormal range (at the machine's scale).
constexpr double kSmallestCarryingInput = 0x1p-100;

float FromBits(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The reduction in dB in the middle of a bin.
double BinReductionDb(std::size_t bin) {
    if (bin == 0) {
        return 0.0;
    }
    const std::uint32_t middle = kUnityBits - (static_cast<std::uint32_t>(bin) << kBinShift) +
                                 (std::uint32_t{1} << (kBinShift - 1));
    return -20.0 * std::log10(static_cast<double>(FromBits(middle)));
}

} // namespace

GainReductionHistogram::GainReductionHistogram() : counts_(kHistogramBins, 0) {}

GainReductionStats GainReductionHistogram::Stats(double largestDb) const {
    GainReductionStats stats;
    stats.largestDb      = largestDb;
    stats.measuredFrames = total_;
    if (total_ == 0) {
        return stats;
    }
    const auto   wanted     = static_cast<std::int64_t>(std::ceil(kPercentile * total_));
    std::int64_t seen       = 0;
    std::int64_t compressed = 0;
    double       sum        = 0.0;
    bool         found      = false;
    for (std::size_t bin = 0; bin < counts_.size(); ++bin) {
        if (counts_[bin] == 0) {
            continue;
        }
        const double reduction = std::min(BinReductionDb(bin), largestDb);
        seen += counts_[bin];
        if (!found && seen >= wanted) {
            stats.percentile95Db = reduction;
            found                = true;
        }
        if (reduction > kCompressingDb) {
            compressed += counts_[bin];
            sum += reduction * static_cast<double>(counts_[bin]);
        }
    }
    stats.compressingShare  = static_cast<double>(compressed) / static_cast<double>(total_);
    stats.meanCompressingDb = compressed > 0 ? sum / static_cast<double>(compressed) : 0.0;
    return stats;
}

MeteringStage::MeteringStage(int channels, bool compressing, double makeupDb, std::size_t binFrames,
                             bool frameGains)
    : channels_(channels), compressing_(compressing), makeupGain_(std::pow(10.0, makeupDb / 20.0)),
      binFrames_(binFrames), keepGains_(frameGains) {}

void MeteringStage::SetCompressing(bool compressing, double makeupDb) {
    compressing_ = compressing;
    makeupGain_  = std::pow(10.0, makeupDb / 20.0);
}

void MeteringStage::Add(const float* input, const float* output, const float* sideChain,
                        std::size_t frames) {
    frameGains_.resize(keepGains_ ? frames : 0);
    if (compressing_ || keepGains_) {
        const std::size_t channels   = static_cast<std::size_t>(channels_);
        const double      scale      = host::kFullScale;
        const double      measurable = host::kSmallestMeasurableLevel * scale;
        const double      perMakeup  = 1.0 / makeupGain_;
        constexpr double  kLargest   = std::numeric_limits<double>::max();
        double            smallest   = smallestGain_;
        double*           kept       = frameGains_.data();
        std::size_t       runBin     = 0; // the bin of the run of frames not yet counted
        std::int64_t      run        = 0;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const float* in     = input + frame * channels;
            const float* out    = output + frame * channels;
            const int    louder = channels == 2 && std::fabs(in[1]) > std::fabs(in[0]) ? 1 : 0;
            const double size   = std::fabs(static_cast<double>(in[louder])) * scale;
            const double result = std::fabs(static_cast<double>(out[louder]));
            const bool   carries =
                size >= kSmallestCarryingInput && size <= kLargest && result <= kLargest;
            const double gain = result / size;
            if (keepGains_) {
                kept[frame] = carries ? gain : std::numeric_limits<double>::quiet_NaN();
            }
            // The gain meter's rule for which frames say what the gain was.
            if (compressing_ && carries && size >= measurable) {
                smallest = gain < smallest ? gain : smallest;
                const std::size_t bin =
                    GainReductionHistogram::Bin(static_cast<float>(gain * perMakeup));
                if (bin != runBin) {
                    histogram_.AddToBin(runBin, run);
                    runBin = bin;
                    run    = 0;
                }
                ++run;
            }
        }
        histogram_.AddToBin(runBin, run);
        smallestGain_ = smallest;
    }
    if (binFrames_ > 0) {
        Bin(input, output, sideChain, frames);
    }
}

void MeteringStage::Bin(const float* input, const float* output, const float* sideChain,
                        std::size_t frames) {
    const std::size_t channels = static_cast<std::size_t>(channels_);
    for (std::size_t frame = 0; frame < frames;) {
        const std::size_t bin   = static_cast<std::size_t>(binned_ / binFrames_);
        const std::size_t inBin = binFrames_ - static_cast<std::size_t>(binned_ % binFrames_);
        const std::size_t span  = std::min(inBin, frames - frame);
        if (bin >= bins_.size()) {
            bins_.resize(bin + 1, PlotBin{0, 0, 0, 0, 0, std::numeric_limits<double>::infinity()});
        }
        PlotBin&          target = bins_[bin];
        const std::size_t first  = frame * channels;
        const std::size_t last   = (frame + span) * channels;
        for (std::size_t i = first; i < last; ++i) {
            const float out  = output[i] * host::kInverseFullScale;
            target.inputMin  = std::min(target.inputMin, input[i]);
            target.inputMax  = std::max(target.inputMax, input[i]);
            target.outputMin = std::min(target.outputMin, out);
            target.outputMax = std::max(target.outputMax, out);
            if (sideChain != nullptr) {
                target.sideChainPeak = std::max(target.sideChainPeak,
                                                std::fabs(sideChain[i]) * host::kInverseFullScale);
            }
        }
        if (compressing_) {
            host::GainMeter meter(1.0f, host::kFullScale);
            meter.Add(input + first, output + first, span, channels_);
            target.smallestGain = std::fmin(target.smallestGain, meter.SmallestGain());
        }
        frame += span;
        binned_ += static_cast<std::int64_t>(span);
    }
}

} // namespace trevo::engine
