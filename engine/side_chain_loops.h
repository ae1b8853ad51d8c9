// The side chain's loops over a block's frames, each written once and compiled twice: for
// every x86-64 processor, and with AVX2 where the processor has it (four doubles a step
// instead of two), chosen at the first call. Both give the same bits: the loops are
// elementwise (products, quotients, comparisons), with no reassociation.
#ifndef TREVO_ENGINE_SIDE_CHAIN_LOOPS_H
#define TREVO_ENGINE_SIDE_CHAIN_LOOPS_H

#include <cstddef>

namespace trevo::engine {

// What a digitally silent detector frame is replaced by, at the machine's scale: about 150 dB
// under full scale, where the machine's floor holds the envelope, so the machine's gain there
// is its gain as the envelope decays through the silence.
constexpr float kProbeSample = 0.001f;

// A part's detector samples (`channels` 1 or 2 a frame, frames `stride` samples apart, full
// scale 1.0) at the machine's scale into `scaled` and `work` (the machine runs on that), and
// at full scale into `input` when not null; a frame silent in every channel as the probe.
void ScaleDetector(std::size_t channels, const float* from, std::size_t stride, float* input,
                   float* scaled, float* work, std::size_t frames);

// Each frame's gain: out/in of its louder channel (the first of equals); NaN where the input
// is not finite.
void FrameGains(std::size_t channels, const float* scaled, const float* work, double* gains,
                std::size_t frames);

// Whether any of the values is NaN.
bool AnyUnknown(const double* values, std::size_t count);

// Each sample times its frame's gain, rounded to single precision; a gain of exactly 1 leaves
// the sample's bits as they are (NaN payloads too). Interleaved frames of `channels`: every
// channel of a frame the one gain, or (`ApplyEach`) each channel its own gains.
void ApplyShared(float* frames, std::size_t channels, const double* gains, std::size_t count);
void ApplyEach(float* frames, std::size_t channels, const double* const* gains, std::size_t count);

// mix x wet + (1 - mix) x dry, in double, rounded once to single precision.
void MixDry(const float* wet, const float* dry, double mix, float* output, std::size_t count);

// The meters' frames of two mono parts: at each frame the louder part's detector sample at
// full scale and its machine's output (the first of equals).
void LouderOfTwo(const float* scaledFirst, const float* workFirst, const float* scaledSecond,
                 const float* workSecond, float* meterInput, float* meterOutput,
                 std::size_t frames);

} // namespace trevo::engine

#endif
