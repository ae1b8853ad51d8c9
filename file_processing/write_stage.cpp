#include "file_processing/write_stage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/processor_features.h"
#include "file_processing/read_stage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace trevo::file_processing {

namespace {

// 16-bit steps per full scale, and the steps there are.
constexpr float kStepsPerFullScale = 32768.0f;
constexpr float kLowestStep        = -32768.0f;
constexpr float kHighestStep       = 32767.0f;
constexpr float kStepSize          = 1.0f / 32768.0f;
// Adding and taking away 1.5 × 2^23 rounds a float to the nearest integer, ties to even,
// exactly for every |value| < 2^22; larger ones lie beyond the steps and are clipped anyway.
constexpr float kFloatRounder = 12582912.0f;

// One step: rounded, clipped, NaN as 0; whether it had to be clipped (NaN counts).
inline float Step(float sample, bool* clipped) {
    float step = (sample * kStepsPerFullScale + kFloatRounder) - kFloatRounder;
    *clipped   = !(step >= kLowestStep && step <= kHighestStep);
    step       = step == step ? step : 0.0f;
    step       = step < kLowestStep ? kLowestStep : step;
    return step > kHighestStep ? kHighestStep : step;
}

#if defined(__x86_64__)
// QuantiseTo16Bits's loop eight samples at a time where the processor has AVX2: the same
// steps and clips, and the meter's four lanes in one register, each lane's sum taking its
// samples in the same order (k, then k + 4). Adds to `sums`, `peaks` and `clipped`; returns
// the samples done.
__attribute__((target("avx2,popcnt"))) std::size_t
QuantiseEightsAvx2(const float* samples, std::size_t count, std::int16_t* steps, double* sums,
                   float* peaks, std::int64_t* clipped) {
    constexpr std::size_t kEight    = 8;
    const std::size_t     eights    = count - count % kEight;
    const __m256          scale     = _mm256_set1_ps(kStepsPerFullScale);
    const __m256          rounder   = _mm256_set1_ps(kFloatRounder);
    const __m256          lowest    = _mm256_set1_ps(kLowestStep);
    const __m256          highest   = _mm256_set1_ps(kHighestStep);
    const __m256          size      = _mm256_set1_ps(kStepSize);
    const __m256          magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256                peak      = _mm256_setzero_ps();
    __m256d               sum       = _mm256_loadu_pd(sums);
    std::int64_t          inside    = 0;
    for (std::size_t i = 0; i < eights; i += kEight) {
        __m256 value = _mm256_sub_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(samples + i), scale), rounder), rounder);
        const __m256 kept = _mm256_and_ps(_mm256_cmp_ps(value, lowest, _CMP_GE_OQ),
                                          _mm256_cmp_ps(value, highest, _CMP_LE_OQ));
        inside += _mm_popcnt_u32(static_cast<unsigned>(_mm256_movemask_ps(kept)));
        value = _mm256_and_ps(value, _mm256_cmp_ps(value, value, _CMP_ORD_Q)); // NaN as 0
        value = _mm256_min_ps(_mm256_max_ps(value, lowest), highest);
        // The meter's lanes: the value at full scale 1.0, squared in double precision.
        const __m256  written = _mm256_mul_ps(value, size);
        const __m256d first   = _mm256_cvtps_pd(_mm256_castps256_ps128(written));
        const __m256d last    = _mm256_cvtps_pd(_mm256_extractf128_ps(written, 1));
        peak                  = _mm256_max_ps(_mm256_and_ps(written, magnitude), peak);
        sum                   = _mm256_add_pd(sum, _mm256_mul_pd(first, first));
        sum                   = _mm256_add_pd(sum, _mm256_mul_pd(last, last));
        const __m256i whole   = _mm256_cvtps_epi32(value); // exact: a whole number
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(steps + i),
            _mm_packs_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1)));
    }
    _mm256_storeu_pd(sums, sum);
    const __m128 four = _mm_max_ps(_mm256_castps256_ps128(peak), _mm256_extractf128_ps(peak, 1));
    _mm_storeu_ps(peaks, _mm_max_ps(_mm_loadu_ps(peaks), four));
    *clipped += static_cast<std::int64_t>(eights) - inside;
    return eights;
}
#endif

using QuantiseFunction = std::size_t (*)(const float*, std::size_t, std::int16_t*, double*, float*,
                                         std::int64_t*);

// Chosen at the first call, as metering's loops are; null without AVX2.
QuantiseFunction ChosenQuantise() {
    static const QuantiseFunction chosen = [] {
#if defined(__x86_64__)
        if (dsp::HasAvx2AndPopcnt()) {
            return static_cast<QuantiseFunction>(QuantiseEightsAvx2);
        }
#endif
        return static_cast<QuantiseFunction>(nullptr);
    }();
    return chosen;
}

// `samples` as the 16-bit output holds them: the steps into `steps`, metered into `meter` as
// floats of full scale 1.0 (which are always finite) in the lanes LevelMeter::Add would use;
// the number clipped. The steps are exactly those the writer's double rounding gives (the
// scaling by 2^15 is exact in a float too).
std::int64_t QuantiseTo16Bits(const float* samples, std::size_t count, std::int16_t* steps,
                              engine::LevelMeter& meter) {
    constexpr std::size_t kLanes        = engine::LevelMeter::kLanes;
    double                sums[kLanes]  = {};
    float                 peaks[kLanes] = {};
    std::int64_t          clipped       = 0;
    std::size_t           i             = 0;
    if (const QuantiseFunction eights = ChosenQuantise()) {
        i = eights(samples, count, steps, sums, peaks, &clipped);
    }
#if defined(__SSE2__)
    const __m128 scale     = _mm_set1_ps(kStepsPerFullScale);
    const __m128 rounder   = _mm_set1_ps(kFloatRounder);
    const __m128 lowest    = _mm_set1_ps(kLowestStep);
    const __m128 highest   = _mm_set1_ps(kHighestStep);
    const __m128 size      = _mm_set1_ps(kStepSize);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128       peak      = _mm_loadu_ps(peaks);
    __m128d      low       = _mm_loadu_pd(sums);     // lanes 0 and 1
    __m128d      high      = _mm_loadu_pd(sums + 2); // lanes 2 and 3
    auto         step      = [&](const float* from) {
        __m128 value =
            _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(from), scale), rounder), rounder);
        const __m128 inside = _mm_and_ps(_mm_cmpge_ps(value, lowest), _mm_cmple_ps(value, highest));
        // The lanes outside: the four bits of the mask counted without a library call.
        constexpr std::uint64_t kOutside = 0x0112122312232334u; // a nibble per mask
        clipped += static_cast<std::int64_t>((kOutside >> (4 * _mm_movemask_ps(inside))) & 15u);
        value = _mm_and_ps(value, _mm_cmpord_ps(value, value)); // NaN as 0
        value = _mm_min_ps(_mm_max_ps(value, lowest), highest);
        // The meter's lanes: the value at full scale 1.0, squared in double precision.
        const __m128  written = _mm_mul_ps(value, size);
        const __m128d first   = _mm_cvtps_pd(written);
        const __m128d last    = _mm_cvtps_pd(_mm_movehl_ps(written, written));
        peak                  = _mm_max_ps(_mm_and_ps(written, magnitude), peak);
        low                   = _mm_add_pd(low, _mm_mul_pd(first, first));
        high                  = _mm_add_pd(high, _mm_mul_pd(last, last));
        return _mm_cvtps_epi32(value); // exact: the value is a whole number
    };
    for (; i + 8 <= count; i += 8) {
        const __m128i lowSteps  = step(samples + i);
        const __m128i highSteps = step(samples + i + 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(steps + i),
                         _mm_packs_epi32(lowSteps, highSteps));
    }
    _mm_storeu_ps(peaks, peak);
    _mm_storeu_pd(sums, low);
    _mm_storeu_pd(sums + 2, high);
#endif
    const std::size_t whole = count - count % kLanes;
    for (; i < count; ++i) {
        bool        beyond = false;
        const float value  = Step(samples[i], &beyond);
        clipped += beyond ? 1 : 0;
        steps[i]                = static_cast<std::int16_t>(value);
        const float       level = value * kStepSize;
        const float       size  = level < 0.0f ? -level : level;
        const std::size_t lane  = i < whole ? i % kLanes : 0;
        peaks[lane]             = size > peaks[lane] ? size : peaks[lane];
        sums[lane] += static_cast<double>(level) * level;
    }
    meter.AddLanes(sums, peaks, count);
    return clipped;
}

} // namespace

WriteStage::WriteStage(audio::AudioWriter& writer, std::int64_t frames, int channels,
                       int integerBits)
    : writer_(writer), frames_(frames), channels_(static_cast<std::size_t>(channels)),
      scale_(integerBits > 0 ? static_cast<double>(std::int64_t{1} << (integerBits - 1)) : 0.0) {}

bool WriteStage::Emit(const float* samples, std::size_t frames, std::string* error) {
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(frames), frames_ - written_));
    if (take == 0) {
        return true;
    }
    if (writer_.TakesShorts()) {
        // One pass to the 16-bit steps that the file holds, metered as floats on the way.
        const std::size_t count = take * channels_;
        shorts_.resize(count);
        const std::int64_t clipped = QuantiseTo16Bits(samples, count, shorts_.data(), meter_);
        written_ += static_cast<std::int64_t>(take);
        return writer_.WriteShorts(shorts_.data(), take, clipped, error);
    }
    if (scale_ > 0.0) {
        // What the file holds: rounded to a step (ties to even, as the writer rounds), clipped
        // to the steps there are, NaN as 0; branch-free, so the loop stays cheap.
        constexpr double kRounder = 6755399441055744.0; // 1.5 * 2^52
        const double     lowest   = -scale_;
        const double     highest  = scale_ - 1.0;
        const double     inverse  = 1.0 / scale_; // exact: a power of two
        writtenSamples_.resize(take * channels_);
        for (std::size_t i = 0; i < writtenSamples_.size(); ++i) {
            double step        = (static_cast<double>(samples[i]) * scale_ + kRounder) - kRounder;
            step               = step < lowest ? lowest : step;
            step               = step > highest ? highest : step;
            step               = step == step ? step : 0.0;
            writtenSamples_[i] = static_cast<float>(step * inverse);
        }
        meter_.Add(writtenSamples_.data(), writtenSamples_.size());
    } else {
        meter_.Add(samples, take * channels_);
    }
    written_ += static_cast<std::int64_t>(take);
    return writer_.Write(samples, take, error);
}

bool WriteStage::Finish(std::string* error) {
    const std::vector<float> silence(kChunkFrames * channels_, 0.0f);
    while (written_ < frames_) {
        if (!Emit(silence.data(), kChunkFrames, error)) {
            return false;
        }
    }
    return writer_.Commit(error);
}

} // namespace trevo::file_processing
