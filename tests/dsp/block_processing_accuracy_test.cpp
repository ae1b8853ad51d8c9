// How far the block path's gains may stray from the per-frame law: on processors with AVX2 the
// logarithm and the exponential of an Off block are vector functions within 1 ulp (not glibc's),
// so a compressed sample may differ from the reference's by 1 float ulp; nothing else may.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/detector.h"
#include "dsp/gain_computer.h"
#include "dsp/math_kernels.h"
#include "tests/support/loaded_machine.h"
#include "tests/support/reference_coefficients.h"
#include "tests/support/reference_laws.h"
#include "tests/support/same_bits.h"

namespace trevo::testing {
namespace {

// Compares the block path with a reference that computes the law frame by frame. RunThroughMachine
// feeds the same 256-frame blocks to a MachineSession and a ReferenceCompressor and compares
// samples, envelope and filter states after each block. Two further tests take the kernels alone,
// the batch gains and the integer decay of subnormal envelopes, and the last returns to the
// session with a long silent tail. Random inputs come from fixed seeds, so a failure can be
// repeated. The enumerators are the indices given to Set and Get and the positions in the raw
// values, so their order matters.
enum Parameter { FType, FCut, FQ, Threshold, Ratio, Knee, Attack, Decay, Gain, Bypass };

constexpr double kRate = 44100.0;
constexpr double kPi   = 3.14159265358979323846;

// Host-scale interleaved stereo. Random: sections of noise, sines and bursts at random levels
// from -90 dB to full scale, silences and full-scale squares, so that envelopes cross the
// floor, the knee's edges and the slope segment.
std::vector<float> RandomSignal(int frames, std::uint32_t seed) {
    // The signal depends on the order of the draws as well as on the seed: one more or one fewer
    // draw changes everything after it.
    std::mt19937                           random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<float>                     out(2 * static_cast<std::size_t>(frames));
    int                                    i = 0;
    while (i < frames) {
        // A section lasts 64 to 20000 frames; the inner loop cuts the last one off at `frames`.
        const int    length = std::uniform_int_distribution<int>(64, 20000)(random);
        const int    kind   = std::uniform_int_distribution<int>(0, 5)(random);
        // (unit + 1) / 2 runs from 0 to 1, which spreads the level evenly in decibels. A draw of
        // -1 gives 32768, 0 gives -45 dB or about 184, and close to 1 gives -90 dB or about 1.04.
        const double peak   = 32768.0 * std::pow(10.0, -90.0 * (unit(random) + 1.0) / 2.0 / 20.0);
        // Radians per frame, from 0.0005 to 0.4005: at 44100 Hz these are sines from about 3.5 Hz
        // to 2.8 kHz.
        const double step   = 0.0005 + 0.2 * (unit(random) + 1.0);
        for (int n = 0; n < length && i < frames; ++n, ++i) {
            for (int c = 0; c < 2; ++c) {
                double v = 0.0;
                switch (kind) {
                case 0:
                    v = peak * unit(random);
                    break;
                case 1:
                    // The right channel runs one radian ahead, so the two channels do not peak on
                    // the same frame.
                    v = peak * std::sin(step * n + c);
                    break;
                case 2:
                    // Bursts: 100 frames of noise, then 100 of silence, so the envelope rises and
                    // falls again and again within a section.
                    v = (n / 100) % 2 == 0 ? peak * unit(random) : 0.0;
                    break;
                case 3:
                    v = 0.0;
                    break;
                case 4:
                    // A square at full scale that changes sign every 37 frames, about 596 Hz.
                    v = (n / 37) % 2 == 0 ? 32768.0 : -32768.0;
                    break;
                default:
                    // Kind 5: both channels in phase, the right one at a fifth of the left one's
                    // level.
                    v = peak * (c == 0 ? 1.0 : 0.2) * std::sin(step * n);
                    break;
                }
                out[2 * static_cast<std::size_t>(i) + c] = static_cast<float>(v);
            }
        }
    }
    return out;
}

// Musical: a kick and a snare on a 120 bpm grid, hi-hat ticks, a bass tone, a noise bed, and
// every 8 s a bar at -30 dB and one at -60 dB.
std::vector<float> MusicSignal(int frames, std::uint32_t seed) {
    std::mt19937                           random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<float>                     out(2 * static_cast<std::size_t>(frames));
    // Half a second, 22050 frames: one beat at 120 bpm.
    const int                              beat  = static_cast<int>(kRate / 2);
    // Kick and bass are running phases in radians. Adding to them frame by frame lets the
    // frequency change without a jump in the waveform.
    double                                 kick  = 0.0;
    double                                 bass  = 0.0;
    double                                 noise = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double since = (i % beat) / kRate;
        // The kick's frequency falls from 140 Hz at the start of a beat towards 50 Hz.
        kick += 2 * kPi * (50.0 + 90.0 * std::exp(-since * 30.0)) / kRate;
        // The bass changes between its two notes every 4 beats, which is 2 seconds.
        bass += 2 * kPi * ((i / (4 * beat)) % 2 == 0 ? 55.0 : 73.42) / kRate;
        const double white = unit(random);
        // The difference between this frame's noise and the last one's weakens the low
        // frequencies. `noise` must be updated after this line, or the difference would be 0.
        const double hat   = 0.12 * std::exp(-((i % (beat / 2)) / kRate) * 60.0) * (white - noise);
        noise              = white;
        // The snare sounds on every second beat. Its noise is drawn on those beats alone, so the
        // number of draws differs from frame to frame.
        const double snare =
            (i / beat) % 2 == 1 ? std::exp(-since * 14.0) * 0.35 * unit(random) : 0.0;
        const double mix = 0.7 * std::exp(-since * 9.0) * std::sin(kick) + snare +
                           0.3 * std::sin(bass) + 0.01 * unit(random);
        const double bar   = std::fmod(i / kRate, 8.0);
        const double level = 26000.0 * (bar < 6.0 ? 1.0 : bar < 7.0 ? 0.0316 : 0.001);
        out[2 * static_cast<std::size_t>(i)]     = static_cast<float>(level * (mix + hat));
        // The hi-hat enters with opposite signs and the mix at 0.9 on the right, so the channels
        // differ in both shape and level.
        out[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(level * (0.9 * mix - hat));
    }
    return out;
}

// `raw` holds pairs of parameter index and raw value. A parameter left out, such as cutoff and Q
// where there is no filter, stays as the new session has it.
struct Setting {
    const char*                      name;
    std::vector<std::pair<int, int>> raw;
    bool compresses = true; // 1:1 goes through the law too, but its gain rounds to the makeup
};

// Compressing settings across the laws' ranges: soft, hard and 20-neper knees, 1:1 to 25:1,
// thresholds from -64 dB to 0 dB, 0.1 ms to 1.5 s times, makeup up to 127 dB, every filter.
const std::vector<Setting>& Settings() {
    // Names and raw values correspond as follows. Threshold is -64 dB plus half the raw value, so
    // 88 gives -20 dB; the ratio is 1 plus a tenth of it, so 30 gives 4:1; the knee is a tenth of
    // it in nepers, so 20 gives 2. Attack and Decay count tenths of a millisecond, so 15000 is 1.5
    // s, and Gain counts decibels.
    static const std::vector<Setting> settings = {
        {"high-pass, -20 dB, 4:1, 2-neper knee",
         {{FType, 1},
          {FCut, 0},
          {FQ, 49},
          {Threshold, 88},
          {Ratio, 30},
          {Knee, 20},
          {Attack, 100},
          {Decay, 1500},
          {Gain, 6}}},
        {"low-pass, hard knee, 11:1",
         {{FType, 0},
          {FCut, 60},
          {FQ, 100},
          {Threshold, 70},
          {Ratio, 100},
          {Knee, 0},
          {Attack, 30},
          {Decay, 800},
          {Gain, 0}}},
        {"band-pass, -64 dB, 25:1, 20-neper knee",
         {{FType, 2},
          {FCut, 63},
          {FQ, 20},
          {Threshold, 0},
          {Ratio, 240},
          {Knee, 200},
          {Attack, 1},
          {Decay, 300},
          {Gain, 40}}},
        {"notch, 0 dB, 2:1, fast",
         {{FType, 3},
          {FCut, 90},
          {FQ, 127},
          {Threshold, 128},
          {Ratio, 10},
          {Knee, 60},
          {Attack, 5},
          {Decay, 15000},
          {Gain, 127}}},
        {"no filter, -44 dB, 4:1, 6-neper knee",
         {{FType, 4},
          {Threshold, 40},
          {Ratio, 30},
          {Knee, 60},
          {Attack, 400},
          {Decay, 2000},
          {Gain, 12}}},
        {"no filter, 1:1",
         {{FType, 4},
          {Threshold, 60},
          {Ratio, 0},
          {Knee, 10},
          {Attack, 50},
          {Decay, 50},
          {Gain, 3}},
         false},
    };
    return settings;
}

// Counts for one run or for all of them. largestUlps is a maximum, so a total takes the larger
// value while the other fields are added.
struct Tally {
    long samples     = 0;
    long compressed  = 0; // samples whose gain was not the makeup gain alone
    long differing   = 0;
    long largestUlps = 0;
};

// One signal through one machine, one 256-frame block at a time, against the reference.
void RunThroughMachine(const Setting& setting, int channels, const std::vector<float>& stereo,
                       Tally& tally) {
    // A new session for each run, so no envelope or filter state is carried over from the previous
    // setting.
    host::MachineSession session(MachineLibrary());
    for (const auto& [index, value] : setting.raw) {
        session.Set(index, value);
    }
    // The settings do not list Bypass; it is fixed at 1 here, the mode in which compressed samples
    // are measured. Update follows the last Set and comes before the first block.
    session.Set(Bypass, 1);
    session.Update();
    ReferenceCompressor reference;
    RawValues           raw;
    // Read back from the session instead of taken from `setting.raw`, so the reference also gets
    // the parameters that a setting leaves out.
    for (int p = 0; p < 10; ++p) {
        raw[p] = session.Get(p);
    }
    ReferenceUpdate(raw, reference.values);
    ReferenceSideChain sideChain;
    sideChain.cutoffRaw           = session.Get(FCut);
    sideChain.qRaw                = session.Get(FQ);
    // References, not copies: after each Process they show the side chain's current state.
    const ReferenceChannel& left  = sideChain.left;
    const ReferenceChannel& right = sideChain.right;
    // The lambda captures sideChain by reference, so sideChain must live as long as the reference
    // is used.
    reference.sideChainFilter     = [&](const ReferenceWorkingValues& values, float* frames,
                                    std::int32_t count) {
        sideChain.Filter(values, frames, count);
    };

    const int          frames = static_cast<int>(stereo.size() / 2);
    std::vector<float> block(2 * 256);
    std::vector<float> expected(2 * 256);
    const float        makeup = reference.values.makeupGain;
    for (int start = 0; start < frames; start += 256) {
        // The last block may be short: 352800 frames make 1378 full blocks and one of 32 frames.
        const int count = std::min(256, frames - start);
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                // Blocks are interleaved by `channels` but the source is always stereo, so a mono
                // run takes the left channel.
                block[channels * i + c] = stereo[2 * static_cast<std::size_t>(start + i) + c];
            }
        }
        // Processing overwrites the block, and the input is needed afterwards to tell compressed
        // samples from those with makeup gain alone.
        const std::vector<float> input = block;
        expected                       = block;
        // A failed ASSERT leaves this function but not the test that called it, which is why the
        // caller asks HasFatalFailure.
        ASSERT_TRUE(channels == 2 ? session.ProcessStereo(block.data(), count)
                                  : session.ProcessMono(block.data(), count));
        reference.Process(channels, expected.data(), count, host::kProcessWorkMode);
        for (int n = 0; n < count * channels; ++n) {
            const long ulps   = UlpDistance(block[n], expected[n]);
            tally.largestUlps = std::max(tally.largestUlps, ulps);
            tally.differing += ulps == 0 ? 0 : 1;
            // Input times makeup, computed in double and rounded once to float, is what a sample
            // without compression becomes; any other expected value counts as compressed. A zero
            // sample stays zero and never counts.
            tally.compressed +=
                UlpDistance(expected[n], float(double(input[n]) * makeup)) == 0 ? 0 : 1;
        }
        tally.samples += count * channels;
        const plugin::CompressorMachine& fields = Fields(session);
        // No tolerance here: one ulp is granted to samples, not to the envelope or the filter
        // states. Checking after each block places a first deviation within 256 frames.
        ASSERT_EQ(fields.envelope, reference.envelope) << "after frame " << start + count;
        ASSERT_EQ(fields.leftZ1, left.z1);
        ASSERT_EQ(fields.leftZ2, left.z2);
        ASSERT_EQ(fields.rightZ1, right.z1);
        ASSERT_EQ(fields.rightZ2, right.z2);
    }
}

TEST(BlockProcessingAccuracy, CompressedSamplesAreWithinOneUlpOfThePerFrameLawAndAllElseExact) {
    const std::uint32_t seed   = 90210;
    // Eight seconds is one full cycle of the music signal, so its two quiet bars occur once each.
    const int           frames = static_cast<int>(8 * kRate);
    // The permitted difference depends on the kernel the processor gets, so its name belongs with
    // the results.
    std::printf("signal seed %u, gain kernel: %s\n", static_cast<unsigned>(seed),
                dsp::ChosenKernels().name);
    const std::vector<float> random = RandomSignal(frames, seed);
    const std::vector<float> music  = MusicSignal(frames, seed + 1);
    Tally                    total;
    // Six settings, stereo and mono, two signals: 24 runs, each with its own session and tally.
    for (const Setting& setting : Settings()) {
        for (const int channels : {2, 1}) {
            for (const bool musical : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << setting.name << ", " << channels << " channels, "
                             << (musical ? "music" : "random"));
                Tally tally;
                RunThroughMachine(setting, channels, musical ? music : random, tally);
                if (HasFatalFailure()) {
                    return;
                }
                std::printf("  %-40s %s %-6s %8ld samples, %8ld compressed, %4ld differ, "
                            "largest %ld ulp\n",
                            setting.name, channels == 2 ? "stereo" : "mono  ",
                            musical ? "music" : "random", tally.samples, tally.compressed,
                            tally.differing, tally.largestUlps);
                EXPECT_LE(tally.largestUlps, 1);
                if (setting.compresses) {
                    // More than a twentieth of the samples must be compressed, 35280 of the 705600
                    // in a stereo run. Otherwise a small ulp count would say little about the gain
                    // law.
                    EXPECT_GT(tally.compressed, tally.samples / 20) << "the premise: it compresses";
                }
                total.samples += tally.samples;
                total.compressed += tally.compressed;
                total.differing += tally.differing;
                total.largestUlps = std::max(total.largestUlps, tally.largestUlps);
            }
        }
    }
    std::printf("all: %ld samples, %ld compressed, %ld differ by 1 ulp, largest %ld ulp\n",
                total.samples, total.compressed, total.differing, total.largestUlps);
}

// The batch kernels against the per-frame law with glibc's functions, for envelopes from the
// floor to far above full scale: both the one this processor runs and the one every processor
// runs. A relative error below 2^-40 leaves any float sample times the gain within 1 ulp;
// 1-ulp logarithms and exponentials give about (|y| + 3) x 2^-53 for an output of y nepers.
TEST(BlockProcessingAccuracy, BatchGainsAgreeWithThePerFrameLawToFortyBits) {
    const std::uint32_t seed = 5150;
    std::printf("envelope seed %u\n", static_cast<unsigned>(seed));
    std::mt19937                           random(seed);
    // Drawn evenly in the logarithm, so the small envelopes are tested as densely as the large
    // ones; a uniform draw up to 1e4 would hardly produce one below 1.
    std::uniform_real_distribution<double> nepers(std::log(1e-6), std::log(1e4));
    // Each row holds raw Threshold, Ratio, Knee and Gain, placed below in the order of the
    // Parameter enumerators.
    const int                              laws[][4] = {
                                     {88, 30, 20, 6}, {0, 240, 200, 127}, {128, 10, 0, 0}, {40, 0, 60, 20}, {70, 100, 1, 1}};
    double largest = 0.0;
    for (const auto& l : laws) {
        ReferenceWorkingValues values;
        ReferenceUpdate({4, 0, 0, l[0], l[1], l[2], 400, 2000, l[3], 1}, values);
        // Initialized by position: the order must follow the fields of GainLaw, since two
        // exchanged doubles would still compile.
        const dsp::GainLaw  law{values.slope,     values.thresholdLevel, values.inverseThreshold,
                               values.kneeWidth, values.kneeFloor,      values.kneeA,
                               values.kneeB,     values.kneeC,          values.makeupGain};
        std::vector<double> envelopes;
        for (int i = 0; i < 4099; ++i) { // not a whole number of lanes: the tail is used
            const double e = std::exp(nepers(random));
            // Keeps envelopes at or above the knee's lower edge, the range these kernels are made
            // for.
            if (!(law.thresholdLevel * law.kneeFloor > e)) {
                envelopes.push_back(e);
            }
        }
        envelopes.push_back(law.thresholdLevel * law.kneeFloor); // the edge itself
        std::vector<double> dispatched(envelopes.size());
        std::vector<double> baseline(envelopes.size());
        // The first call runs the kernel chosen for this processor, the second the one that works
        // on every processor, so both are checked on a machine that would otherwise use just one.
        dsp::GainsAboveKneeFloor(envelopes.data(), dispatched.data(),
                                 static_cast<int>(envelopes.size()), law);
        dsp::BaselineGainsAboveKneeFloor(envelopes.data(), baseline.data(),
                                         static_cast<int>(envelopes.size()), law);
        for (std::size_t i = 0; i < envelopes.size(); ++i) {
            double       e        = envelopes[i];
            const double expected = dsp::GainAboveKneeFloor(e, law);
            for (const double g : {dispatched[i], baseline[i]}) {
                // Relative, because the gains span many orders of magnitude. The bound 2^-40 is
                // about 9.1e-13.
                const double relative = std::fabs(g - expected) / expected;
                largest               = std::max(largest, relative);
                ASSERT_LE(relative, std::ldexp(1.0, -40))
                    << "envelope " << e << ": " << g << " instead of " << expected;
            }
        }
    }
    std::printf("largest relative difference %.3g (2^%.1f)\n", largest,
                largest > 0 ? std::log2(largest) : -INFINITY);
}

// Below the smallest normal double the block path decays a silent envelope in integers; it
// must give the bits of the per-frame law's floating-point step, E + (0 - E) * decay.
TEST(BlockProcessingAccuracy, ASubnormalEnvelopeDecaysInSilenceWithTheBitsOfTheLaw) {
    const std::uint32_t seed = 777;
    std::printf("subnormal seed %u\n", static_cast<unsigned>(seed));
    std::mt19937_64                        random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double>                    decays;
    // These raw Decay values pass through ReferenceUpdate, so the coefficients are ones that the
    // law produces.
    for (int raw : {1, 2, 7, 20, 300, 2000, 15000, 65535}) {
        ReferenceWorkingValues values;
        ReferenceUpdate({4, 0, 0, 128, 0, 0, 400, raw, 0, 2}, values);
        decays.push_back(values.decayCoefficient);
    }
    // Extremes beside them: the largest double below 1, coefficients near and at the smallest
    // normal double, and powers of two that make rounding ties likely.
    for (double d : {0.5, 0.75, std::nextafter(1.0, 0.0), 1e-300, 2.2250738585072014e-308,
                     std::ldexp(1.0, -60), std::ldexp(1.0, -52)}) {
        decays.push_back(d);
    }
    for (int i = 0; i < 40; ++i) {
        // Spread evenly in the logarithm from 1 down to e^-40, about 4e-18.
        decays.push_back(std::exp(-40.0 * unit(random)));
    }
    long checked = 0;
    for (const double d : decays) {
        ReferenceWorkingValues values;
        values.decayCoefficient = d;
        const dsp::SubnormalSilentDecay decay(d);
        // A pattern is the bits of a double whose exponent field is 0, so pattern m stands for m
        // units of 2^-1074. The patterns end at 2^52 - 1, the largest subnormal.
        std::vector<std::uint64_t>      patterns = {0, 1, 2, 3, (std::uint64_t{1} << 52) - 1};
        const std::uint64_t             settled  = static_cast<std::uint64_t>(0.5 / d);
        // Around half a unit divided by the coefficient, the envelope stops falling. With a
        // coefficient of 0.001, 600 units lose 0.6, which rounds to one unit, but 400 lose 0.4,
        // which rounds to nothing, and the envelope stays. Values from 2^52 up are no longer
        // subnormal and are left out.
        for (std::uint64_t m : {settled - 1, settled, settled + 1, settled + 2}) {
            if (m < (std::uint64_t{1} << 52)) {
                patterns.push_back(m);
            }
        }
        for (int i = 0; i < 2000; ++i) {
            // A shift of at least 12 keeps the value below 2^52. The random extra shift, up to 51,
            // leaves anything from 52 bits down to 1, so small patterns come up as well as large
            // ones.
            patterns.push_back(random() >> (12 + random() % 52));
        }
        for (const std::uint64_t m : patterns) {
            double envelope;
            std::memcpy(&envelope, &m, sizeof envelope);
            // Apply is used where Applies has agreed; every pattern here with a silent input has
            // to be accepted.
            ASSERT_TRUE(decay.Applies(envelope, 0.0));
            const double expected = ReferenceEnvelopeStep(envelope, 0.0, values);
            const double actual   = decay.Apply(envelope);
            // Compared as bytes, since == would take -0 and +0 for the same value.
            ASSERT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0)
                << "decay " << d << ", pattern " << m << ": " << actual << " instead of "
                << expected;
            ++checked;
        }
    }
    // The 55 coefficients with at least 2005 patterns each give more than 110000 comparisons.
    std::printf("%ld subnormal envelopes over %zu coefficients\n", checked, decays.size());
    const dsp::SubnormalSilentDecay decay(0.001);
    // From here on, the inputs that Applies must turn down: a normal, negative or NaN envelope, an
    // input that is not zero, however small, and the coefficients 0 and 1.
    EXPECT_FALSE(decay.Applies(2.2250738585072014e-308, 0.0)); // the smallest normal
    EXPECT_FALSE(decay.Applies(1e-310, 1e-49));                // not silent
    EXPECT_FALSE(decay.Applies(-1e-310, 0.0));
    EXPECT_FALSE(decay.Applies(std::nan(""), 0.0));
    EXPECT_FALSE(dsp::SubnormalSilentDecay(0.0).Applies(1e-310, 0.0));
    EXPECT_FALSE(dsp::SubnormalSilentDecay(1.0).Applies(1e-310, 0.0));
}

// Through the driver: loud blocks, then a silence long enough for the envelope to fall through
// the subnormal range and settle, in the modes that do not floor it; the envelope equals the
// reference's after every block, and the output too.
TEST(BlockProcessingAccuracy, ASilentTailThroughTheSubnormalRangeKeepsTheLawsEnvelope) {
    for (const int decayRaw : {1, 300, 2000}) {
        for (const int bypass : {0, 2}) {
            for (const int type : {1, 4}) {
                SCOPED_TRACE(::testing::Message() << "Decay " << decayRaw << ", Bypass " << bypass
                                                  << ", F Type " << type);
                host::MachineSession                   session(MachineLibrary());
                const std::vector<std::pair<int, int>> raw = {
                    {FType, type}, {FCut, 0}, {FQ, 49}, {Decay, decayRaw}, {Bypass, bypass}};
                for (const auto& [index, value] : raw) {
                    session.Set(index, value);
                }
                session.Update();
                ReferenceCompressor reference;
                RawValues           values;
                for (int p = 0; p < 10; ++p) {
                    values[p] = session.Get(p);
                }
                ReferenceUpdate(values, reference.values);
                ReferenceSideChain sideChain;
                // These two repeat the FCut and FQ values set above and must change together with
                // them.
                sideChain.cutoffRaw       = 0;
                sideChain.qRaw            = 49;
                reference.sideChainFilter = [&](const ReferenceWorkingValues& v, float* frames,
                                                std::int32_t count) {
                    sideChain.Filter(v, frames, count);
                };
                // 4096 frames make 16 loud blocks, which raise the envelope before the silence.
                const std::vector<float> loud = RandomSignal(4096, 31);
                // Long enough to reach the subnormal range and settle there.
                const long frames =
                    static_cast<long>(800.0 / -std::log1p(-reference.values.decayCoefficient)) +
                    44100;
                // A hundred blocks are 25600 frames. The extra 44100 silent frames alone make 172
                // blocks, which leaves room for this count however fast the decay is.
                long subnormalBlocks = 0;
                // `done` counts silent frames and is negative during the loud blocks. A silent
                // frame multiplies the envelope by 1 minus the coefficient, and from 1 to the
                // smallest subnormal double is about 744 nepers, so the 800 in `frames` leave a
                // margin for a start above 1. With a coefficient of 0.001 that is about 799600
                // frames.
                for (long done = -4096; done < frames; done += 256) {
                    std::vector<float> block(512, 0.0f);
                    if (done < 0) {
                        // The block at -4096 starts at sample 0 and the one at -256 at sample
                        // 7680, whose 512 samples end exactly at the signal's 8192.
                        std::copy_n(loud.begin() + 2 * (done + 4096), 512, block.begin());
                    }
                    std::vector<float> expected = block;
                    ASSERT_TRUE(session.ProcessStereo(block.data(), 256));
                    reference.Process(2, expected.data(), 256, host::kProcessWorkMode);
                    // In these two Bypass modes the output has to match exactly, without the one
                    // ulp granted above.
                    ASSERT_EQ(block, expected) << "after " << done << " silent frames";
                    const double envelope = Fields(session).envelope;
                    ASSERT_EQ(std::memcmp(&envelope, &reference.envelope, sizeof envelope), 0)
                        << "after " << done << " silent frames: " << envelope << " instead of "
                        << reference.envelope;
                    subnormalBlocks += envelope < 2.2250738585072014e-308 ? 1 : 0;
                }
                // The high-pass's states settle into a tiny cycle that the envelope follows, so
                // only without a filter does the envelope reach the subnormal range.
                if (type == 4) {
                    EXPECT_GT(subnormalBlocks, 100) << "the premise: the envelope went subnormal";
                }
            }
        }
    }
}

} // namespace
} // namespace trevo::testing
