// A two-minute file through trevo's processing path, against a plain libsndfile copy of the
// same file: the machine should cost less than reading and writing. The "audio_s" counter
// is seconds of audio per second of wall time, the speed as a multiple of real time.
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "file_processing/file_processor.h"
#include "host/machine_library.h"

namespace {

constexpr double kSeconds = 120.0;

const trevo::host::MachineLibrary& Library() {
    static auto library = trevo::host::MachineLibrary::Open(TREVO_MACHINE_PATH, nullptr);
    return *library;
}

std::string Folder() {
    static const std::string folder = [] {
        const char* base    = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/trevo-bench-XXXXXX";
        return std::string(mkdtemp(pattern.data()));
    }();
    return folder;
}

// Two minutes of a stereo 16-bit WAV at `rateHz`: tones in loud and quiet bursts, written once.
std::string TestFile(int rateHz) {
    const std::string path = Folder() + "/in-" + std::to_string(rateHz) + ".wav";
    if (access(path.c_str(), R_OK) == 0) {
        return path;
    }
    SF_INFO info{};
    info.samplerate           = rateHz;
    info.channels             = 2;
    info.format               = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE*           file   = sf_open(path.c_str(), SFM_WRITE, &info);
    const std::size_t  frames = static_cast<std::size_t>(kSeconds * rateHz);
    std::vector<float> chunk(2 * 4096);
    for (std::size_t start = 0; start < frames; start += 4096) {
        const std::size_t count = std::min<std::size_t>(4096, frames - start);
        for (std::size_t i = 0; i < count; ++i) {
            const double time  = static_cast<double>(start + i) / rateHz;
            const double level = std::fmod(time, 0.5) < 0.2 ? 0.8 : 0.1;
            chunk[2 * i]       = static_cast<float>(level * std::sin(2 * M_PI * 220.0 * time));
            chunk[2 * i + 1]   = static_cast<float>(level * std::sin(2 * M_PI * 330.0 * time));
        }
        sf_writef_float(file, chunk.data(), static_cast<sf_count_t>(count));
    }
    sf_close(file);
    return path;
}

void Report(benchmark::State& state) {
    state.counters["audio_s"] = benchmark::Counter(
        kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The reference: every frame read as floats and written to a 16-bit WAV, nothing else.
void BM_PlainLibsndfileCopy(benchmark::State& state) {
    const std::string  input  = TestFile(44100);
    const std::string  output = Folder() + "/copy.wav";
    std::vector<float> chunk(2 * 4096);
    for (auto _ : state) {
        SF_INFO  info{};
        SNDFILE* from = sf_open(input.c_str(), SFM_READ, &info);
        SNDFILE* to   = sf_open(output.c_str(), SFM_WRITE, &info);
        sf_command(to, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        sf_count_t got = 0;
        while ((got = sf_readf_float(from, chunk.data(), 4096)) > 0) {
            sf_writef_float(to, chunk.data(), got);
        }
        sf_close(to);
        sf_close(from);
    }
    Report(state);
}
BENCHMARK(BM_PlainLibsndfileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// What `trevo process IN OUT` does, with the default setting; Arg 1 also gathers the levels
// picture's data, which runs a second machine for the side-chain level.
void BM_ProcessFile(benchmark::State& state) {
    trevo::file_processing::ProcessRequest request;
    request.inputPath   = TestFile(static_cast<int>(state.range(0)));
    request.outputPath  = Folder() + "/processed.wav";
    request.collectPlot = state.range(1) != 0;
    const trevo::file_processing::ProcessObserver quiet{[](const std::string&) {},
                                                        [](const std::string&) {}};
    for (auto _ : state) {
        trevo::file_processing::ProcessResult result;
        std::string                           error;
        if (trevo::file_processing::ProcessFile(Library(), request, quiet, &result, &error) !=
            trevo::file_processing::ProcessOutcome::Done) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    Report(state);
}
BENCHMARK(BM_ProcessFile)
    ->ArgNames({"rate_hz", "plot"})
    ->Args({44100, 0})
    ->Args({44100, 1})
    ->Args({48000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
