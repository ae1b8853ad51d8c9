// Build step: writes the C++ source of kBandQValues (host/band_q_table.h), every entry read off
// the band-pass design's response by the units module, as exact hexadecimal literals.
// Usage: trevo_band_q OUTPUT.cpp
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/band_q_table.h"
#include "host/parameter_units.h"

namespace {

using trevo::host::kBandQCutoffCount;
using trevo::host::kBandQEntryCount;

// Each entry takes a scan; the rows are shared among the processor's threads.
std::vector<double> ReadOffTheResponse() {
    // One flat block in row order: entry (cutoff, q) lies at cutoff * kBandQEntryCount + q. It has
    // its full size before the threads start, so each can write its own elements without a lock.
    std::vector<double>      values(static_cast<std::size_t>(kBandQCutoffCount) * kBandQEntryCount);
    // hardware_concurrency may answer 0 when it cannot tell; one thread then does all the rows.
    const unsigned           threadCount = std::max(1U, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop changes it while threads run. With 4 threads,
        // thread 1 takes rows 1, 5, 9 and so on.
        threads.emplace_back([&values, t, threadCount] {
            for (int cutoff = static_cast<int>(t); cutoff < kBandQCutoffCount;
                 cutoff += static_cast<int>(threadCount)) {
                for (int q = 0; q < kBandQEntryCount; ++q) {
                    values[static_cast<std::size_t>(cutoff) * kBandQEntryCount + q] =
                        trevo::host::QOfBandwidth(trevo::host::BandwidthOctaves(cutoff, q));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // The vector must outlive the threads that write to it, and destroying a thread that was
        // not joined ends the program.
        thread.join();
    }
    return values;
}

} // namespace

// Works out the whole table first, then writes it to OUTPUT.part and renames that, so a failed run
// leaves no half-written OUTPUT. Returns 2 for wrong usage and 1 for a failure.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trevo_band_q OUTPUT.cpp\n");
        return 2;
    }
    const std::vector<double> values    = ReadOffTheResponse();
    const std::string         path      = argv[1];
    const std::string         temporary = path + ".part";
    std::FILE*                file      = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        std::fprintf(stderr, "trevo_band_q: cannot write %s\n", temporary.c_str());
        return 1;
    }
    std::fprintf(file, "// Written by trevo_band_q at build time; not to be edited.\n"
                       "#include \"host/band_q_table.h\"\n\n"
                       "namespace trevo::host {\n\n"
                       "const double kBandQValues[kBandQCutoffCount][kBandQEntryCount] = {\n");
    for (int cutoff = 0; cutoff < kBandQCutoffCount; ++cutoff) {
        std::fprintf(file, "    {\n");
        for (int q = 0; q < kBandQEntryCount; ++q) {
            const double value = values[static_cast<std::size_t>(cutoff) * kBandQEntryCount + q];
            // NaN, infinities, zero and negative values all end the run, so none reaches the
            // generated table.
            if (!std::isfinite(value) || !(value > 0.0)) {
                std::fprintf(stderr, "trevo_band_q: entry %d, %d has Q %g\n", cutoff, q, value);
                std::fclose(file);
                std::remove(temporary.c_str());
                return 1;
            }
            std::fprintf(file, "        %a,\n", value);
        }
        std::fprintf(file, "    },\n");
    }
    std::fprintf(file, "};\n\n} // namespace trevo::host\n");
    // Asked before fclose, after which the stream is gone. fclose flushes the last data and can
    // fail itself; it stands first in the condition so that the file is closed on every path and
    // renamed only when complete.
    const bool written = std::ferror(file) == 0;
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "trevo_band_q: cannot write %s\n", path.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
