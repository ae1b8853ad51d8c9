/*
 * Runs the same samples through the plug-in binary and through the host driver's machine, so that
 * tests can compare the two. WrapperDescriptor() loads the binary from BundleDir(); a
 * WrapperInstance then connects its own members to the ports, activates, and moves the audio
 * buffers forward block by block. DriverOutput() and DriverMonoOutput() set a session's parameters
 * before starting it and scale the samples to the machine's range and back. The remaining helpers
 * move signals through float WAV files and run the lilv tools on the same bundle, so an installed
 * bundle chosen by the environment is used throughout.
 */
#include "tests/lv2/lv2_support.h"

#include <dlfcn.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>

#include "host/control_conversion.h"
#include "host/machine_parameters.h"
#include "host/machine_session.h"
#include "tests/support/built_machine.h"
#include "tests/support/loaded_machine.h"

namespace trevo::testing {

// The first call builds the conversion and later calls return the same object. The session that
// supplies the texts lives only until the lambda returns.
const host::ControlConversion& Conversion() {
    static const host::ControlConversion conversion = [] {
        host::MachineSession session(MachineLibrary());
        std::string          error;
        auto made = host::ControlConversion::For(*MachineLibrary().Info(), host::TextsOf(session),
                                                 44100.0, &error);
        EXPECT_TRUE(made.has_value()) << error;
        return *made;
    }();
    return conversion;
}
namespace {

// RunLv2Tool() cuts the path at its last slash to find the parent folder. With "/opt/a.lv2/" that
// cut would give the bundle itself instead of "/opt". A lone "/" is kept.
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

// Each frame draws one noise value for the left channel, then one for the right. With the same
// seed, a longer signal therefore begins with exactly the frames of a shorter one.
StereoSignal TestSignal(std::size_t frames, std::uint32_t seed) {
    // Sections of 1500 frames at falling levels, the right channel's sequence shifted by one.
    static constexpr float                kLevels[] = {0.9f, 0.02f, 0.35f, 0.0005f, 1.4f};
    constexpr std::size_t                 kSection  = 1500;
    std::mt19937                          random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    StereoSignal                          signal;
    signal.left.resize(frames);
    signal.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t section = i / kSection;
        const float       tone =
            static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * 220.0 * i / 44100.0));
        // In the first section the left level is 0.9 and the right 0.02; in the fourth, 0.0005
        // against 1.4. Samples can exceed full scale in the 1.4 sections. The tone is inverted on
        // the right, so the channels differ in more than level.
        signal.left[i]  = kLevels[section % 5] * (0.6f * noise(random) + 0.4f * tone);
        signal.right[i] = kLevels[(section + 1) % 5] * (0.7f * noise(random) - 0.3f * tone);
    }
    return signal;
}

// Needs begin <= end <= Frames(); equal bounds give an empty signal.
StereoSignal StereoSignal::Slice(std::size_t begin, std::size_t end) const {
    StereoSignal slice;
    slice.left.assign(left.begin() + static_cast<std::ptrdiff_t>(begin),
                      left.begin() + static_cast<std::ptrdiff_t>(end));
    slice.right.assign(right.begin() + static_cast<std::ptrdiff_t>(begin),
                       right.begin() + static_cast<std::ptrdiff_t>(end));
    return slice;
}

namespace {

// The session is created unstarted so that all ten values are in place before the chosen kind of
// start runs.
std::unique_ptr<host::MachineSession> StartedSession(const RawValues& values, Start start) {
    host::SessionOptions options;
    options.start = false;
    auto session  = std::make_unique<host::MachineSession>(MachineLibrary(), options);
    for (int p = 0; p < 10; ++p) {
        session->Set(p, values[static_cast<std::size_t>(p)]);
    }
    if (start == Start::AsAfterSilence) {
        session->StartAsAfterSilence();
    } else {
        session->Start();
    }
    return session;
}

} // namespace

// The starting values become a segment at frame 0 and each change opens another, which ends where
// the next begins. A change at 512 in 2000 frames gives [0, 512) and [512, 2000). Changes must be
// in rising frame order and within the input, or a segment's length would wrap around.
StereoSignal DriverOutput(const StereoSignal& input, const RawValues& values,
                          const std::vector<std::pair<std::size_t, RawValues>>& changes,
                          Start                                                 start) {
    const auto         session = StartedSession(values, start);
    std::vector<float> interleaved(2 * input.Frames());
    for (std::size_t i = 0; i < input.Frames(); ++i) {
        // The machine takes samples at 16-bit scale, so 0.5 becomes 16384. As 32768 is a power of
        // two, scaling up and back adds no rounding at ordinary levels, and outputs can be
        // compared exactly.
        interleaved[2 * i]     = input.left[i] * 32768.0f;
        interleaved[2 * i + 1] = input.right[i] * 32768.0f;
    }
    std::vector<std::pair<std::size_t, RawValues>> segments = {{0, values}};
    segments.insert(segments.end(), changes.begin(), changes.end());
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const std::size_t begin = segments[s].first;
        const std::size_t end   = s + 1 < segments.size() ? segments[s + 1].first : input.Frames();
        for (int p = 0; p < 10; ++p) {
            session->Set(p, segments[s].second[static_cast<std::size_t>(p)]);
        }
        // The offset counts floats, two per frame, while the length counts frames.
        session->RunStereo(interleaved.data() + 2 * begin, end - begin);
    }
    StereoSignal output;
    output.left.resize(input.Frames());
    output.right.resize(input.Frames());
    for (std::size_t i = 0; i < input.Frames(); ++i) {
        output.left[i]  = interleaved[2 * i] / 32768.0f;
        output.right[i] = interleaved[2 * i + 1] / 32768.0f;
    }
    return output;
}

// Same scaling as DriverOutput(), but with one set of values throughout and the start that follows
// silence.
std::vector<float> DriverMonoOutput(const std::vector<float>& input, const RawValues& values) {
    const auto         session = StartedSession(values, Start::AsAfterSilence);
    std::vector<float> samples(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        samples[i] = input[i] * 32768.0f;
    }
    session->RunMono(samples.data(), samples.size());
    for (float& sample : samples) {
        sample /= 32768.0f;
    }
    return samples;
}

// An empty variable counts as unset. Callers add their own slash, so a path from the environment
// is trimmed first.
std::string BundleDir() {
    if (const char* installed = std::getenv("TREVO_LV2_BUNDLE"); installed && *installed) {
        return WithoutTrailingSlash(installed);
    }
    return TREVO_LV2_BUNDLE_DIR;
}

const char* StereoUri() {
    return TREVO_LV2_STEREO_URI;
}

const char* MonoUri() {
    return TREVO_LV2_MONO_URI;
}

const char* SideChainUri() {
    return TREVO_LV2_SIDECHAIN_URI;
}

// Audio starts at port 12: inputs 12 and 13, outputs 14 and 15, meters 16 and 17, then link,
// lookahead, mix and latency at 18 to 21, which makes 22 ports.
const PluginPorts& StereoPorts() {
    static const PluginPorts ports = {StereoUri(), 2, kNoPort, 14, 16, 17, 18, 19, 20, 21, 22};
    return ports;
}

// One input at 12 and one output at 13 move the meters to 14 and 15. There is no link, so
// lookahead follows the meters directly.
const PluginPorts& MonoPorts() {
    static const PluginPorts ports = {MonoUri(), 1, kNoPort, 13, 14, 15, kNoPort, 16, 17, 18, 19};
    return ports;
}

// The key pair at 14 and 15 sits between inputs and outputs and moves every later port up by two
// from the stereo layout.
const PluginPorts& SideChainPorts() {
    static const PluginPorts ports = {SideChainUri(), 2, 14, 16, 18, 19, 20, 21, 22, 23, 24};
    return ports;
}

// The library is opened once per path and never closed, so returned descriptors stay valid for the
// whole process. A failed load leaves a null entry, and the next call tries again.
const LV2_Descriptor* WrapperDescriptor(const std::string& uri) {
    static std::map<std::string, void*> loaded;
    const std::string                   path   = BundleDir() + "/trevo_lv2.so";
    void*                               handle = loaded[path];
    if (handle == nullptr) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
            return nullptr;
        }
        loaded[path] = handle;
    }
    using Entry = const LV2_Descriptor* (*)(uint32_t);
    auto entry  = reinterpret_cast<Entry>(dlsym(handle, "lv2_descriptor"));
    // LV2 binaries list their plug-ins by index and end with null. If the entry function is
    // missing, the loop is skipped and the failure below is reported.
    for (uint32_t i = 0; entry != nullptr; ++i) {
        const LV2_Descriptor* descriptor = entry(i);
        if (descriptor == nullptr) {
            break;
        }
        if (uri == descriptor->URI) {
            return descriptor;
        }
    }
    ADD_FAILURE() << path << " describes no plug-in " << uri;
    return nullptr;
}

// Two channels choose the stereo plug-in, any other number the mono one. `bundle` is only the path
// handed to instantiate(); the binary comes from BundleDir(). If loading or instantiation fails,
// handle_ stays null and Valid() is false.
WrapperInstance::WrapperInstance(double sampleRateHz, int channels, const std::string& bundle)
    : descriptor_(WrapperDescriptor(channels == 2 ? StereoUri() : MonoUri())), handle_(nullptr),
      channels_(channels) {
    if (descriptor_ == nullptr) {
        return;
    }
    static const LV2_Feature* const kNoFeatures[] = {nullptr};
    handle_ =
        descriptor_->instantiate(descriptor_, sampleRateHz, (bundle + "/").c_str(), kNoFeatures);
    if (handle_ == nullptr) {
        return;
    }
    // Only the enabled port and the outputs that report values are connected here. The ten
    // controls stay unconnected until Set(), and the audio ports until a Process call.
    descriptor_->connect_port(handle_, kEnabledPort, &enabled_);
    descriptor_->connect_port(handle_, kGainReductionPort, &gainReduction_);
    descriptor_->connect_port(handle_, LevelInPort(channels), &levelIn_);
    descriptor_->connect_port(handle_, LevelOutPort(channels), &levelOut_);
    Activate();
}

// Keeps a pointer to `ports`, which must outlive the instance; the tables returned by
// StereoPorts() and its siblings are static. Unlike the other constructor it also connects the
// latency port, whose number depends on the plug-in.
WrapperInstance::WrapperInstance(const PluginPorts& ports, double sampleRateHz)
    : descriptor_(WrapperDescriptor(ports.uri)), handle_(nullptr), channels_(ports.channels),
      ports_(&ports) {
    if (descriptor_ == nullptr) {
        return;
    }
    static const LV2_Feature* const kNoFeatures[] = {nullptr};
    handle_ = descriptor_->instantiate(descriptor_, sampleRateHz, (BundleDir() + "/").c_str(),
                                       kNoFeatures);
    if (handle_ == nullptr) {
        return;
    }
    descriptor_->connect_port(handle_, kEnabledPort, &enabled_);
    descriptor_->connect_port(handle_, kGainReductionPort, &gainReduction_);
    descriptor_->connect_port(handle_, ports.levelIn, &levelIn_);
    descriptor_->connect_port(handle_, ports.levelOut, &levelOut_);
    descriptor_->connect_port(handle_, ports.latency, &latency_);
    Activate();
}

// The plug-in keeps the address of the map's value. A std::map never moves its elements, so adding
// further ports leaves earlier connections valid.
void WrapperInstance::SetPort(std::uint32_t port, float value) {
    hostControls_[port] = value;
    descriptor_->connect_port(handle_, port, &hostControls_[port]);
}

// LV2 requires an active instance to be deactivated before cleanup. After a failed construction
// there is nothing to release.
WrapperInstance::~WrapperInstance() {
    if (handle_ != nullptr) {
        Deactivate();
        descriptor_->cleanup(handle_);
    }
}

// The first call connects the port; later calls only change the float the plug-in already points
// to, which it sees at its next run(). After Disconnect(), a call connects the port again.
void WrapperInstance::Set(Port port, float value) {
    controls_[port] = value;
    if (!connected_[port]) {
        Reconnect(port);
    }
}

void WrapperInstance::SetAll(const ControlValues& values) {
    for (std::uint32_t port = 0; port < kControlCount; ++port) {
        Set(static_cast<Port>(port), values[port]);
    }
}

// The value stays in controls_, so Reconnect() brings back the last one set.
void WrapperInstance::Disconnect(Port port) {
    descriptor_->connect_port(handle_, port, nullptr);
    connected_[port] = false;
}

void WrapperInstance::Reconnect(Port port) {
    descriptor_->connect_port(handle_, port, &controls_[port]);
    connected_[port] = true;
}

// LV2 lets a plug-in leave activate and deactivate null, so both are tested before use. active_ is
// set either way.
void WrapperInstance::Activate() {
    if (descriptor_->activate != nullptr) {
        descriptor_->activate(handle_);
    }
    active_ = true;
}

// A second call does nothing, so a test may deactivate by itself before the destructor does.
void WrapperInstance::Deactivate() {
    if (active_ && descriptor_->deactivate != nullptr) {
        descriptor_->deactivate(handle_);
    }
    active_ = false;
}

// `blockFrames` must be above zero, or the loop would not advance. 1000 frames in blocks of 256
// run as 256, 256, 256 and 232. The ports are connected again for each block because the buffers
// move forward; the meters afterwards show the last block.
StereoSignal WrapperInstance::Process(const StereoSignal& input, std::size_t blockFrames,
                                      bool inPlace) {
    // Starting from a copy of the input lets the in-place case read and write this one buffer. The
    // second copy gives the other case separate, writable input buffers.
    StereoSignal        output     = input;
    StereoSignal        source     = input;
    const std::uint32_t outputPort = ports_ != nullptr ? ports_->output : kFirstAudioPort + 2;
    for (std::size_t done = 0; done < input.Frames(); done += blockFrames) {
        const std::size_t frames  = std::min(blockFrames, input.Frames() - done);
        float*            inLeft  = inPlace ? &output.left[done] : &source.left[done];
        float*            inRight = inPlace ? &output.right[done] : &source.right[done];
        descriptor_->connect_port(handle_, kFirstAudioPort, inLeft);
        descriptor_->connect_port(handle_, kFirstAudioPort + 1, inRight);
        descriptor_->connect_port(handle_, outputPort, &output.left[done]);
        descriptor_->connect_port(handle_, outputPort + 1, &output.right[done]);
        descriptor_->run(handle_, static_cast<uint32_t>(frames));
    }
    return output;
}

// Needs an instance made from SideChainPorts(), since it reads the key port from ports_. The key
// must be at least as long as the input. The key is copied too, because ports take non-const
// pointers.
StereoSignal WrapperInstance::ProcessWithKey(const StereoSignal& input, const StereoSignal& key,
                                             std::size_t blockFrames) {
    StereoSignal output = input;
    StereoSignal source = input;
    StereoSignal heard  = key;
    for (std::size_t done = 0; done < input.Frames(); done += blockFrames) {
        const std::size_t frames = std::min(blockFrames, input.Frames() - done);
        descriptor_->connect_port(handle_, kFirstAudioPort, &source.left[done]);
        descriptor_->connect_port(handle_, kFirstAudioPort + 1, &source.right[done]);
        descriptor_->connect_port(handle_, ports_->key, &heard.left[done]);
        descriptor_->connect_port(handle_, ports_->key + 1, &heard.right[done]);
        descriptor_->connect_port(handle_, ports_->output, &output.left[done]);
        descriptor_->connect_port(handle_, ports_->output + 1, &output.right[done]);
        descriptor_->run(handle_, static_cast<uint32_t>(frames));
    }
    return output;
}

// With a single channel the output port directly follows the input port.
std::vector<float> WrapperInstance::ProcessMono(const std::vector<float>& input,
                                                std::size_t               blockFrames) {
    std::vector<float> output(input.size());
    std::vector<float> source = input;
    for (std::size_t done = 0; done < input.size(); done += blockFrames) {
        const std::size_t frames = std::min(blockFrames, input.size() - done);
        descriptor_->connect_port(handle_, kFirstAudioPort, &source[done]);
        descriptor_->connect_port(handle_, kFirstAudioPort + 1, &output[done]);
        descriptor_->run(handle_, static_cast<uint32_t>(frames));
    }
    return output;
}

// The assertion on opening leaves only this function; the calling test goes on unless it checks
// for the failure itself.
void WriteWav(const std::string& path, const StereoSignal& signal, int sampleRateHz) {
    SF_INFO info{};
    info.samplerate = sampleRateHz;
    info.channels   = 2;
    info.format     = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file   = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> interleaved(2 * signal.Frames());
    for (std::size_t i = 0; i < signal.Frames(); ++i) {
        interleaved[2 * i]     = signal.left[i];
        interleaved[2 * i + 1] = signal.right[i];
    }
    // The writef and readf calls of libsndfile count frames, not single samples.
    EXPECT_EQ(sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(signal.Frames())),
              static_cast<sf_count_t>(signal.Frames()));
    sf_close(file);
}

void WriteMonoWav(const std::string& path, const std::vector<float>& signal, int sampleRateHz) {
    SF_INFO info{};
    info.samplerate = sampleRateHz;
    info.channels   = 1;
    info.format     = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file   = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_float(file, signal.data(), static_cast<sf_count_t>(signal.size())),
              static_cast<sf_count_t>(signal.size()));
    sf_close(file);
}

// Two signals give four channels, and frame i holds the first signal's left and right at 4i and 4i
// + 1, the second's at 4i + 2 and 4i + 3. The list must not be empty, and no signal may be shorter
// than the first, which sets the length.
void WriteChannelsWav(const std::string& path, const std::vector<const StereoSignal*>& signals,
                      int sampleRateHz) {
    SF_INFO info{};
    info.samplerate = sampleRateHz;
    info.channels   = static_cast<int>(2 * signals.size());
    info.format     = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file   = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const std::size_t  frames   = signals.front()->Frames();
    const std::size_t  channels = 2 * signals.size();
    std::vector<float> interleaved(channels * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t s = 0; s < signals.size(); ++s) {
            interleaved[channels * i + 2 * s]     = signals[s]->left[i];
            interleaved[channels * i + 2 * s + 1] = signals[s]->right[i];
        }
    }
    EXPECT_EQ(sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames)),
              static_cast<sf_count_t>(frames));
    sf_close(file);
}

// Records a test failure and returns an empty signal if the file cannot be opened.
std::vector<float> ReadMonoWav(const std::string& path) {
    SF_INFO  info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return {};
    }
    EXPECT_EQ(info.channels, 1);
    std::vector<float> signal(static_cast<std::size_t>(info.frames));
    // Shrinks to the frames really read, so a truncated file does not end in zeros that look like
    // signal.
    signal.resize(static_cast<std::size_t>(sf_readf_float(file, signal.data(), info.frames)));
    sf_close(file);
    return signal;
}

// If the file cannot be opened, `sampleRateHz` is left untouched and the signal is empty.
StereoSignal ReadWav(const std::string& path, int* sampleRateHz) {
    StereoSignal signal;
    SF_INFO      info{};
    SNDFILE*     file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return signal;
    }
    EXPECT_EQ(info.channels, 2);
    // Checks the sample type alone and leaves the container open. A tool that wrote integers would
    // have rounded the samples and spoiled exact comparisons.
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    if (sampleRateHz != nullptr) {
        *sampleRateHz = info.samplerate;
    }
    std::vector<float> interleaved(2 * static_cast<std::size_t>(info.frames));
    const sf_count_t   read = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    signal.left.resize(static_cast<std::size_t>(read));
    signal.right.resize(static_cast<std::size_t>(read));
    for (std::size_t i = 0; i < signal.Frames(); ++i) {
        signal.left[i]  = interleaved[2 * i];
        signal.right[i] = interleaved[2 * i + 1];
    }
    return signal;
}

// The variables are put in front of the command and so apply only to it. For a bundle at
// "/build/x.lv2", LV2_PATH becomes '/build', where lilv finds the bundle as a subfolder.
int RunLv2Tool(const std::string& command, std::string* output) {
    const std::string bundle = BundleDir();
    std::string       line   = "LV2_PATH=" + Quoted(bundle.substr(0, bundle.rfind('/')));
    // Leak detection is off because leaks found at exit would change the tool's exit status.
    if (*TREVO_SANITIZER_RUNTIME != '\0') {
        // The wrapper and the machine carry the sanitizer; the tools do not.
        line += " LD_PRELOAD=" + Quoted(TREVO_SANITIZER_RUNTIME) + " ASAN_OPTIONS=detect_leaks=0";
    }
    line += " " + command;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    // Reads to the end even when the caller wants no output; otherwise a talkative command could
    // block on a full pipe.
    while (std::size_t got = std::fread(buffer, 1, sizeof(buffer), pipe)) {
        if (output != nullptr) {
            output->append(buffer, got);
        }
    }
    const int status = pclose(pipe);
    // Anything but a normal exit gives -1, the same as a pipe that could not be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* Lv2ApplyProgram() {
    return TREVO_LV2APPLY;
}

const char* Lv2InfoProgram() {
    return TREVO_LV2INFO;
}

// Parameter 1 is the cutoff. std::stod stops at the first character that is not part of the
// number, so a unit after it does no harm. A missing text becomes NaN, which fails every ordinary
// comparison.
double MachineCutoffHz(std::int32_t raw) {
    host::MachineSession session(MachineLibrary());
    return std::stod(session.Text(1, raw).value_or("nan"));
}

// Must be called while a test runs, since the name comes from the current test. The process id
// keeps test programs running in parallel apart.
std::string TestFolder() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string                name = std::string(test->test_suite_name()) + "." + test->name();
    // Parameterised tests have slashes in their names, which would mean nested folders that
    // mkdir() does not create: "Rates/Wav.Same/0" becomes "Rates_Wav.Same_0".
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    const std::string folder =
        ::testing::TempDir() + "trevo-lv2-" + std::to_string(getpid()) + "-" + name + "/";
    mkdir(folder.c_str(), 0755);
    return folder;
}

} // namespace trevo::testing
