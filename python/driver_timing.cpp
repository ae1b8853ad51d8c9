// trevo_driver_timing [SECONDS]: the machine's own time through the host driver for SECONDS
// (default 120) of stereo noise at full scale 32768, in host blocks, with the default setting.
// Prints the best of five runs in seconds of the thread's own processor time (a busy machine's
// other work left out); the Python module's benchmark compares against it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <time.h>
#include <vector>

#include "host/machine_library.h"
#include "host/machine_session.h"

namespace {

constexpr int    kMachineRateHz  = 44100;
constexpr int    kRuns           = 5;
constexpr double kDefaultSeconds = 120.0;
constexpr float  kNoiseLevel     = 0.5f * 32768.0f; // half full scale at the machine's scale

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : kDefaultSeconds;
    std::string  error;
    const auto   library =
        trevo::host::MachineLibrary::Open(trevo::host::DefaultMachinePath(), &error);
    if (!library) {
        std::fprintf(stderr, "trevo_driver_timing: %s\n", error.c_str());
        return 1;
    }
    const std::size_t  frames = static_cast<std::size_t>(seconds * kMachineRateHz);
    std::vector<float> source(frames * 2);
    std::mt19937       random(1);
    std::uniform_real_distribution<float> noise(-kNoiseLevel, kNoiseLevel);
    std::generate(source.begin(), source.end(), [&] { return noise(random); });
    std::vector<float> samples(source.size());
    double             best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        std::copy(source.begin(), source.end(), samples.begin());
        trevo::host::MachineSession session(*library);
        session.StartAsAfterSilence();
        const double started = ThreadSeconds();
        session.RunStereo(samples.data(), frames);
        best = std::min(best, ThreadSeconds() - started);
    }
    std::printf("%.6f\n", best);
    return 0;
}
