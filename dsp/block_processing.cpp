#include "dsp/block_processing.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/coefficient_entry.h"
#include "dsp/units.h"

namespace trevo::dsp {
namespace {

// Work modes 0, 1 and 2: the host has no input for the block, only time passes.
bool IsDecayOnly(std::int32_t workMode) {
    return workMode == 0 || workMode == 1 || workMode == 2;
}

// Output by "Bypass", as a template argument; every mode above Off acts as On.
enum class Output { Envelope, Off, On };

template <int kChannels> double FrameLevel(const StereoFrame& frame) {
    if constexpr (kChannels == 2) {
        return DetectorLevel(frame);
    } else {
        return DetectorLevelMono(frame);
    }
}

// What the gain pass of an Off block needs, on the stack: nothing is allocated per block.
struct GainWork {
    double        frameGains[kMaxFramesPerBlock];    // per frame, when some are below the knee
    double        kneeEnvelopes[kMaxFramesPerBlock]; // floored envelopes at or above the edge
    double        kneeGains[kMaxFramesPerBlock];
    std::int32_t  kneeFrames[kMaxFramesPerBlock]; // their frame numbers
    const double* gains;                          // per frame: one of the two arrays above
};

// The one serial pass over the block, frame by frame in order: copy the host frame into
// scratch (a mono sample into both halves), filter it and move the envelope by its level; the
// output that "Bypass" asks for is written after the loop. Both recurrences, the filter's and
// the envelope's, run in one loop: the filter never hears the envelope, so the two chains
// overlap. In Off the gain never feeds back into the envelope (only the floor does), so this
// pass only collects the frames that need the logarithm and the exponential; the gain law
// takes them all at once after the loop. (Handing them over a few at a time inside the loop
// measured slower: the calls push the recurrences out of the processor's window instead of
// running beside them.)
template <int kChannels, bool kFiltered, Output kOutput>
void SerialPass(const CompressorSettings& settings, CompressorState& state, StereoFrame* scratch,
                float* samples, std::int32_t frameCount, GainWork* work) {
    const Biquad     filter     = kFiltered ? BiquadOf(SelectedEntry(settings.filter)) : Biquad{};
    const Ballistics ballistics = settings.ballistics;
    const SubnormalSilentDecay silentDecay(ballistics.decayCoefficient);
    const double               kneeEdge    = KneeEdge(settings.law);
    const double               makeupGain  = settings.law.makeupGain;
    FilterState                filterState = state.filter;
    double                     envelope    = state.envelope;
    std::int32_t               collected   = 0;
    for (std::int32_t i = 0; i < frameCount; ++i) {
        const float* frame = samples + static_cast<std::ptrdiff_t>(i) * kChannels;
        StereoFrame  copy  = {frame[0], frame[kChannels - 1]};
        if constexpr (kFiltered) {
            copy = FilterFrame(filter, copy, filterState);
        }
        scratch[i]         = copy;
        const double level = FrameLevel<kChannels>(scratch[i]);
        // Off floors the envelope at 1e-6; the other modes let it fall into the subnormal
        // range in a silent tail, where the integer form gives the same bits much faster.
        if (kOutput != Output::Off && silentDecay.Applies(envelope, level)) {
            envelope = silentDecay.Apply(envelope);
        } else {
            UpdateEnvelope(envelope, level, ballistics);
        }
        if constexpr (kOutput == Output::Off) {
            // A frame that the floor lifts gets the makeup gain alone, as one below the edge.
            const bool onLaw               = FloorAndChooseLaw(envelope, kneeEdge);
            work->kneeEnvelopes[collected] = envelope;
            work->kneeFrames[collected]    = i;
            collected += onLaw ? 1 : 0;
        }
    }
    if constexpr (kOutput == Output::Off) {
        // Reads only the envelopes collected above (none in an empty block), whatever the
        // compiler fears for the rest of the array.
#pragma GCC diagnostic push
#ifndef __clang__ // a GCC warning; clang has no such group and rejects its name
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
        GainsAboveKneeFloor(work->kneeEnvelopes, work->kneeGains, collected, settings.law);
#pragma GCC diagnostic pop
        // Every frame on the law (the usual case above the knee): the gains are in frame order.
        work->gains = work->kneeGains;
        if (collected < frameCount) {
            std::fill(work->frameGains, work->frameGains + frameCount, makeupGain);
            for (std::int32_t k = 0; k < collected; ++k) {
                work->frameGains[work->kneeFrames[k]] = work->kneeGains[k];
            }
            work->gains = work->frameGains;
        }
    }
    if constexpr (kOutput == Output::Envelope) {
        // The filtered copy is the output: one block copy after the loop, off its chains.
        if constexpr (kChannels == 2) {
            std::memcpy(samples, scratch,
                        sizeof(StereoFrame) * static_cast<std::size_t>(frameCount));
        } else {
            for (std::int32_t i = 0; i < frameCount; ++i) {
                samples[i] = scratch[i].left;
            }
        }
    }
    if constexpr (kFiltered) {
        RestNonFiniteChannels(filterState);
        state.filter = filterState;
    }
    state.envelope = envelope;
}

// Every host sample times its frame's gain, rounded to single precision; the unfiltered
// samples, the same gain for both channels of a frame.
#if defined(__SSE2__)
// Two floats at `samples`, which need only float alignment, widened to doubles; and back.
inline __m128d LoadPair(const float* samples) {
    return _mm_cvtps_pd(
        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples))));
}
inline void StorePair(float* samples, __m128d pair) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(samples), _mm_castps_si128(_mm_cvtpd_ps(pair)));
}
#endif

template <int kChannels>
void ApplyGains(const double* frameGains, float* samples, std::int32_t frameCount) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    // Two samples per step, each widened, multiplied and rounded on its own as below.
    if constexpr (kChannels == 2) {
        for (; i < frameCount; ++i) {
            float* const frame = samples + 2 * static_cast<std::ptrdiff_t>(i);
            StorePair(frame, _mm_mul_pd(LoadPair(frame), _mm_set1_pd(frameGains[i])));
        }
    } else {
        for (; i + 2 <= frameCount; i += 2) {
            StorePair(samples + i, _mm_mul_pd(LoadPair(samples + i), _mm_loadu_pd(frameGains + i)));
        }
    }
#endif
    for (; i < frameCount; ++i) {
        for (int channel = 0; channel < kChannels; ++channel) {
            float& sample = samples[static_cast<std::ptrdiff_t>(i) * kChannels + channel];
            sample        = static_cast<float>(static_cast<double>(sample) * frameGains[i]);
        }
    }
}

template <int kChannels, bool kFiltered>
void ProcessFrames(const CompressorSettings& settings, CompressorState& state, StereoFrame* scratch,
                   float* samples, std::int32_t frameCount) {
    switch (settings.bypassMode) {
    case Envelope:
        SerialPass<kChannels, kFiltered, Output::Envelope>(settings, state, scratch, samples,
                                                           frameCount, nullptr);
        break;
    case Off: {
        GainWork work; // each entry is written before it is read
        SerialPass<kChannels, kFiltered, Output::Off>(settings, state, scratch, samples, frameCount,
                                                      &work);
        ApplyGains<kChannels>(work.gains, samples, frameCount);
        break;
    }
    default: // On, and every mode above it
        SerialPass<kChannels, kFiltered, Output::On>(settings, state, scratch, samples, frameCount,
                                                     nullptr);
        break;
    }
}

// At most kMaxFramesPerBlock frames; the filter type is read once per block.
template <int kChannels>
void ProcessSlice(const CompressorSettings& settings, CompressorState& state, StereoFrame* scratch,
                  float* samples, std::int32_t frameCount) {
    if (settings.filter.filterType < Passthrough) {
        ProcessFrames<kChannels, true>(settings, state, scratch, samples, frameCount);
    } else {
        ProcessFrames<kChannels, false>(settings, state, scratch, samples, frameCount);
    }
}

// The shared body of both entries. A block longer than the scratch buffer is taken in
// consecutive slices, as if the host had split it; a negative count processes nothing.
template <int kChannels>
bool ProcessBlock(const CompressorSettings& settings, CompressorState& state, StereoFrame* scratch,
                  float* samples, std::int32_t frameCount, std::int32_t workMode) {
    if (IsDecayOnly(workMode)) {
        if (frameCount > 0) {
            DecayEnvelope(state.envelope, frameCount, settings.ballistics);
        }
        return workMode == 1;
    }
    std::int32_t remaining = frameCount;
    while (remaining > 0) {
        const std::int32_t slice = std::min(remaining, kMaxFramesPerBlock);
        ProcessSlice<kChannels>(settings, state, scratch, samples, slice);
        samples += static_cast<std::ptrdiff_t>(slice) * kChannels;
        remaining -= slice;
    }
    return true;
}

} // namespace

bool ProcessStereo(const CompressorSettings& settings, CompressorState& state, StereoFrame* scratch,
                   float* samples, std::int32_t frameCount, std::int32_t workMode) {
    return ProcessBlock<2>(settings, state, scratch, samples, frameCount, workMode);
}

bool ProcessMono(const CompressorSettings& settings, CompressorState& state, StereoFrame* scratch,
                 float* samples, std::int32_t frameCount, std::int32_t workMode) {
    return ProcessBlock<1>(settings, state, scratch, samples, frameCount, workMode);
}

} // namespace trevo::dsp
