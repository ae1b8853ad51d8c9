#include "engine/metering_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/processor_features.h"
#include "host/gain_meter.h"
#include "host/machine_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace trevo::engine {

namespace {

constexpr int           kBinShift      = GainReductionHistogram::kBinShift;
constexpr std::uint32_t kUnityBits     = GainReductionHistogram::kUnityBits;
constexpr std::size_t   kHistogramBins = GainReductionHistogram::kBins;
// The bin of a frame that says nothing of the gain: counted apart and left out.
constexpr std::size_t kUnmeasuredBin = kHistogramBins;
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

// One more count than bins: the frames that were not measured, left out of every figure.
GainReductionHistogram::GainReductionHistogram()
    : lanes_(static_cast<std::uint32_t*>(
          std::calloc((kHistogramBins + 1) * kLanes, sizeof(std::uint32_t)))) {
    if (!lanes_) {
        throw std::bad_alloc();
    }
}

std::int64_t GainReductionHistogram::Count(std::size_t bin) const {
    std::int64_t count = folded_.empty() ? 0 : folded_[bin];
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        count += lanes_[bin * kLanes + lane];
    }
    return count;
}

void GainReductionHistogram::Fold() {
    folded_.resize(kHistogramBins + 1, 0);
    for (std::size_t bin = 0; bin <= kHistogramBins; ++bin) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            folded_[bin] += lanes_[bin * kLanes + lane];
            lanes_[bin * kLanes + lane] = 0;
        }
    }
    sinceFold_ = 0;
}

GainReductionStats GainReductionHistogram::Stats(double largestDb) const {
    GainReductionStats stats;
    stats.largestDb          = largestDb;
    const std::int64_t total = added_ - Count(kUnmeasuredBin);
    stats.measuredFrames     = total;
    if (total == 0) {
        return stats;
    }
    const auto   wanted     = static_cast<std::int64_t>(std::ceil(kPercentile * total));
    std::int64_t seen       = 0;
    std::int64_t compressed = 0;
    double       sum        = 0.0;
    bool         found      = false;
    // Once every measured frame is counted the bins above are empty: a run's reductions
    // reach a few thousand of the 40,000 (about 170 a dB).
    for (std::size_t bin = 0; bin < kHistogramBins && seen < total; ++bin) {
        const std::int64_t count = Count(bin);
        if (count == 0) {
            continue;
        }
        const double reduction = std::min(BinReductionDb(bin), largestDb);
        seen += count;
        if (!found && seen >= wanted) {
            stats.percentile95Db = reduction;
            found                = true;
        }
        if (reduction > kCompressingDb) {
            compressed += count;
            sum += reduction * static_cast<double>(count);
        }
    }
    stats.compressingShare  = static_cast<double>(compressed) / static_cast<double>(total);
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

namespace {

// Frames measured at a time: their gains and bins stay in the first-level cache.
constexpr std::size_t kMeterBlockFrames = 256;

std::uint32_t BitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The bits of the smallest float at least `level`: a size's bits (the sign cleared) at least
// these are a size at least `level`, for any float.
std::uint32_t LeastBitsAtLeast(double level) {
    float least = static_cast<float>(level);
    if (static_cast<double>(least) < level) {
        least = std::nextafter(least, std::numeric_limits<float>::infinity());
    }
    return BitsOf(least);
}

constexpr std::uint32_t kSignBit     = 0x80000000u;
constexpr std::uint32_t kInfinityBit = 0x7F800000u; // a size's bits below these are finite

// The tests of a frame on its samples' bits, as integers: they compare as the sizes do, and
// unlike floating-point comparisons they cannot trap, so the compiler may make every frame's
// tests and turn the loop into vector instructions. (A NaN's bits lie above the infinity's.)
struct FrameTests {
    std::uint32_t carrying;   // the input's size at least kSmallestCarryingInput / scale
    std::uint32_t measurable; // the input's size at least the gain meter's smallest level
};

// `yes` where `which`, else `no`: a select on the bits, which the compiler keeps without a
// branch in a vector loop (a select of two doubles it would not).
double Select(bool which, double yes, double no) {
    std::uint64_t yesBits = 0;
    std::uint64_t noBits  = 0;
    std::memcpy(&yesBits, &yes, sizeof yesBits);
    std::memcpy(&noBits, &no, sizeof noBits);
    const std::uint64_t mask   = std::uint64_t{0} - static_cast<std::uint64_t>(which);
    const std::uint64_t chosen = (yesBits & mask) | (noBits & ~mask);
    double              value  = 0.0;
    std::memcpy(&value, &chosen, sizeof value);
    return value;
}

// One block's gains and bins, in a loop without branches; `Channels` fixed so that the
// louder channel is a select, `Keep` whether each frame's gain is kept in `kept`.
template <std::size_t Channels, bool Keep>
__attribute__((always_inline)) inline void
MeasureBlock(const float* __restrict input, const float* __restrict output, std::size_t frames,
             double perMakeup, bool compressing, FrameTests tests, double* __restrict gains,
             double* __restrict kept, std::uint32_t* __restrict bins) {
    const double scale = host::kFullScale;
    const double nan   = std::numeric_limits<double>::quiet_NaN();
    const double none  = std::numeric_limits<double>::infinity();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // The sizes' bits: the samples' with the sign cleared.
        std::uint32_t inSize  = BitsOf(input[frame * Channels]) & ~kSignBit;
        std::uint32_t outSize = BitsOf(output[frame * Channels]) & ~kSignBit;
        if (Channels == 2) {
            // The right channel when it is larger; never a NaN over a number.
            const std::uint32_t right    = BitsOf(input[frame * Channels + 1]) & ~kSignBit;
            const std::uint32_t rightOut = BitsOf(output[frame * Channels + 1]) & ~kSignBit;
            const bool          louder   = (right > inSize) & (right <= kInfinityBit);
            inSize                       = louder ? right : inSize;
            outSize                      = louder ? rightOut : outSize;
        }
        const bool carries =
            (inSize >= tests.carrying) & (inSize < kInfinityBit) & (outSize < kInfinityBit);
        const double gain = static_cast<double>(FromBits(outSize)) /
                            (static_cast<double>(FromBits(inSize)) * scale);
        if (Keep) {
            kept[frame] = Select(carries, gain, nan);
        }
        // The gain meter's rule for which frames say what the gain was.
        const bool measured = compressing & carries & (inSize >= tests.measurable);
        gains[frame]        = Select(measured, gain, none);
        // GainReductionHistogram::Bin on a measured frame's gain (never negative nor NaN).
        const std::uint32_t relative = BitsOf(static_cast<float>(gain * perMakeup));
        std::uint32_t       bin =
            (kUnityBits - relative + (std::uint32_t{1} << kBinShift) - 1) >> kBinShift;
        bin         = relative < kUnityBits ? bin : 0u;
        bin         = bin < kHistogramBins - 1 ? bin : kHistogramBins - 1;
        bins[frame] = measured ? bin : static_cast<std::uint32_t>(kUnmeasuredBin);
    }
}

// The block loop for each channel count, also in AVX2 where the processor has it: the same
// operations, four doubles at a time instead of two. Chosen at the first call, not as the
// program loads: a loader-time choice runs before a sanitizer's runtime is ready.
using MeasureFunction = void (*)(const float*, const float*, std::size_t, double, bool, FrameTests,
                                 double*, double*, std::uint32_t*);

template <std::size_t Channels, bool Keep>
void MeasureBaseline(const float* input, const float* output, std::size_t frames, double perMakeup,
                     bool compressing, FrameTests tests, double* gains, double* kept,
                     std::uint32_t* bins) {
    MeasureBlock<Channels, Keep>(input, output, frames, perMakeup, compressing, tests, gains, kept,
                                 bins);
}

template <std::size_t Channels, bool Keep>
__attribute__((target("avx2"))) void
MeasureAvx2(const float* input, const float* output, std::size_t frames, double perMakeup,
            bool compressing, FrameTests tests, double* gains, double* kept, std::uint32_t* bins) {
    MeasureBlock<Channels, Keep>(input, output, frames, perMakeup, compressing, tests, gains, kept,
                                 bins);
}

constexpr std::size_t kUnorderedFrames = 8;
// The chunk's samples were written on other threads and wait in other processors' caches:
// asked for this far (1 KB) ahead, they arrive while the loop computes. (Fetching them as
// the loop reached them was most of its time.)
constexpr std::size_t kPrefetchFloats = 256;

#if defined(__x86_64__)
// Where only the smallest gain and the counts are wanted, eight frames at a time in AVX2 with
// the same tests, quotient and bin as MeasureBlock's. Neither figure depends on the frames'
// order: a stereo block's channels are split apart by shuffles within each half of the
// registers, which leave the frames in another order (0, 1, 4, 5, 2, 3, 6, 7), and the gains
// go straight into the smallest instead of through memory; each frame's histogram slot is
// formed here too (GainReductionHistogram::AddSlots), in the lane of its place among four
// frames. `frames` a multiple of kUnorderedFrames; `leastBits` the least size measured;
// returns the smallest gain so far.
template <std::size_t Channels>
__attribute__((target("avx2"))) double
MeasureUnorderedAvx2(const float* input, const float* output, std::size_t frames, double perMakeup,
                     std::uint32_t leastBits, double smallest, std::uint32_t* slots) {
    const __m256i sizeBits      = _mm256_set1_epi32(static_cast<int>(~kSignBit));
    const __m256i infinity      = _mm256_set1_epi32(static_cast<int>(kInfinityBit));
    const __m256i largestFinite = _mm256_set1_epi32(static_cast<int>(kInfinityBit - 1));
    const __m256i least         = _mm256_set1_epi32(static_cast<int>(leastBits));
    const __m256i unity         = _mm256_set1_epi32(static_cast<int>(kUnityBits));
    // A bin's count rounded up: (unity - bits + 2^13 - 1) >> 13, none at or above unity.
    const __m256i edge =
        _mm256_set1_epi32(static_cast<int>(kUnityBits + (std::uint32_t{1} << kBinShift) - 1));
    const __m256i lastBin       = _mm256_set1_epi32(static_cast<int>(kHistogramBins - 1));
    const __m256i unmeasuredBin = _mm256_set1_epi32(static_cast<int>(kUnmeasuredBin));
    const __m256d scale         = _mm256_set1_pd(host::kFullScale);
    const __m256d per           = _mm256_set1_pd(perMakeup);
    // The lanes: frame k's is k % 4, wherever the split left it.
    const __m256i laneOfPlace = Channels == 2 ? _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3)
                                              : _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
    constexpr int kLaneShift  = 2;
    static_assert(GainReductionHistogram::kLanes == 1u << kLaneShift, "four lanes");
    __m256d low  = _mm256_set1_pd(smallest);
    __m256d high = low;
    for (std::size_t frame = 0; frame < frames; frame += kUnorderedFrames) {
        // A prefetch never faults, past the samples' end too.
        _mm_prefetch(reinterpret_cast<const char*>(input + Channels * frame + kPrefetchFloats),
                     _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(output + Channels * frame + kPrefetchFloats),
                     _MM_HINT_T0);
        // The sizes' bits, as integers: they compare as the sizes do (see FrameTests).
        __m256i in;
        __m256i out;
        if (Channels == 2) {
            const float*  from      = input + 2 * frame;
            const float*  to        = output + 2 * frame;
            const __m256  in0       = _mm256_loadu_ps(from);
            const __m256  in1       = _mm256_loadu_ps(from + 8);
            const __m256  out0      = _mm256_loadu_ps(to);
            const __m256  out1      = _mm256_loadu_ps(to + 8);
            const __m256i left      = _mm256_castps_si256(_mm256_shuffle_ps(in0, in1, 0x88));
            const __m256i right     = _mm256_castps_si256(_mm256_shuffle_ps(in0, in1, 0xDD));
            const __m256i leftOut   = _mm256_castps_si256(_mm256_shuffle_ps(out0, out1, 0x88));
            const __m256i rightOut  = _mm256_castps_si256(_mm256_shuffle_ps(out0, out1, 0xDD));
            const __m256i leftSize  = _mm256_and_si256(left, sizeBits);
            const __m256i rightSize = _mm256_and_si256(right, sizeBits);
            // The right channel when it is larger; never a NaN over a number.
            const __m256i louder = _mm256_andnot_si256(_mm256_cmpgt_epi32(rightSize, infinity),
                                                       _mm256_cmpgt_epi32(rightSize, leftSize));
            in                   = _mm256_blendv_epi8(leftSize, rightSize, louder);
            out = _mm256_and_si256(_mm256_blendv_epi8(leftOut, rightOut, louder), sizeBits);
        } else {
            in  = _mm256_and_si256(_mm256_castps_si256(_mm256_loadu_ps(input + frame)), sizeBits);
            out = _mm256_and_si256(_mm256_castps_si256(_mm256_loadu_ps(output + frame)), sizeBits);
        }
        // Not measured: an input below the least size or not finite, an output not finite.
        const __m256i unmeasured = _mm256_or_si256(
            _mm256_cmpgt_epi32(least, in), _mm256_or_si256(_mm256_cmpgt_epi32(in, largestFinite),
                                                           _mm256_cmpgt_epi32(out, largestFinite)));
        // Such a frame's gain as infinity over one: never the smallest.
        const __m256  inSize  = _mm256_castsi256_ps(_mm256_blendv_epi8(in, unity, unmeasured));
        const __m256  outSize = _mm256_castsi256_ps(_mm256_blendv_epi8(out, infinity, unmeasured));
        const __m256d gainLow =
            _mm256_div_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(outSize)),
                          _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(inSize)), scale));
        const __m256d gainHigh =
            _mm256_div_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(outSize, 1)),
                          _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(inSize, 1)), scale));
        low  = _mm256_min_pd(gainLow, low);
        high = _mm256_min_pd(gainHigh, high);
        // The bin of the gain over the makeup gain, rounded to a float as MeasureBlock does.
        const __m256i relative =
            _mm256_castps_si256(_mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(gainHigh, per)),
                                                _mm256_cvtpd_ps(_mm256_mul_pd(gainLow, per))));
        __m256i bin = _mm256_max_epi32(_mm256_sub_epi32(edge, relative), _mm256_setzero_si256());
        bin         = _mm256_min_epi32(_mm256_srli_epi32(bin, kBinShift), lastBin);
        bin         = _mm256_blendv_epi8(bin, unmeasuredBin, unmeasured);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(slots + frame),
                            _mm256_or_si256(_mm256_slli_epi32(bin, kLaneShift), laneOfPlace));
    }
    double lanes[2 * 4];
    _mm256_storeu_pd(lanes, low);
    _mm256_storeu_pd(lanes + 4, high);
    for (const double lane : lanes) {
        smallest = lane < smallest ? lane : smallest;
    }
    return smallest;
}
#endif

using UnorderedFunction = double (*)(const float*, const float*, std::size_t, double, std::uint32_t,
                                     double, std::uint32_t*);

// By channel count (mono, stereo), without and with the frames' gains kept; the unordered
// loops null where the processor has no AVX2.
struct MeasureKernels {
    MeasureFunction   loop[2][2];
    UnorderedFunction unordered[2];
};

const MeasureKernels& ChosenMeasureKernels() {
    static const MeasureKernels chosen = [] {
#if defined(__x86_64__)
        if (dsp::HasAvx2()) {
            return MeasureKernels{{{MeasureAvx2<1, false>, MeasureAvx2<1, true>},
                                   {MeasureAvx2<2, false>, MeasureAvx2<2, true>}},
                                  {MeasureUnorderedAvx2<1>, MeasureUnorderedAvx2<2>}};
        }
#endif
        return MeasureKernels{{{MeasureBaseline<1, false>, MeasureBaseline<1, true>},
                               {MeasureBaseline<2, false>, MeasureBaseline<2, true>}},
                              {nullptr, nullptr}};
    }();
    return chosen;
}

// `kept` null: the frames' gains are not kept.
void Measure(std::size_t channels, const float* input, const float* output, std::size_t frames,
             double perMakeup, bool compressing, FrameTests tests, double* gains, double* kept,
             std::uint32_t* bins) {
    ChosenMeasureKernels().loop[channels == 2 ? 1 : 0][kept != nullptr ? 1 : 0](
        input, output, frames, perMakeup, compressing, tests, gains, kept, bins);
}

// The smallest of `count` gains (never NaN: +inf where a frame was not measured), four at a
// time; the order does not matter to a minimum of numbers.
double Smallest(const double* gains, std::size_t count, double smallest) {
    constexpr std::size_t kLanes       = 4;
    double                lane[kLanes] = {smallest, smallest, smallest, smallest};
    const std::size_t     whole        = count - count % kLanes;
    std::size_t           i            = 0;
#if defined(__SSE2__)
    __m128d low  = _mm_set1_pd(smallest);
    __m128d high = low;
    for (; i < whole; i += kLanes) {
        low  = _mm_min_pd(_mm_loadu_pd(gains + i), low);
        high = _mm_min_pd(_mm_loadu_pd(gains + i + 2), high);
    }
    _mm_storeu_pd(lane, low);
    _mm_storeu_pd(lane + 2, high);
#endif
    for (; i < whole; i += kLanes) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            lane[l] = gains[i + l] < lane[l] ? gains[i + l] : lane[l];
        }
    }
    for (i = whole; i < count; ++i) {
        lane[0] = gains[i] < lane[0] ? gains[i] : lane[0];
    }
    const double left  = lane[0] < lane[1] ? lane[0] : lane[1];
    const double right = lane[2] < lane[3] ? lane[2] : lane[3];
    return left < right ? left : right;
}

} // namespace

void GainReductionHistogram::AddBins(const std::uint32_t* bins, std::size_t count) {
    std::uint32_t*    lanes = lanes_.get();
    const std::size_t whole = count - count % kLanes;
    for (std::size_t i = 0; i < whole; i += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            ++lanes[bins[i + lane] * kLanes + lane];
        }
    }
    for (std::size_t i = whole; i < count; ++i) {
        ++lanes[bins[i] * kLanes];
    }
    sinceFold_ += static_cast<std::int64_t>(count);
    added_ += static_cast<std::int64_t>(count);
    if (sinceFold_ >= kFoldFrames) {
        Fold();
    }
}

void GainReductionHistogram::AddSlots(const std::uint32_t* slots, std::size_t count) {
    std::uint32_t*    lanes = lanes_.get();
    const std::size_t whole = count - count % kLanes;
    for (std::size_t i = 0; i < whole; i += kLanes) {
        for (std::size_t frame = 0; frame < kLanes; ++frame) {
            ++lanes[slots[i + frame]];
        }
    }
    for (std::size_t i = whole; i < count; ++i) {
        ++lanes[slots[i]];
    }
    sinceFold_ += static_cast<std::int64_t>(count);
    added_ += static_cast<std::int64_t>(count);
    if (sinceFold_ >= kFoldFrames) {
        Fold();
    }
}

namespace {

// MachineStage::ToFullScale's product.
void ToFullScale(const float* __restrict work, std::size_t count, float* __restrict fullScale) {
    for (std::size_t i = 0; i < count; ++i) {
        fullScale[i] = work[i] * host::kInverseFullScale;
    }
}

} // namespace

void MeteringStage::Add(const float* input, const float* output, const float* sideChain,
                        std::size_t frames, float* fullScale) {
    frameGains_.resize(keepGains_ ? frames : 0);
    if (compressing_ || keepGains_) {
        const std::size_t channels  = static_cast<std::size_t>(channels_);
        const double      perMakeup = 1.0 / makeupGain_;
        const FrameTests  tests{LeastBitsAtLeast(kSmallestCarryingInput / host::kFullScale),
                               LeastBitsAtLeast(host::kSmallestMeasurableLevel)};
        // A measured frame carries the gain and is measurable.
        const std::uint32_t leastMeasured = std::max(tests.carrying, tests.measurable);
        double              gains[kMeterBlockFrames];
        std::uint32_t       bins[kMeterBlockFrames];
        std::uint32_t       slots[kMeterBlockFrames];
        for (std::size_t done = 0; done < frames; done += kMeterBlockFrames) {
            const std::size_t take = std::min(kMeterBlockFrames, frames - done);
            const float*      in   = input + done * channels;
            const float*      out  = output + done * channels;
            double*           kept = keepGains_ ? frameGains_.data() + done : nullptr;
            // More channels: the first one's gain, as the gain meter takes it.
            float firstIn[kMeterBlockFrames];
            float firstOut[kMeterBlockFrames];
            if (channels > 2) {
                for (std::size_t frame = 0; frame < take; ++frame) {
                    firstIn[frame]  = in[frame * channels];
                    firstOut[frame] = out[frame * channels];
                }
            }
            const std::size_t measured = channels > 2 ? 1 : channels;
            const float*      from     = channels > 2 ? firstIn : in;
            const float*      to       = channels > 2 ? firstOut : out;
            // Without kept gains, the frames in whole eights go through the unordered loop.
            const UnorderedFunction unordered = ChosenMeasureKernels().unordered[measured - 1];
            const std::size_t       whole = compressing_ && kept == nullptr && unordered != nullptr
                                                ? take - take % kUnorderedFrames
                                                : 0;
            if (whole > 0) {
                smallestGain_ =
                    unordered(from, to, whole, perMakeup, leastMeasured, smallestGain_, slots);
                histogram_.AddSlots(slots, whole);
            }
            Measure(measured, from + whole * measured, to + whole * measured, take - whole,
                    perMakeup, compressing_, tests, gains, kept, bins);
            if (compressing_) {
                smallestGain_ = Smallest(gains, take - whole, smallestGain_);
                histogram_.AddBins(bins, take - whole);
            }
            if (fullScale != nullptr) {
                ToFullScale(out, take * channels, fullScale + done * channels);
            }
        }
    } else if (fullScale != nullptr) {
        ToFullScale(output, frames * static_cast<std::size_t>(channels_), fullScale);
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
