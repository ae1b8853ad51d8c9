// The gain transfer brings the machine's frame gains to the file's rate: each file frame takes
// the gain at its time in machine frames, on the straight line between the two machine frames
// around it. The stage keeps that time in whole frames and an exact remainder and looks the
// remainder's quotient up; every output sample must be what the plain rule gives.
#include "engine/gain_transfer_stage.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace trevo::engine {
namespace {

constexpr int kMachineRateHz = 44100;

// The plain rule for file frame `frame`: its time t = frame * machine / file, the gains at
// floor(t) and the frame after (the last gain for times beyond), the fraction divided here.
double PlainGain(const std::vector<double>& gains, std::int64_t frame, int fileRateHz) {
    const std::int64_t scaled   = frame * kMachineRateHz;
    const std::int64_t whole    = scaled / fileRateHz;
    const std::int64_t fraction = scaled % fileRateHz;
    const auto         last     = static_cast<std::int64_t>(gains.size()) - 1;
    const double       gain     = gains[static_cast<std::size_t>(std::min(whole, last))];
    if (fraction == 0) {
        return gain;
    }
    const double next = gains[static_cast<std::size_t>(std::min(whole + 1, last))];
    return gain + (next - gain) * (static_cast<double>(fraction) / fileRateHz);
}

TEST(GainTransferStage, EveryFrameTakesThePlainRulesGain) {
    // Rates whose remainders repeat soon, and one prime to the machine's, of 44101 remainders.
    for (const int fileRateHz : {48000, 96000, 32000, 22050, 88200, 8000, 44101}) {
        constexpr int      kChannels  = 2;
        const std::int64_t fileFrames = 3 * fileRateHz / 2 + 17;
        const std::int64_t machineFrames =
            (fileFrames * kMachineRateHz + fileRateHz - 1) / fileRateHz;
        std::mt19937                           random(static_cast<unsigned>(fileRateHz));
        std::uniform_real_distribution<double> gainOf(0.05, 1.0);
        std::uniform_real_distribution<float>  sampleOf(-1.0f, 1.0f);
        std::vector<double>                    gains(static_cast<std::size_t>(machineFrames));
        for (std::size_t i = 0; i < gains.size(); ++i) {
            gains[i] = i % 500 < 40 ? 1.0 : gainOf(random); // runs of unity gain too
        }
        std::vector<float> samples(static_cast<std::size_t>(fileFrames) * kChannels);
        for (float& sample : samples) {
            sample = sampleOf(random);
        }

        GainTransferStage  stage(fileRateHz, kMachineRateHz, kChannels, 1.0);
        std::vector<float> output;
        std::vector<float> taken;
        // Chunks of 4096 file frames and their machine frames, as the engine feeds them.
        constexpr std::int64_t kChunk    = 4096;
        std::int64_t           gainsDone = 0;
        for (std::int64_t done = 0; done <= fileFrames; done += kChunk) {
            const std::int64_t end  = std::min(done + kChunk, fileFrames);
            const bool         last = end == fileFrames;
            stage.Hold(std::vector<float>(samples.begin() + done * kChannels,
                                          samples.begin() + end * kChannels));
            const std::int64_t gainsEnd = last ? machineFrames : end * kMachineRateHz / fileRateHz;
            stage.Learn(std::vector<double>(gains.begin() + gainsDone, gains.begin() + gainsEnd),
                        last);
            gainsDone = gainsEnd;
            stage.Take(taken);
            output.insert(output.end(), taken.begin(), taken.end());
            if (last) {
                break;
            }
        }
        ASSERT_EQ(output.size(), samples.size()) << fileRateHz << " Hz";
        std::size_t differing = 0;
        for (std::int64_t frame = 0; frame < fileFrames; ++frame) {
            const double gain = PlainGain(gains, frame, fileRateHz);
            for (int channel = 0; channel < kChannels; ++channel) {
                const std::size_t i = static_cast<std::size_t>(frame * kChannels + channel);
                const float       expected =
                    gain == 1.0 ? samples[i]
                                      : static_cast<float>(static_cast<double>(samples[i]) * gain);
                differing += output[i] == expected ? 0 : 1;
            }
        }
        EXPECT_EQ(differing, 0u) << fileRateHz << " Hz";
    }
}

} // namespace
} // namespace trevo::engine
