// Signals for the benchmarks, interleaved stereo at host scale (full scale 32768), 44100 Hz.
#ifndef TREVO_BENCH_SUPPORT_TEST_MUSIC_H
#define TREVO_BENCH_SUPPORT_TEST_MUSIC_H

#include <cstdint>
#include <vector>

namespace trevo::bench {

// Something like a mix: a kick and a snare-like noise hit on a 120 bpm grid, hi-hat ticks, a
// bass tone, a noise bed, and every 8 s a quieter bar and a near-silent one. Seeded.
std::vector<float> SynthesisedMusic(int frames, std::uint32_t seed);

// Uniform noise of the given peak (host scale), both channels independent. Seeded.
std::vector<float> StereoNoise(int frames, float peak, std::uint32_t seed);

} // namespace trevo::bench

#endif
