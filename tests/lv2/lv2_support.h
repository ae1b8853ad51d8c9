// Helpers of the LV2 tests: the wrapper loaded as an LV2 host loads it, signals, the host
// driver's own output for the same samples, float WAV files and the lilv tools.
#ifndef TREVO_TESTS_LV2_LV2_SUPPORT_H
#define TREVO_TESTS_LV2_LV2_SUPPORT_H

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trevo::host {
class ControlConversion;
}

namespace trevo::testing {

// The built machine's controls at 44.1 kHz, as the editor's tests read them; made once.
const host::ControlConversion& Conversion();

// Raw values of the ten parameters in host order.
using RawValues                       = std::array<std::int32_t, 10>;
constexpr RawValues kDefaultRawValues = {1, 0, 49, 128, 15, 60, 400, 2000, 0, 1};

// The plug-ins' ports, as their description gives them: a stable interface.
enum Port : std::uint32_t {
    kFilterTypePort = 0, // 0 low-pass, 1 high-pass, 2 band-pass, 3 notch, 4 none
    kCutoffPort,         // Hz at the host's rate
    kQPort,              // Q for every type
    kThresholdPort,      // dBFS
    kRatioPort,          // N of N:1
    kKneePort,           // full width in dB
    kAttackPort,         // ms at the host's rate
    kDecayPort,          // ms at the host's rate
    kMakeupPort,         // dB
    kModePort,           // 0 compress, 1 listen to side chain, 2 pass through
    kEnabledPort,
    kGainReductionPort,
    kFirstAudioPort,
};
// The level meters follow the audio ports.
constexpr std::uint32_t LevelInPort(int channels) {
    return kFirstAudioPort + 2 * static_cast<std::uint32_t>(channels);
}
constexpr std::uint32_t LevelOutPort(int channels) {
    return LevelInPort(channels) + 1;
}
constexpr int kControlCount = 10;

// The ports added after the level meters, and the side-chain plug-in's key: where a host finds
// them on each plug-in (kNoPort: the plug-in has none).
constexpr std::uint32_t kNoPort = 0xFFFFFFFFu;
struct PluginPorts {
    const char*   uri;
    int           channels;
    std::uint32_t key;    // the first key input, the second after it
    std::uint32_t output; // the first output, the second after it
    std::uint32_t levelIn, levelOut, link, lookahead, mix, latency;
    std::uint32_t count;
};
const PluginPorts& StereoPorts();
const PluginPorts& MonoPorts();
const PluginPorts& SideChainPorts();
// The link's values.
constexpr float kLinked = 0, kUnlinked = 1, kMidSide = 2;
// The modes' values, and the machine's "Bypass" raw value for each.
constexpr float        kCompress = 0, kListen = 1, kPassThrough = 2;
constexpr std::int32_t kBypassEnvelope = 0, kBypassOff = 1, kBypassOn = 2;

using ControlValues = std::array<float, kControlCount>;

struct StereoSignal {
    std::vector<float> left;
    std::vector<float> right;
    std::size_t        Frames() const { return left.size(); }
    bool               operator==(const StereoSignal& other) const {
                      return left == other.left && right == other.right;
    }
    // Frames [begin, end).
    StereoSignal Slice(std::size_t begin, std::size_t end) const;
};

// Bursts of seeded noise and a tone at changing levels (full scale 1.0), different in the two
// channels, so that the detector rises and falls and both channels lead in turn.
StereoSignal TestSignal(std::size_t frames, std::uint32_t seed);

// How the driver's machine starts: as the plug-in starts after every activation, or with the
// envelope at full scale as the machine's own hosts start it.
enum class Start { AsAfterSilence, FullScale };

// What the host driver's machine gives for `input` (full scale 1.0): scaled to 32768,
// interleaved, processed in 256-frame blocks with `values`, scaled back. Each change in
// `changes` (frame, values) is staged before the block that starts at that frame.
StereoSignal DriverOutput(const StereoSignal& input, const RawValues& values,
                          const std::vector<std::pair<std::size_t, RawValues>>& changes = {},
                          Start start = Start::AsAfterSilence);
// The machine's mono path for one channel.
std::vector<float> DriverMonoOutput(const std::vector<float>& input, const RawValues& values);

// The bundle folder the tests use: $TREVO_LV2_BUNDLE if set (an installed bundle), else the
// one in the build tree.
std::string BundleDir();
const char* StereoUri();
const char* MonoUri();
const char* SideChainUri();

// The wrapper's descriptor of `uri`, from the bundle's binary loaded with dlopen.
const LV2_Descriptor* WrapperDescriptor(const std::string& uri = StereoUri());

// One instance with its ports connected as a host connects them. The controls start at the
// values given, or disconnected (the plug-in's own defaults) when none are given.
class WrapperInstance {
public:
    explicit WrapperInstance(double sampleRateHz = 44100.0, int channels = 2,
                             const std::string& bundle = BundleDir());
    // The plug-in of `ports` (any of the three), its meters and latency connected.
    WrapperInstance(const PluginPorts& ports, double sampleRateHz);
    ~WrapperInstance();
    WrapperInstance(const WrapperInstance&)            = delete;
    WrapperInstance& operator=(const WrapperInstance&) = delete;

    bool Valid() const { return handle_ != nullptr; }
    void Set(Port port, float value);
    void SetAll(const ControlValues& values);
    // Connects control `port` to nothing, or to its value again.
    void Disconnect(Port port);
    void Reconnect(Port port);
    void SetEnabled(float value) { enabled_ = value; }
    // A control after the meters (link, lookahead, mix), connected from now on.
    void SetPort(std::uint32_t port, float value);
    // The latency port after the last run() call, in frames.
    float Latency() const { return latency_; }
    float GainReduction() const { return gainReduction_; }
    // The level meters of the last run() call, in dBFS.
    float LevelIn() const { return levelIn_; }
    float LevelOut() const { return levelOut_; }
    void  Activate();
    void  Deactivate();

    // Runs `input` through run() in calls of `blockFrames` (the last may be shorter), with
    // separate output buffers, or in place in the input's own buffers.
    StereoSignal Process(const StereoSignal& input, std::size_t blockFrames, bool inPlace = false);
    std::vector<float> ProcessMono(const std::vector<float>& input, std::size_t blockFrames);
    // The side-chain plug-in: the program and the key through run() in calls of `blockFrames`.
    StereoSignal ProcessWithKey(const StereoSignal& input, const StereoSignal& key,
                                std::size_t blockFrames);

private:
    void ConnectControls();

    const LV2_Descriptor*          descriptor_;
    LV2_Handle                     handle_;
    int                            channels_;
    ControlValues                  controls_{};
    std::array<bool, 10>           connected_{};
    float                          enabled_       = 1.0f;
    float                          gainReduction_ = -1.0f;
    float                          levelIn_       = 1.0f;
    float                          levelOut_      = 1.0f;
    float                          latency_       = -1.0f;
    const PluginPorts*             ports_         = nullptr;
    std::map<std::uint32_t, float> hostControls_; // the controls after the meters, by port
    bool                           active_ = false;
};

// A 32-bit float WAV file of one or two channels.
void WriteWav(const std::string& path, const StereoSignal& signal, int sampleRateHz);
void WriteMonoWav(const std::string& path, const std::vector<float>& signal, int sampleRateHz);
// A float WAV file of the channels of the signals in turn (a program and its key: four).
void WriteChannelsWav(const std::string& path, const std::vector<const StereoSignal*>& signals,
                      int sampleRateHz);
StereoSignal       ReadWav(const std::string& path, int* sampleRateHz = nullptr);
std::vector<float> ReadMonoWav(const std::string& path);

// Runs a shell command with LV2_PATH set to the bundle's parent (and the sanitizer runtime
// preloaded when the build has one); returns the exit status and fills `output` with stdout.
int         RunLv2Tool(const std::string& command, std::string* output = nullptr);
const char* Lv2ApplyProgram(); // empty when lilv-utils is missing
const char* Lv2InfoProgram();

// A fresh, empty folder for this test's files.
std::string TestFolder();

// The frequency at 44100 Hz of cutoff value `raw`, read from the machine's own text.
double MachineCutoffHz(std::int32_t raw);

} // namespace trevo::testing

#endif
