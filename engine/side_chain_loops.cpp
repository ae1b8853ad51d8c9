/*
 * Holds the inner loops of the side chain: scaling detector samples for the machine, dividing its
 * output by its input to get gains, applying gains, mixing in the dry signal and picking the
 * louder channel for the meters. Each loop body is written once and compiled twice, for the
 * build's baseline processor and for AVX2, and the public functions at the end go through a table
 * chosen once. A block's detector samples are scaled into two equal copies; one stays as the
 * reference while the other is to hold the machine's output, so the gain is their ratio.
 */
#include "engine/side_chain_loops.h"

#include <cstdint>
#include <cstring>

#include "dsp/processor_features.h"
#include "host/machine_format.h"

namespace trevo::engine {

namespace {

// The loops' bodies, inlined into each of the two compilations below. Their choices are
// made on the values' bits: the compiler keeps a select of two integers in a vector loop, and
// a select of two floats (or a comparison of them, which may raise a flag) it would not.

[[gnu::always_inline]] inline std::uint32_t BitsOf(float value) {
    // Copying the bytes is the defined way to see a float's bits; reading it through an integer
    // pointer would break the aliasing rules.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

[[gnu::always_inline]] inline std::uint64_t BitsOf(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// `yes` where `which`, else `no`.
[[gnu::always_inline]] inline float Select(bool which, float yes, float no) {
    // True gives 0 - 1, which wraps to all ones and keeps `yes`; false gives 0 and keeps `no`. The
    // chosen value comes through bit for bit, a NaN or a negative zero included.
    const std::uint32_t mask   = std::uint32_t{0} - static_cast<std::uint32_t>(which);
    const std::uint32_t chosen = (BitsOf(yes) & mask) | (BitsOf(no) & ~mask);
    float               value  = 0.0f;
    std::memcpy(&value, &chosen, sizeof value);
    return value;
}

constexpr std::uint32_t kMagnitudeBits = 0x7fffffffu;
constexpr std::uint32_t kInfinityBits  = 0x7f800000u; // a NaN's magnitude lies above
// The bits of the double 1.0, its only representation, so comparing integers is an exact test for
// it.
constexpr std::uint64_t kOneBits       = 0x3ff0000000000000u;

// x == 0 (either zero).
[[gnu::always_inline]] inline bool IsZero(float x) {
    // Dropping the sign bit makes -0.0 count as zero, while the smallest subnormal does not.
    return (BitsOf(x) & kMagnitudeBits) == 0;
}

// |x| > |y|, false when either is NaN.
[[gnu::always_inline]] inline bool Louder(float x, float y) {
    // Without the sign, the bits of floats sort as unsigned integers in the order of their
    // magnitudes: -0.5 (0x3f000000) is above 0.25 (0x3e800000).
    const std::uint32_t a = BitsOf(x) & kMagnitudeBits;
    const std::uint32_t b = BitsOf(y) & kMagnitudeBits;
    // Single & evaluates all three tests without a branch. Infinity itself passes the limits, so
    // it can be the louder one.
    return (a > b) & (a <= kInfinityBits) & (b <= kInfinityBits);
}

// Reads kCount channels from frames `stride` samples apart and writes them packed. The buffers
// must not overlap, as __restrict promises the compiler. With the channel count a template
// constant, the inner loops have a fixed length.
template <std::size_t kCount>
[[gnu::always_inline]] inline void ScaleFrames(const float* __restrict from, std::size_t stride,
                                               float* __restrict input, float* __restrict scaled,
                                               float* __restrict work, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        // A frame is silent only when all its channels are zero. A stereo frame of 0 and 0.3 keeps
        // its zero, which does no harm because the gain is taken from the louder channel.
        bool silent = true;
        for (std::size_t c = 0; c < kCount; ++c) {
            silent = silent & IsZero(from[i * stride + c]);
        }
        for (std::size_t c = 0; c < kCount; ++c) {
            // The probe is already at the machine's scale and so is not multiplied. A zero left
            // here in a silent frame would become the divisor when the gains are made.
            const float atMachineScale =
                Select(silent, kProbeSample, from[i * stride + c] * host::kFullScale);
            scaled[i * kCount + c] = atMachineScale;
            // `work` starts as a copy of `scaled`, so a machine that leaves it unchanged yields a
            // gain of exactly 1.0.
            work[i * kCount + c]   = atMachineScale;
        }
    }
    // The full-scale copy is optional; `scaled` and `work` are complete by now.
    if (input == nullptr) {
        return;
    }
    // Made from `scaled` and not from the source, so that silent frames show the probe here too.
    for (std::size_t i = 0; i < frames * kCount; ++i) {
        input[i] = scaled[i] * host::kInverseFullScale; // exact: a power of two
    }
}

// The branches differ only in which counts and strides the compiler sees as constants. Any channel
// count but 1 is treated as 2, so callers must pass 1 or 2.
[[gnu::always_inline]] inline void ScaleBody(std::size_t channels, const float* from,
                                             std::size_t stride, float* input, float* scaled,
                                             float* work, std::size_t frames) {
    if (channels == 1 && stride == 1) {
        ScaleFrames<1>(from, 1, input, scaled, work, frames); // a constant stride: vector loads
    } else if (channels == 1) {
        // One channel out of interleaved frames: with a stride of 2 it reads from[0], from[2],
        // from[4] and so on.
        ScaleFrames<1>(from, stride, input, scaled, work, frames);
    } else if (stride == 2) {
        ScaleFrames<2>(from, 2, input, scaled, work, frames);
    } else {
        ScaleFrames<2>(from, stride, input, scaled, work, frames);
    }
}

// One gain a frame, output over input: 8000 in and 4000 out give 0.5. `scaled` must still hold
// what the machine was given.
[[gnu::always_inline]] inline void GainsBody(std::size_t channels, const float* __restrict scaled,
                                             const float* __restrict work, double* __restrict gains,
                                             std::size_t frames) {
    if (channels == 1) {
        for (std::size_t i = 0; i < frames; ++i) {
            gains[i] = static_cast<double>(work[i]) / static_cast<double>(scaled[i]);
        }
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const float left   = scaled[2 * i];
        const float right  = scaled[2 * i + 1];
        // On equal magnitudes, or when either is NaN, the left channel is taken.
        const bool  second = Louder(right, left);
        const float in     = Select(second, right, left);
        // The output comes from the channel chosen by its input, not from the louder output, so
        // the ratio is always of one channel. With inputs 1000 and -4000 and outputs 500 and
        // -1000, the right is chosen and the gain is 0.25.
        const float out    = Select(second, work[2 * i + 1], work[2 * i]);
        gains[i]           = static_cast<double>(out) / static_cast<double>(in);
    }
}

// Only a NaN differs from itself. The loop runs to the end without an early exit, which suits
// vector code; no values give false.
[[gnu::always_inline]] inline bool UnknownBody(const double* values, std::size_t count) {
    int unknown = 0;
    for (std::size_t i = 0; i < count; ++i) {
        unknown |= values[i] != values[i] ? 1 : 0;
    }
    return unknown != 0;
}

// A gain of exactly 1.0 returns the sample's own bits. Otherwise the product is made in double and
// narrowed to float afterwards.
[[gnu::always_inline]] inline float Gained(float sample, double gain) {
    const float product = static_cast<float>(static_cast<double>(sample) * gain);
    return Select(BitsOf(gain) == kOneBits, sample, product);
}

// Works in place on interleaved frames, one gain for all channels of a frame. One and two channels
// have loops of their own, so that the common layouts need no inner loop.
[[gnu::always_inline]] inline void SharedBody(float* __restrict frames, std::size_t       channels,
                                              const double* __restrict gains, std::size_t count) {
    if (channels == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            frames[i] = Gained(frames[i], gains[i]);
        }
    } else if (channels == 2) {
        for (std::size_t i = 0; i < count; ++i) {
            frames[2 * i]     = Gained(frames[2 * i], gains[i]);
            frames[2 * i + 1] = Gained(frames[2 * i + 1], gains[i]);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t c = 0; c < channels; ++c) {
                frames[i * channels + c] = Gained(frames[i * channels + c], gains[i]);
            }
        }
    }
}

// `gains` holds one pointer per channel, each to `count` gains, one a frame. None of them may
// overlap `frames`.
[[gnu::always_inline]] inline void EachBody(float* __restrict frames, std::size_t channels,
                                            const double* const* gains, std::size_t count) {
    if (channels == 2) {
        const double* __restrict left  = gains[0];
        const double* __restrict right = gains[1];
        for (std::size_t i = 0; i < count; ++i) {
            frames[2 * i]     = Gained(frames[2 * i], left[i]);
            frames[2 * i + 1] = Gained(frames[2 * i + 1], right[i]);
        }
        return;
    }
    // One pass per channel, stepping over the other channels' samples; a single channel comes this
    // way too.
    for (std::size_t c = 0; c < channels; ++c) {
        const double* __restrict own = gains[c];
        for (std::size_t i = 0; i < count; ++i) {
            frames[i * channels + c] = Gained(frames[i * channels + c], own[i]);
        }
    }
}

// `count` is of samples, not frames: an interleaved stereo block needs twice its frames. With a
// mix of 0.75, wet 0.4 and dry 0.8 give 0.3 + 0.2 = 0.5.
[[gnu::always_inline]] inline void MixBody(const float* __restrict wet, const float* __restrict dry,
                                           double      mix, float* __restrict output,
                                           std::size_t count) {
    const double dryPart = 1.0 - mix;
    for (std::size_t i = 0; i < count; ++i) {
        output[i] = static_cast<float>(mix * static_cast<double>(wet[i]) +
                                       dryPart * static_cast<double>(dry[i]));
    }
}

// The same choice as for a stereo gain, between two separate mono blocks: the louder input takes
// its own output along, and the first wins a tie. Only the input goes back to full scale; the
// output stays at the machine's scale.
[[gnu::always_inline]] inline void
LouderBody(const float* __restrict scaledFirst, const float* __restrict workFirst,
           const float* __restrict scaledSecond, const float* __restrict workSecond,
           float* __restrict meterInput, float* __restrict meterOutput, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        const bool second = Louder(scaledSecond[i], scaledFirst[i]);
        meterInput[i]  = Select(second, scaledSecond[i], scaledFirst[i]) * host::kInverseFullScale;
        meterOutput[i] = Select(second, workSecond[i], workFirst[i]);
    }
}

// Each loop for every processor ...
struct Loops {
    // Both tables below fill these by position, so a new loop must take the same place in each.
    void (*scale)(std::size_t, const float*, std::size_t, float*, float*, float*, std::size_t);
    void (*gains)(std::size_t, const float*, const float*, double*, std::size_t);
    bool (*unknown)(const double*, std::size_t);
    void (*shared)(float*, std::size_t, const double*, std::size_t);
    void (*each)(float*, std::size_t, const double* const*, std::size_t);
    void (*mix)(const float*, const float*, double, float*, std::size_t);
    void (*louder)(const float*, const float*, const float*, const float*, float*, float*,
                   std::size_t);
};

// The lambdas capture nothing and so convert to plain function pointers; the bodies inlined in
// them are built for the default target.
const Loops kBaseline = {
    [](std::size_t channels, const float* from, std::size_t stride, float* input, float* scaled,
       float*      work,
       std::size_t frames) { ScaleBody(channels, from, stride, input, scaled, work, frames); },
    [](std::size_t channels, const float* scaled, const float* work, double* gains,
       std::size_t frames) { GainsBody(channels, scaled, work, gains, frames); },
    [](const double* values, std::size_t count) { return UnknownBody(values, count); },
    [](float* frames, std::size_t channels, const double* gains, std::size_t count) {
        SharedBody(frames, channels, gains, count);
    },
    [](float* frames, std::size_t channels, const double* const* gains, std::size_t count) {
        EachBody(frames, channels, gains, count);
    },
    [](const float* wet, const float* dry, double mix, float* output, std::size_t count) {
        MixBody(wet, dry, mix, output, count);
    },
    [](const float* scaledFirst, const float* workFirst, const float* scaledSecond,
       const float* workSecond, float* meterInput, float* meterOutput, std::size_t frames) {
        LouderBody(scaledFirst, workFirst, scaledSecond, workSecond, meterInput, meterOutput,
                   frames);
    },
};

// ... and with AVX2 (no fused multiply-adds: the products and sums round as above).
__attribute__((target("avx2"))) void ScaleAvx2(std::size_t channels, const float* from,
                                               std::size_t stride, float* input, float* scaled,
                                               float* work, std::size_t frames) {
    // The target attribute covers only the code inside this function, so the body has to be
    // inlined here to be compiled with AVX2 at all. The same holds for the six wrappers that
    // follow.
    ScaleBody(channels, from, stride, input, scaled, work, frames);
}
__attribute__((target("avx2"))) void GainsAvx2(std::size_t channels, const float* scaled,
                                               const float* work, double* gains,
                                               std::size_t frames) {
    GainsBody(channels, scaled, work, gains, frames);
}
__attribute__((target("avx2"))) bool UnknownAvx2(const double* values, std::size_t count) {
    return UnknownBody(values, count);
}
__attribute__((target("avx2"))) void SharedAvx2(float* frames, std::size_t channels,
                                                const double* gains, std::size_t count) {
    SharedBody(frames, channels, gains, count);
}
__attribute__((target("avx2"))) void EachAvx2(float* frames, std::size_t channels,
                                              const double* const* gains, std::size_t count) {
    EachBody(frames, channels, gains, count);
}
__attribute__((target("avx2"))) void MixAvx2(const float* wet, const float* dry, double mix,
                                             float* output, std::size_t count) {
    MixBody(wet, dry, mix, output, count);
}
__attribute__((target("avx2"))) void LouderAvx2(const float* scaledFirst, const float* workFirst,
                                                const float* scaledSecond, const float* workSecond,
                                                float* meterInput, float* meterOutput,
                                                std::size_t frames) {
    LouderBody(scaledFirst, workFirst, scaledSecond, workSecond, meterInput, meterOutput, frames);
}

// These may run only where the processor has AVX2, so they should be reached through Chosen alone.
const Loops kAvx2 = {ScaleAvx2, GainsAvx2, UnknownAvx2, SharedAvx2, EachAvx2, MixAvx2, LouderAvx2};

// Chosen at the first call, not as the program loads (a loader-time choice runs before a
// sanitizer's runtime is ready), from what the C library found of the processor.
const Loops& Chosen() {
    // A local static is set up once, even when several threads make the first call together; every
    // later call gets the same table.
    static const Loops& chosen = dsp::HasAvx2() ? kAvx2 : kBaseline;
    return chosen;
}

} // namespace

// `scaled` and `work` need room for `frames` times `channels` samples, and so does `input` unless
// it is null.
void ScaleDetector(std::size_t channels, const float* from, std::size_t stride, float* input,
                   float* scaled, float* work, std::size_t frames) {
    Chosen().scale(channels, from, stride, input, scaled, work, frames);
}

// To be called once the machine's output is in `work`; writes `frames` gains whatever the channel
// count.
void FrameGains(std::size_t channels, const float* scaled, const float* work, double* gains,
                std::size_t frames) {
    Chosen().gains(channels, scaled, work, gains, frames);
}

// Infinite values do not count as unknown.
bool AnyUnknown(const double* values, std::size_t count) {
    return Chosen().unknown(values, count);
}

void ApplyShared(float* frames, std::size_t channels, const double* gains, std::size_t count) {
    Chosen().shared(frames, channels, gains, count);
}

void ApplyEach(float* frames, std::size_t channels, const double* const* gains, std::size_t count) {
    Chosen().each(frames, channels, gains, count);
}

// `output` must be a buffer apart from `wet` and `dry`.
void MixDry(const float* wet, const float* dry, double mix, float* output, std::size_t count) {
    Chosen().mix(wet, dry, mix, output, count);
}

void LouderOfTwo(const float* scaledFirst, const float* workFirst, const float* scaledSecond,
                 const float* workSecond, float* meterInput, float* meterOutput,
                 std::size_t frames) {
    Chosen().louder(scaledFirst, workFirst, scaledSecond, workSecond, meterInput, meterOutput,
                    frames);
}

} // namespace trevo::engine
