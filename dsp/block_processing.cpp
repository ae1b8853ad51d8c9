#include "dsp/block_processing.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dsp/coefficient_entry.h"
#include "dsp/units.h"

namespace trevo::dsp {
namespace {

// Work modes 0, 1 and 2: the host has no input for the block, only time passes.
bool IsDecayOnly(std::int32_t workMode) {
    return workMode == 0 || workMode == 1 || workMode == 2;
}

// The host's frames of `kChannels` samples each (1 mono, 2 interleaved stereo) into scratch;
// a mono sample fills both halves, so the filter's two channels see the same signal.
template <int kChannels>
void CopyToScratch(const float* samples, StereoFrame* scratch, std::int32_t frameCount) {
    if constexpr (kChannels == 2) {
        std::memcpy(scratch, samples, static_cast<std::size_t>(frameCount) * sizeof(StereoFrame));
    } else {
        for (std::int32_t i = 0; i < frameCount; ++i) {
            scratch[i].left  = samples[i];
            scratch[i].right = samples[i];
        }
    }
}

template <int kChannels> double FrameLevel(const StereoFrame& frame) {
    if constexpr (kChannels == 2) {
        return DetectorLevel(frame);
    } else {
        return DetectorLevelMono(frame);
    }
}

// One frame after its level is known: the output "Bypass" asks for, written in place.
template <int kChannels>
void WriteFrame(std::int32_t bypassMode, const StereoFrame& sideChain, double& envelope,
                const GainLaw& law, float* frame) {
    switch (bypassMode) {
    case Envelope:
        frame[0] = sideChain.left;
        if constexpr (kChannels == 2) {
            frame[1] = sideChain.right;
        }
        break;
    case Off: {
        // One gain for the whole frame, applied to the unfiltered samples.
        const double gain = ComputeGain(envelope, law);
        for (int channel = 0; channel < kChannels; ++channel) {
            frame[channel] = static_cast<float>(static_cast<double>(frame[channel]) * gain);
        }
        break;
    }
    default: // On, and every mode above it
        break;
    }
}

// At most kMaxFramesPerBlock frames: copy, filter the whole copy, then detect frame by frame.
template <int kChannels>
void ProcessSlice(const CompressorSettings& settings, CompressorState& state, StereoFrame* scratch,
                  float* samples, std::int32_t frameCount) {
    CopyToScratch<kChannels>(samples, scratch, frameCount);
    if (settings.filter.filterType < Passthrough) {
        FilterSideChain(settings.filter, state.filter, scratch, frameCount);
    }
    double envelope = state.envelope;
    for (std::int32_t i = 0; i < frameCount; ++i) {
        UpdateEnvelope(envelope, FrameLevel<kChannels>(scratch[i]), settings.ballistics);
        WriteFrame<kChannels>(settings.bypassMode, scratch[i], envelope, settings.law,
                              samples + static_cast<std::ptrdiff_t>(i) * kChannels);
    }
    state.envelope = envelope;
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
