// The metering stage measures blocks of frames at a time; what it reports must be what the
// gain meter's rule gives frame by frame: the same frames measured, the same smallest gain,
// each frame's gain in the same histogram bin, and so the same summary figures.
#include "engine/metering_stage.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "host/gain_meter.h"
#include "host/machine_format.h"

namespace trevo::engine {
namespace {

// The output is at the machine's scale and the input at full scale 1.0, so inputs are multiplied
// by this before the division. An output of 16384 for an input of 0.5 is then a gain of 1.
constexpr float  kScale    = 32768.0f;
// Starting value for a running minimum: the first measured gain replaces it, and it stays infinite
// when no frame counts.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Samples are interleaved, and both vectors must have the same length, a whole number of frames,
// because Measure indexes the output by the frame count of the input.
struct Signal {
    int                channels = 2;
    std::vector<float> input;  // full scale 1.0
    std::vector<float> output; // the machine's scale
};

// The rule frame by frame: the louder input channel against the same output channel.
struct FrameByFrame {
    // Takes in only frames that pass the louder test in Measure, and only while compressing, so a
    // case that does not compress ends with infinity here.
    double                 smallest = kInfinity;
    // One entry per frame whether compressing or not. A frame without a usable gain holds a quiet
    // NaN, so an entry's index stays its frame number.
    std::vector<double>    kept;
    GainReductionHistogram histogram;
};

// Plain scalar reference for the stage. Its results are compared bit for bit, so the types and the
// order of the arithmetic matter: a division regrouped or done in float could change a last bit
// and fail the test.
FrameByFrame Measure(const Signal& signal, bool compressing, double makeupDb) {
    FrameByFrame      expected;
    // Takes the makeup back out before binning. At 6 dB the makeup factor is about 1.995 and this
    // is about 0.501, so an output raised by the makeup alone is binned as a gain of about 1.
    const double      perMakeup = 1.0 / std::pow(10.0, makeupDb / 20.0);
    const std::size_t channels  = static_cast<std::size_t>(signal.channels);
    const std::size_t frames    = signal.input.size() / channels;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float* in      = &signal.input[frame * channels];
        const float* out     = &signal.output[frame * channels];
        // The comparison is strict and false for NaN, so ties and a NaN on either side stay with
        // channel 0. Mono and three-channel signals use channel 0 as well. Inputs 0.25 and -0.5
        // choose channel 1.
        const int    louder  = channels == 2 && std::fabs(in[1]) > std::fabs(in[0]) ? 1 : 0;
        const double size    = std::fabs(static_cast<double>(in[louder])) * kScale;
        const double result  = std::fabs(static_cast<double>(out[louder]));
        // Written so that NaN fails: each comparison with it is false. The upper limits turn away
        // infinities, and the lower one turns away silence and inputs too small to divide by.
        const bool   carries = size >= 0x1p-100 && size <= std::numeric_limits<double>::max() &&
                             result <= std::numeric_limits<double>::max();
        // Computed before `carries` is consulted, so silence gives NaN or infinity here. The next
        // line keeps such a quotient out of `kept`, and the condition below keeps it out of the
        // minimum and the histogram.
        const double gain = result / size;
        expected.kept.push_back(carries ? gain : std::numeric_limits<double>::quiet_NaN());
        // A stricter gate than the one for `kept`: a very quiet frame may have its gain kept and
        // still count in neither the smallest gain nor the histogram.
        if (compressing && carries && size >= host::kSmallestMeasurableLevel * kScale) {
            expected.smallest          = std::fmin(expected.smallest, gain);
            // AddBins takes an array and a count, so a single frame is passed as an array of one.
            // The gain is narrowed to float only after the makeup is taken out in double.
            const std::uint32_t bin[1] = {static_cast<std::uint32_t>(
                GainReductionHistogram::Bin(static_cast<float>(gain * perMakeup)))};
            expected.histogram.AddBins(bin, 1);
        }
    }
    return expected;
}

// Noise whose gain moves slowly between `lowest` and `highest` (the machine's scale and a
// makeup gain on the output), so that runs of frames share bins and neighbours do not.
Signal Moving(int channels, std::size_t frames, double lowest, double highest, double makeupDb,
              unsigned seed) {
    Signal                                signal;
    // A fixed seed repeats the same signal on each run. The expected figures are computed from the
    // signal itself, so nothing depends on the particular noise values.
    std::mt19937                          random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    signal.channels     = channels;
    const double makeup = std::pow(10.0, makeupDb / 20.0);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // Swings between 0 and 1 with a period of 2π / 0.0007, about 8976 frames. A signal of 9000
        // frames therefore covers one full swing, while one of 3000 starts at the middle, reaches
        // the top and never comes near `lowest`.
        const double phase = 0.5 + 0.5 * std::sin(static_cast<double>(frame) * 0.0007);
        const double gain  = makeup * (lowest + (highest - lowest) * phase);
        for (int channel = 0; channel < channels; ++channel) {
            // Each channel draws its own noise but shares the frame's gain, so the louder channel
            // changes from frame to frame while the gain moves smoothly.
            const float sample = noise(random) * 0.5f;
            signal.input.push_back(sample);
            signal.output.push_back(static_cast<float>(sample * kScale * gain));
        }
    }
    return signal;
}

// Frames that the rule passes over or that try its edges: silence, NaN and infinite samples,
// inputs around the smallest measurable and carrying sizes, subnormals, ties between the
// channels, NaN on one channel only, outputs beyond any gain.
Signal Awkward(int channels) {
    const float nan         = std::numeric_limits<float>::quiet_NaN();
    const float inf         = std::numeric_limits<float>::infinity();
    // Used together with its two float neighbours below, so that the threshold is tried from just
    // under, at and just over this value.
    const float least       = static_cast<float>(host::kSmallestMeasurableLevel);
    // Exactly on the carrying limit: 2^-115 times 2^15 is 2^-100, which Measure still accepts. The
    // next float towards zero falls below it.
    const float carrying    = 0x1p-115f;
    // Each row is input 0, input 1, output 0, output 1; mono reads only the first and third. With
    // 0.5 and NaN as inputs the choice stays on channel 0, giving 1000 / 16384, about 0.061. With
    // 0.5 and -inf stereo chooses the infinity and has no gain, while mono still measures the 0.5.
    const float values[][4] = {
        {0.0f, 0.0f, 0.0f, 0.0f},
        {-0.0f, 0.0f, 1.0f, 1.0f},
        {0.5f, -0.5f, 0.5f * kScale, -0.25f * kScale},
        {0.25f, -0.5f, 0.125f * kScale, -0.25f * kScale},
        {nan, 0.5f, 1.0f, 1000.0f},
        {0.5f, nan, 1000.0f, 1.0f},
        {nan, nan, 1.0f, 1.0f},
        {inf, 0.5f, 1.0f, 1.0f},
        {0.5f, -inf, 1.0f, 1.0f},
        {0.5f, 0.25f, inf, 1.0f},
        {0.5f, 0.25f, nan, 1.0f},
        {least, 0.0f, least * kScale * 0.5f, 0.0f},
        {std::nextafter(least, 0.0f), 0.0f, least * kScale * 0.5f, 0.0f},
        {std::nextafter(least, 1.0f), 0.0f, least * kScale * 0.25f, 0.0f},
        {carrying, 0.0f, 1e-30f, 0.0f},
        {std::nextafter(carrying, 0.0f), 0.0f, 1e-30f, 0.0f},
        {1e-40f, 0.0f, 1e-36f, 0.0f},
        {0.5f, 0.5f, 3.0e38f, 3.0e38f},
        {1.0f, 0.0f, 2.0f * kScale, 0.0f},
        {1.0f, 0.0f, 1e-20f, 0.0f},
        {0.75f, 0.0f, 0.0f, 0.0f},
    };
    Signal signal;
    signal.channels = channels;
    // The 21 rows repeated 40 times make 840 frames. As 21 is odd and the cuts are 100 or 333
    // frames, the same row comes up at different places within the blocks.
    for (int repeat = 0; repeat < 40; ++repeat) {
        for (const auto& frame : values) {
            for (int channel = 0; channel < channels; ++channel) {
                signal.input.push_back(frame[channel]);
                // Outputs start at the third column, so `channels` can be no more than 2.
                signal.output.push_back(frame[2 + channel]);
            }
        }
    }
    return signal;
}

// Frames that are all measured and all have a gain beyond the floats (out/in overflows a
// float's range): the smallest gain is still theirs.
Signal BeyondTheFloats() {
    Signal signal;
    for (int frame = 0; frame < 600; ++frame) {
        // Runs from 1 to 1.75, and even the largest divisor leaves out/in too big for a float:
        // 3.0e38 / 1.75 / 0.5 is about 3.43e38, against a float maximum of about 3.40e38. The
        // smallest gain first appears at the seventh frame.
        const float scale = 1.0f + static_cast<float>(frame % 7) * 0.125f;
        signal.input.insert(signal.input.end(), {0.5f, 0.25f});
        signal.output.insert(signal.output.end(), {3.0e38f / scale, 1.0e38f});
    }
    return signal;
}

bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Case {
    const char* name;
    Signal      signal;
    bool        compressing;
    double      makeupDb;
    std::size_t cut; // frames per Add call
};

// Each signal goes through the reference once and through two stages in cuts: one keeps the
// frames' gains, the other leaves them out and writes the scaled output. Both must agree with the
// reference in every figure.
TEST(MeteringStage, BlocksMeasureWhatTheRuleMeasuresFrameByFrame) {
    // The cuts include a single frame, one below and one above 256, and sizes that leave a short
    // last block, so the results must not depend on where a block ends.
    const Case cases[] = {
        {"stereo, 0.5 to 1.2", Moving(2, 50000, 0.5, 1.2, 0.0, 1), true, 0.0, 4096},
        {"stereo, deep, makeup 6 dB", Moving(2, 50000, 0.01, 0.9, 6.0, 2), true, 6.0, 4096},
        {"stereo, odd cuts", Moving(2, 20000, 0.1, 1.0, 0.0, 3), true, 0.0, 257},
        {"stereo, frame by frame", Moving(2, 3000, 0.1, 1.0, -3.0, 4), true, -3.0, 1},
        {"mono", Moving(1, 50000, 0.05, 1.0, 2.5, 5), true, 2.5, 4096},
        {"mono, cuts of 255", Moving(1, 9000, 0.2, 0.8, 0.0, 6), true, 0.0, 255},
        {"stereo, awkward frames", Awkward(2), true, 0.0, 100},
        {"mono, awkward frames", Awkward(1), true, 0.0, 100},
        {"not compressing, gains kept", Moving(2, 9000, 0.2, 0.8, 0.0, 7), false, 0.0, 4096},
        {"awkward, not compressing", Awkward(2), false, 0.0, 333},
        {"gains beyond the floats only", BeyondTheFloats(), true, 0.0, 256},
        {"three channels: the first one's gain", Moving(3, 9000, 0.2, 0.9, 1.0, 9), true, 1.0,
         1000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Signal&      signal   = test.signal;
        const std::size_t  channels = static_cast<std::size_t>(signal.channels);
        const std::size_t  frames   = signal.input.size() / channels;
        const FrameByFrame expected = Measure(signal, test.compressing, test.makeupDb);
        MeteringStage      stage(signal.channels, test.compressing, test.makeupDb, 0, true);
        // The same without the frames' gains kept (the loop that leaves them out).
        MeteringStage       unkept(signal.channels, test.compressing, test.makeupDb, 0, false);
        std::vector<double> kept;
        // The unkept stage also gives the output at full scale 1.0, every sample of it.
        std::vector<float> fullScale(signal.output.size(), 7.0f);
        for (std::size_t done = 0; done < frames; done += test.cut) {
            const std::size_t take = std::min(test.cut, frames - done);
            stage.Add(&signal.input[done * channels], &signal.output[done * channels], nullptr,
                      take);
            unkept.Add(&signal.input[done * channels], &signal.output[done * channels], nullptr,
                       take, &fullScale[done * channels]);
            // FrameGains covers the latest Add alone, so its gains are collected before the next
            // call.
            ASSERT_EQ(stage.FrameGains().size(), take);
            kept.insert(kept.end(), stage.FrameGains().begin(), stage.FrameGains().end());
        }
        ASSERT_EQ(kept.size(), expected.kept.size());
        // Differences are counted and checked once, so that a broken loop gives one message and
        // not one for each of up to 50000 frames.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            differing += SameBits(kept[i], expected.kept[i]) ? 0 : 1;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_TRUE(SameBits(stage.SmallestGain(), expected.smallest))
            << stage.SmallestGain() << " against " << expected.smallest;
        // Both summaries get the same largest reduction, so any difference between them comes from
        // what was binned.
        const double             largest = host::GainReductionDb(expected.smallest, test.makeupDb);
        const GainReductionStats got     = stage.Stats(largest);
        const GainReductionStats want    = expected.histogram.Stats(largest);
        EXPECT_EQ(got.measuredFrames, want.measuredFrames);
        EXPECT_TRUE(SameBits(got.percentile95Db, want.percentile95Db));
        EXPECT_TRUE(SameBits(got.meanCompressingDb, want.meanCompressingDb));
        EXPECT_TRUE(SameBits(got.compressingShare, want.compressingShare));
        // Guards against agreement between two empty histograms. Cases that do not compress add
        // nothing to the expected one and are left out.
        if (test.compressing) {
            EXPECT_GT(got.measuredFrames, 0);
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < fullScale.size(); ++i) {
            // Compared by bits because the awkward signals carry NaN and infinity in the output. A
            // sample the stage never wrote would still hold the 7.0 it was filled with.
            const float want = signal.output[i] * host::kInverseFullScale;
            wrong += std::memcmp(&want, &fullScale[i], sizeof want) == 0 ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_TRUE(unkept.FrameGains().empty());
        EXPECT_TRUE(SameBits(unkept.SmallestGain(), expected.smallest));
        const GainReductionStats gotUnkept = unkept.Stats(largest);
        EXPECT_EQ(gotUnkept.measuredFrames, want.measuredFrames);
        EXPECT_TRUE(SameBits(gotUnkept.percentile95Db, want.percentile95Db));
        EXPECT_TRUE(SameBits(gotUnkept.meanCompressingDb, want.meanCompressingDb));
        EXPECT_TRUE(SameBits(gotUnkept.compressingShare, want.compressingShare));
    }
}

// The summary's figures against their meaning, straight from every frame's gain: the 95th
// percentile and the mean while compressing within the bins' width (about 0.006 dB).
TEST(MeteringStage, SummaryFiguresMeanWhatTheySay) {
    // An octave is 20 * 0.30103 = 6.0206 dB, and a 1024th of that about 0.00588 dB. The added 1e-9
    // leaves room for rounding.
    constexpr double kBinDb   = 20.0 * 0.30103 / 1024.0 + 1e-9; // an octave's 1024th
    const double     makeupDb = 4.0;
    const Signal     signal   = Moving(2, 60000, 0.03, 1.1, makeupDb, 8);
    MeteringStage    stage(2, true, makeupDb, 0, false);
    stage.Add(signal.input.data(), signal.output.data(), nullptr, signal.input.size() / 2);
    std::vector<double> reductions;
    for (std::size_t frame = 0; frame < signal.input.size() / 2; ++frame) {
        const int louder =
            std::fabs(signal.input[2 * frame + 1]) > std::fabs(signal.input[2 * frame]) ? 1 : 0;
        const double in = std::fabs(static_cast<double>(signal.input[2 * frame + louder]));
        // Quiet frames are left out of the list entirely, so they affect neither the rank nor the
        // share. The input is still at full scale here, hence the bare level.
        if (in < host::kSmallestMeasurableLevel) {
            continue;
        }
        const double gain = std::fabs(signal.output[2 * frame + louder]) / (in * kScale);
        // The signal's output includes the makeup, so adding it back leaves the compression alone.
        // A gain of 1.1 before makeup would give -0.83 dB and is held at 0; one of 0.03 gives
        // about 30.5 dB.
        reductions.push_back(std::max(0.0, -20.0 * std::log10(gain) + makeupDb));
    }
    std::sort(reductions.begin(), reductions.end());
    // Nearest rank, counted from zero: 50 values give ceil(47.5) - 1 = 47, the 48th smallest. The
    // list must not be empty, or the subtraction would wrap around.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(0.95 * reductions.size())) - 1;
    double            sum  = 0.0;
    std::size_t       compressing = 0;
    for (double reduction : reductions) {
        // Frames at or below 0.01 dB count as measured but not as compressing, so they lower the
        // share and leave the mean alone.
        if (reduction > 0.01) {
            sum += reduction;
            ++compressing;
        }
    }
    const GainReductionStats stats =
        stage.Stats(host::GainReductionDb(stage.SmallestGain(), makeupDb));
    EXPECT_EQ(stats.measuredFrames, static_cast<std::int64_t>(reductions.size()));
    EXPECT_NEAR(stats.percentile95Db, reductions[rank], kBinDb);
    // The largest reduction comes from the exact smallest gain and not from a bin, so its
    // tolerance is far tighter than a bin's width.
    EXPECT_NEAR(stats.largestDb, reductions.back(), 1e-9);
    EXPECT_NEAR(stats.meanCompressingDb, sum / compressing, kBinDb);
    // The tolerance leaves room for frames with a reduction close to 0.01 dB to land on the other
    // side of the limit once binned.
    EXPECT_NEAR(stats.compressingShare, static_cast<double>(compressing) / reductions.size(),
                0.001);
}

} // namespace
} // namespace trevo::engine
