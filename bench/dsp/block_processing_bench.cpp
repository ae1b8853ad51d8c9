// Cost per frame of ProcessStereo and ProcessMono through the host driver, one call per
// 256-frame block, beside the plain per-frame baseline on the same input and parameters.
// Rows come in pairs: "X" is the machine, "Plain/X" the baseline; scripts/bench_table.py
// prints the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/plain_compressor.h"
#include "bench/support/test_music.h"
#include "dsp/coefficient_table.h"
#include "host/machine_session.h"
#include "plugin/compressor_machine.h"

namespace {

using trevo::bench::PlainCompressor;
using trevo::host::MachineSession;

constexpr int kBlock = 256;

enum Parameter { FType, FCut, FQ, Threshold, Ratio, Knee, Attack, Decay, Gain, Bypass };

const trevo::host::MachineLibrary& Library() {
    static auto library = trevo::host::MachineLibrary::Open(TREVO_MACHINE_PATH, nullptr);
    return *library;
}

const trevo::dsp::CoefficientTable& PlainTable() {
    static const trevo::dsp::CoefficientTable* table = trevo::dsp::AcquireCoefficientTable();
    return *table;
}

enum class Input { AboveKnee, BelowKnee, Music };

const char* NameOf(Input input) {
    switch (input) {
    case Input::AboveKnee:
        return "AboveKnee";
    case Input::BelowKnee:
        return "BelowKnee";
    default:
        return "Music";
    }
}

const char* BypassName(int bypass) {
    return bypass == 0 ? "Envelope" : bypass == 1 ? "Off" : "On";
}

const char* FilterName(int type) {
    static const char* const names[] = {"LowPass", "HighPass", "BandPass", "Notch", "Passthrough"};
    return names[type];
}

// A whole number of blocks: the timed loop walks the signal block by block and wraps.
int Blocks(double seconds) {
    return static_cast<int>(seconds * 44100.0) / kBlock;
}

// Interleaved stereo; the mono rows take its left channel.
const std::vector<float>& StereoSignal(Input input) {
    static const std::vector<float> above =
        trevo::bench::StereoNoise(Blocks(1.0) * kBlock, 20000.0f, 1);
    static const std::vector<float> below =
        trevo::bench::StereoNoise(Blocks(1.0) * kBlock, 20.0f, 2);
    static const std::vector<float> music =
        trevo::bench::SynthesisedMusic(Blocks(16.0) * kBlock, 3);
    return input == Input::AboveKnee ? above : input == Input::BelowKnee ? below : music;
}

std::vector<float> Signal(Input input, int channels) {
    const std::vector<float>& stereo = StereoSignal(input);
    if (channels == 2) {
        return stereo;
    }
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = stereo[2 * i];
    }
    return mono;
}

// Raw values. Above the knee: a -44 dB threshold and a 6-neper knee put every frame of loud
// noise in or above the knee. Below: 0 dB and -64 dB noise, so no frame reaches the knee's
// edge at -52 dB. Music: -20 dB, 4:1, a 2-neper knee, 10 ms attack, 150 ms decay.
std::vector<std::pair<int, int>> RawValues(int filterType, int bypass, Input input) {
    const int                        cut = filterType == 0 ? 60 : filterType == 1 ? 0 : 63;
    std::vector<std::pair<int, int>> raw = {
        {FType, filterType}, {FCut, cut}, {FQ, 49}, {Bypass, bypass}};
    switch (input) {
    case Input::AboveKnee:
        raw.insert(
            raw.end(),
            {{Threshold, 40}, {Ratio, 30}, {Knee, 60}, {Attack, 400}, {Decay, 2000}, {Gain, 0}});
        break;
    case Input::BelowKnee:
        raw.insert(
            raw.end(),
            {{Threshold, 128}, {Ratio, 30}, {Knee, 60}, {Attack, 400}, {Decay, 2000}, {Gain, 0}});
        break;
    case Input::Music:
        raw.insert(
            raw.end(),
            {{Threshold, 88}, {Ratio, 30}, {Knee, 20}, {Attack, 100}, {Decay, 1500}, {Gain, 6}});
        break;
    }
    return raw;
}

// A machine through the driver and the plain baseline, with the same raw values.
struct Pair {
    MachineSession  session{Library()};
    PlainCompressor plain{PlainTable()};

    explicit Pair(const std::vector<std::pair<int, int>>& raw) {
        for (const auto& [index, value] : raw) {
            session.Set(index, value);
        }
        session.Update();
        ParameterBlock block{};
        block.filterType   = static_cast<std::uint8_t>(session.Get(FType));
        block.filterCutoff = static_cast<std::uint8_t>(session.Get(FCut));
        block.filterQ      = static_cast<std::uint8_t>(session.Get(FQ));
        block.threshold    = static_cast<std::uint8_t>(session.Get(Threshold));
        block.ratio        = static_cast<std::uint8_t>(session.Get(Ratio));
        block.knee         = static_cast<std::uint8_t>(session.Get(Knee));
        block.attack       = static_cast<std::uint16_t>(session.Get(Attack));
        block.decay        = static_cast<std::uint16_t>(session.Get(Decay));
        block.gain         = static_cast<std::uint8_t>(session.Get(Gain));
        block.bypass       = static_cast<std::uint8_t>(session.Get(Bypass));
        plain.Update(block);
    }

    bool Machine(int channels, float* samples, int frames, std::int32_t workMode = 3) {
        return channels == 2 ? session.ProcessStereo(samples, frames, workMode)
                             : session.ProcessMono(samples, frames, workMode);
    }
    bool Plain(int channels, float* samples, int frames, std::int32_t workMode = 3) {
        return channels == 2 ? plain.ProcessStereo(samples, frames, workMode)
                             : plain.ProcessMono(samples, frames, workMode);
    }
    double MachineEnvelope() const {
        return static_cast<const trevo::plugin::CompressorMachine*>(session.AsAdapterMachine())
            ->envelope;
    }
};

// Distance in float steps; two values that are not numbers are at 0.
long UlpDistance(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) {
        return 0;
    }
    if (std::isnan(a) || std::isnan(b)) {
        return std::numeric_limits<long>::max();
    }
    auto key = [](float v) {
        std::int32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits < 0 ? -static_cast<long>(bits & 0x7fffffff) : static_cast<long>(bits);
    };
    return std::labs(key(a) - key(b));
}

struct Check {
    long   largestUlps = 0;
    double kneeShare   = 0.0;
};

// Runs the whole signal through both twice: once to settle the envelope and the filters, once
// to compare the outputs and count the frames in or above the knee.
Check CompareOnce(Pair& pair, const std::vector<float>& signal, int channels) {
    std::vector<float> machine;
    std::vector<float> plain;
    const int          frames     = static_cast<int>(signal.size()) / channels;
    long               kneeBefore = 0;
    for (int pass = 0; pass < 2; ++pass) {
        machine    = signal;
        plain      = signal;
        kneeBefore = pair.plain.kneeFrames();
        for (int start = 0; start < frames; start += kBlock) {
            pair.Machine(channels, machine.data() + start * channels, kBlock);
            pair.Plain(channels, plain.data() + start * channels, kBlock);
        }
    }
    Check check;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        check.largestUlps = std::max(check.largestUlps, UlpDistance(machine[i], plain[i]));
    }
    check.kneeShare = static_cast<double>(pair.plain.kneeFrames() - kneeBefore) / frames;
    return check;
}

void SetCounters(benchmark::State& state, const Check& check, long framesPerIteration) {
    state.counters["frame"] = benchmark::Counter(static_cast<double>(framesPerIteration),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
    state.counters["knee"]  = check.kneeShare;
    state.counters["ulps"]  = static_cast<double>(check.largestUlps);
}

struct Case {
    int   channels;
    int   bypass;
    int   filterType;
    Input input;
    bool  plain;
};

void ProcessBlocks(benchmark::State& state, Case c) {
    Pair                     pair(RawValues(c.filterType, c.bypass, c.input));
    const std::vector<float> signal = Signal(c.input, c.channels);
    const Check              check  = CompareOnce(pair, signal, c.channels);
    if (check.largestUlps > 1) {
        state.SkipWithError("the machine's output differs from the baseline by more than 1 ulp");
        return;
    }
    const int          blocks = static_cast<int>(signal.size()) / (kBlock * c.channels);
    std::vector<float> work(static_cast<std::size_t>(kBlock * c.channels));
    int                block = 0;
    for (auto _ : state) {
        std::memcpy(work.data(), signal.data() + static_cast<std::size_t>(block) * work.size(),
                    work.size() * sizeof(float));
        if (c.plain) {
            pair.Plain(c.channels, work.data(), kBlock);
        } else {
            pair.Machine(c.channels, work.data(), kBlock);
        }
        benchmark::DoNotOptimize(work.data());
        block = block + 1 == blocks ? 0 : block + 1;
    }
    SetCounters(state, check, kBlock);
}

// Work modes 0, 1 and 2: only the envelope decays, in one power per block.
void DecayOnly(benchmark::State& state, int channels, std::int32_t workMode, bool plain) {
    Pair               pair(RawValues(1, 1, Input::Music));
    std::vector<float> work(static_cast<std::size_t>(kBlock * channels), 1000.0f);
    for (auto _ : state) {
        const bool answer = plain ? pair.Plain(channels, work.data(), kBlock, workMode)
                                  : pair.Machine(channels, work.data(), kBlock, workMode);
        benchmark::DoNotOptimize(answer);
    }
    SetCounters(state, Check{}, kBlock);
}

// Silence after 2 s of loud noise, in three stages: timed from the first silent block on (the
// timed loop goes on for millions of frames, a tail of many minutes); the 400 blocks in which
// the envelope (not floored in Envelope and On) falls through the subnormal range; and blocks
// after three minutes of silence, when filter states and envelope have settled.
enum class Stage { First, Subnormal, After3Minutes };

const char* NameOf(Stage stage) {
    return stage == Stage::First       ? "FromLoud"
           : stage == Stage::Subnormal ? "Subnormal"
                                       : "After3min";
}

// Frames of silence that take `envelope` below the smallest normal double.
long FramesToSubnormal(double envelope, double decayCoefficient) {
    const double nepers = std::log(envelope / std::numeric_limits<double>::min());
    return nepers <= 0.0 ? 0 : static_cast<long>(nepers / -std::log1p(-decayCoefficient));
}

void SilentTail(benchmark::State& state, int bypass, int filterType, Stage stage, bool plain) {
    constexpr int             channels = 2;
    Pair                      pair(RawValues(filterType, bypass, Input::Music));
    const std::vector<float>& loud = StereoSignal(Input::AboveKnee);
    std::vector<float>        work(static_cast<std::size_t>(kBlock * channels));
    auto                      run = [&](bool fromLoud, int block) {
        if (fromLoud) {
            std::memcpy(work.data(), loud.data() + static_cast<std::size_t>(block) * work.size(),
                                             work.size() * sizeof(float));
        } else {
            std::fill(work.begin(), work.end(), 0.0f);
        }
        if (plain) {
            pair.Plain(channels, work.data(), kBlock);
        } else {
            pair.Machine(channels, work.data(), kBlock);
        }
    };
    const int loudBlocks = static_cast<int>(loud.size()) / (kBlock * channels);
    for (int b = 0; b < 2 * loudBlocks; ++b) {
        run(true, b % loudBlocks);
    }
    long silentBlocks = 0;
    if (stage == Stage::Subnormal) {
        const double decay =
            static_cast<const trevo::plugin::CompressorMachine*>(pair.session.AsAdapterMachine())
                ->decayCoefficient;
        silentBlocks = std::max(0L, FramesToSubnormal(pair.MachineEnvelope(), decay) / kBlock - 4);
    } else if (stage == Stage::After3Minutes) {
        silentBlocks = 180L * 44100 / kBlock;
    }
    for (long b = 0; b < silentBlocks; ++b) {
        run(false, 0);
    }
    for (auto _ : state) {
        run(false, 0);
        benchmark::DoNotOptimize(work.data());
    }
    SetCounters(state, Check{}, kBlock);
}

std::string RowName(bool plain, const std::string& name) {
    return plain ? "Plain/" + name : name;
}

const bool registered = [] {
    for (const bool plain : {false, true}) {
        for (const int channels : {2, 1}) {
            const std::string entry = channels == 2 ? "ProcessStereo" : "ProcessMono";
            for (const Input input : {Input::AboveKnee, Input::BelowKnee, Input::Music}) {
                for (const int bypass : {1, 0, 2}) {
                    for (int type = 0; type <= 4; ++type) {
                        const std::string name = entry + "/" + BypassName(bypass) + "/" +
                                                 FilterName(type) + "/" + NameOf(input);
                        benchmark::RegisterBenchmark(RowName(plain, name).c_str(), ProcessBlocks,
                                                     Case{channels, bypass, type, input, plain});
                    }
                }
            }
            for (const std::int32_t workMode : {0, 1, 2}) {
                const std::string name = entry + "/WorkMode" + std::to_string(workMode);
                benchmark::RegisterBenchmark(RowName(plain, name).c_str(), DecayOnly, channels,
                                             workMode, plain);
            }
        }
        for (const int bypass : {1, 0, 2}) {
            for (const int type : {1, 4}) {
                for (const Stage stage : {Stage::First, Stage::Subnormal, Stage::After3Minutes}) {
                    const std::string name = std::string("ProcessStereo/") + BypassName(bypass) +
                                             "/" + FilterName(type) + "/Silence" + NameOf(stage);
                    auto* row = benchmark::RegisterBenchmark(
                        RowName(plain, name).c_str(), SilentTail, bypass, type, stage, plain);
                    if (stage == Stage::Subnormal) {
                        row->Iterations(400); // about the frames the envelope spends there
                    }
                }
            }
        }
    }
    return true;
}();

} // namespace
