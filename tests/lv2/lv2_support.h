// Helpers of the LV2 tests: the wrapper loaded as an LV2 host loads it, stereo signals, the
// host driver's own output for the same samples, float WAV files and the lilv tools.
#ifndef TREVO_TESTS_LV2_LV2_SUPPORT_H
#define TREVO_TESTS_LV2_LV2_SUPPORT_H

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trevo::testing {

// Raw values of the ten parameters in host order.
using RawValues                       = std::array<std::int32_t, 10>;
constexpr RawValues kDefaultRawValues = {1, 0, 49, 128, 15, 60, 400, 2000, 0, 1};

struct StereoSignal {
    std::vector<float> left;
    std::vector<float> right;
    std::size_t        Frames() const { return left.size(); }
    bool               operator==(const StereoSignal& other) const {
                      return left == other.left && right == other.right;
    }
};

// Bursts of seeded noise and a tone at changing levels (full scale 1.0), different in the two
// channels, so that the detector rises and falls and both channels lead in turn.
StereoSignal TestSignal(std::size_t frames, std::uint32_t seed);

// What the host driver's machine gives for `input` (full scale 1.0): scaled to 32768,
// interleaved, processed in 256-frame blocks with `values`, scaled back. Each change in
// `changes` (frame, values) is staged before the block that starts at that frame.
StereoSignal DriverOutput(const StereoSignal& input, const RawValues& values,
                          const std::vector<std::pair<std::size_t, RawValues>>& changes = {});

// The bundle folder the tests use: $TREVO_LV2_BUNDLE if set (an installed bundle), else the
// one in the build tree.
std::string BundleDir();
const char* PluginUri();

// The wrapper's descriptor, from the bundle's binary loaded with dlopen.
const LV2_Descriptor* WrapperDescriptor();

// One instance with its ports connected as a host connects them.
class WrapperInstance {
public:
    explicit WrapperInstance(double             sampleRateHz = 44100.0,
                             const std::string& bundle       = BundleDir());
    ~WrapperInstance();
    WrapperInstance(const WrapperInstance&)            = delete;
    WrapperInstance& operator=(const WrapperInstance&) = delete;

    bool Valid() const { return handle_ != nullptr; }
    void Set(int parameter, float value) { controls_[static_cast<std::size_t>(parameter)] = value; }
    void SetAll(const RawValues& values);
    float GainReduction() const { return gainReduction_; }
    void  Activate();
    void  Deactivate();

    // Runs `input` through run() in calls of `blockFrames` (the last may be shorter), with
    // separate output buffers, or in place in the input's own buffers.
    StereoSignal Process(const StereoSignal& input, std::size_t blockFrames, bool inPlace = false);

private:
    const LV2_Descriptor* descriptor_;
    LV2_Handle            handle_;
    std::array<float, 10> controls_{};
    float                 gainReduction_ = -1.0f;
    bool                  active_        = false;
};

// A 32-bit float stereo WAV file.
void         WriteWav(const std::string& path, const StereoSignal& signal, int sampleRateHz);
StereoSignal ReadWav(const std::string& path, int* sampleRateHz = nullptr);

// Runs a shell command with LV2_PATH set to the bundle's parent (and the sanitizer runtime
// preloaded when the build has one); returns the exit status and fills `output` with stdout.
int         RunLv2Tool(const std::string& command, std::string* output = nullptr);
const char* Lv2ApplyProgram(); // empty when lilv-utils is missing
const char* Lv2InfoProgram();

// A fresh, empty folder for this test's files.
std::string TestFolder();

} // namespace trevo::testing

#endif
