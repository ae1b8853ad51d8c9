// The LV2 plug-in's run() in 256-frame calls, as a host drives it: the stereo plug-in of a
// bundle loaded with dlopen (this build's, or TREVO_BENCH_LV2_BUNDLE's, e.g. an older build's
// for a before/after comparison), with its meters connected or not.
#include <benchmark/benchmark.h>

#include <lv2/core/lv2.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kFrames     = 256;
constexpr std::uint32_t kControls   = 10;
constexpr std::uint32_t kEnabled    = 10;
constexpr std::uint32_t kReduction  = 11;
constexpr std::uint32_t kFirstAudio = 12;
constexpr std::uint32_t kLevelIn    = 16; // the stereo plug-in's, where the bundle has them
constexpr std::uint32_t kLevelOut   = 17;

std::string Bundle() {
    const char* bundle = std::getenv("TREVO_BENCH_LV2_BUNDLE");
    return bundle != nullptr ? bundle : TREVO_LV2_BUNDLE_DIR;
}

const LV2_Descriptor* Stereo() {
    static void* library = dlopen((Bundle() + "/trevo_lv2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return nullptr;
    }
    using Entry = const LV2_Descriptor* (*)(std::uint32_t);
    auto entry  = reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor"));
    for (std::uint32_t i = 0; entry != nullptr && entry(i) != nullptr; ++i) {
        if (std::strcmp(entry(i)->URI, TREVO_LV2_STEREO_URI) == 0) {
            return entry(i);
        }
    }
    return nullptr;
}

void RunCalls(benchmark::State& state, bool meters) {
    const LV2_Descriptor* descriptor = Stereo();
    if (descriptor == nullptr) {
        state.SkipWithError("no stereo plug-in in the bundle");
        return;
    }
    static const LV2_Feature* const kNoFeatures[] = {nullptr};
    LV2_Handle                      handle =
        descriptor->instantiate(descriptor, 44100.0, (Bundle() + "/").c_str(), kNoFeatures);
    // The vocal-level preset's values: a filter, a soft knee and reduction most of the time.
    float controls[kControls] = {1, 125, 0.38f, -30, 3, 17.4f, 5, 150, 6, 0};
    float enabled = 1.0f, reduction = 0.0f, levelIn = 0.0f, levelOut = 0.0f;
    for (std::uint32_t i = 0; i < kControls; ++i) {
        descriptor->connect_port(handle, i, &controls[i]);
    }
    descriptor->connect_port(handle, kEnabled, &enabled);
    descriptor->connect_port(handle, kReduction, &reduction);
    if (meters) {
        descriptor->connect_port(handle, kLevelIn, &levelIn);
        descriptor->connect_port(handle, kLevelOut, &levelOut);
    }
    // A second of noise bursts, run through in 256-frame calls round and round.
    constexpr std::size_t kLength = 44032;
    std::vector<float>    in[2]   = {std::vector<float>(kLength), std::vector<float>(kLength)};
    std::vector<float>    out[2]  = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
    std::minstd_rand      random(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::size_t i = 0; i < kLength; ++i) {
        const float level = (i / 4410) % 2 == 0 ? 0.5f : 0.02f;
        in[0][i]          = level * noise(random);
        in[1][i]          = level * noise(random);
    }
    descriptor->connect_port(handle, kFirstAudio + 2, out[0].data());
    descriptor->connect_port(handle, kFirstAudio + 3, out[1].data());
    descriptor->activate(handle);
    std::size_t at = 0;
    for (auto _ : state) {
        descriptor->connect_port(handle, kFirstAudio, in[0].data() + at);
        descriptor->connect_port(handle, kFirstAudio + 1, in[1].data() + at);
        descriptor->run(handle, kFrames);
        benchmark::DoNotOptimize(out[0].data());
        at = (at + kFrames) % kLength;
    }
    // Frames a second; the time per frame is its inverse (the time per call over 256).
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
    if (descriptor->deactivate != nullptr) {
        descriptor->deactivate(handle);
    }
    descriptor->cleanup(handle);
}

void BM_Lv2RunStereo256(benchmark::State& state) {
    RunCalls(state, false);
}
void BM_Lv2RunStereo256WithLevelMeters(benchmark::State& state) {
    RunCalls(state, true);
}
BENCHMARK(BM_Lv2RunStereo256);
BENCHMARK(BM_Lv2RunStereo256WithLevelMeters);

} // namespace
