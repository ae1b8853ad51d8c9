// An independent computation of the compressor's laws, written step by step from their
// definitions: raw values to working values, detector level, envelope, gain, block output.
// Tests compare the machine with it; it calls nothing of dsp/ or params/.
#ifndef TREVO_TESTS_SUPPORT_REFERENCE_LAWS_H
#define TREVO_TESTS_SUPPORT_REFERENCE_LAWS_H

#include <array>
#include <cstdint>
#include <functional>

namespace trevo::testing {

// The ten raw values in host order; 255 (bytes) or 0 ("Attack", "Decay") means not given.
using RawValues = std::array<std::int32_t, 10>;

constexpr std::int32_t kNoByteRaw = 255;
constexpr std::int32_t kNoWordRaw = 0;

// The working values as a machine holds them after its updates.
struct ReferenceWorkingValues {
    std::int32_t bypassMode        = 0;
    std::int32_t filterType        = 0; // a new machine filters with LowPass ...
    std::int32_t sliceType         = 0; // ... from the LowPass slice
    float        cutoff            = 0.0f;
    float        resonance         = 0.0f;
    double       slope             = 0.0;
    double       thresholdLevel    = 0.0;
    double       inverseThreshold  = 0.0;
    double       attackCoefficient = 0.0;
    double       decayCoefficient  = 0.0;
    double       kneeWidth         = 0.0;
    double       kneeFloor         = 0.0;
    double       kneeA             = 0.0; // meaningless while kneeWidth is 0
    double       kneeB             = 0.0;
    double       kneeC             = 0.0;
    float        makeupGain        = 0.0f;
};

// Applies one update of `raw`; true when it clears the side-chain filter's states.
bool ReferenceUpdate(const RawValues& raw, ReferenceWorkingValues& values);

// Detector level of a frame, full scale 1.0: stereo from both halves, mono from one sample.
double ReferenceStereoLevel(float left, float right);
double ReferenceMonoLevel(float sample);

// The envelope after one frame of `level`.
double ReferenceEnvelopeStep(double envelope, double level, const ReferenceWorkingValues& values);

// The envelope after `frameCount` frames without input.
double ReferenceSilentDecay(double envelope, std::int32_t frameCount,
                            const ReferenceWorkingValues& values);

// The gain of one frame in "Off"; may lift `envelope` to the floor of 1e-6.
double ReferenceGain(double& envelope, const ReferenceWorkingValues& values);

// A whole machine's audio path, frame by frame.
class ReferenceCompressor {
public:
    // Filters interleaved stereo frames in place with the current filter; required only for
    // blocks processed with filter types 0..3 (the reference throws without it).
    using SideChainFilter = std::function<void(const ReferenceWorkingValues& values, float* frames,
                                               std::int32_t frameCount)>;

    ReferenceWorkingValues values;
    double                 envelope = 1.0; // as AdapterStart leaves it
    SideChainFilter        sideChainFilter;

    // One call of ProcessStereo (channels 2) or ProcessMono (channels 1); the answer.
    bool Process(int channels, float* samples, std::int32_t frameCount, std::int32_t workMode);
};

} // namespace trevo::testing

#endif
