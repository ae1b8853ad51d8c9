/*
 * Turns the figures of a finished run into the aligned text that the command line prints.
 * FormatSummary formats each piece into one fixed buffer and appends it to the result before the
 * buffer is used again. Levels go through Dbfs, which adds the unit to the six-character number of
 * DbfsFigure. The remarks on non-finite samples and clipping appear only when there were some.
 */
#include "cli/level_summary.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace trevo::cli {

namespace {

std::string Dbfs(double dbfs) {
    return DbfsFigure(dbfs) + " dBFS";
}

} // namespace

std::string DbfsFigure(double dbfs) {
    char text[32];
    // The C standard lets printf spell minus infinity as "-inf" or "-infinity"; the fixed text
    // keeps the column at six characters.
    if (std::isinf(dbfs) && dbfs < 0) {
        std::snprintf(text, sizeof text, "%6s", "-inf");
    } else {
        std::snprintf(text, sizeof text, "%6.1f", dbfs);
    }
    return text;
}

std::string FormatSummary(const file_processing::RunSummary& summary) {
    char        line[160];
    std::string text;
    std::snprintf(line, sizeof line, "duration        %.3f s\n", summary.durationSeconds);
    text += line;
    std::snprintf(line, sizeof line, "input           peak %s   RMS %s\n",
                  Dbfs(summary.inputPeakDbfs).c_str(), Dbfs(summary.inputRmsDbfs).c_str());
    text += line;
    if (summary.inputNonFinite > 0) {
        std::snprintf(line, sizeof line,
                      "                %llu samples NaN or infinite (left out of the levels), the "
                      "first at %.6f s\n",
                      static_cast<unsigned long long>(summary.inputNonFinite),
                      summary.firstNonFiniteSeconds);
        text += line;
    }
    // Ends without a newline so that the clipped count can join the same line; the newline is
    // added after that test.
    std::snprintf(line, sizeof line, "output          peak %s   RMS %s",
                  Dbfs(summary.outputPeakDbfs).c_str(), Dbfs(summary.outputRmsDbfs).c_str());
    text += line;
    if (summary.clippedSamples > 0) {
        std::snprintf(line, sizeof line, "   (as written: %lld samples clipped)",
                      static_cast<long long>(summary.clippedSamples));
        text += line;
    }
    text += "\n";
    // An empty gainReduction stands for a bypassed compressor. compressingShare is a fraction:
    // 0.25 prints as 25%.
    if (summary.gainReduction) {
        const engine::GainReductionStats& stats = *summary.gainReduction;
        std::snprintf(line, sizeof line,
                      "gain reduction  largest %.1f dB   95%% of the time under %.1f dB   mean "
                      "%.1f dB while compressing (%.0f%% of the time)\n",
                      stats.largestDb, stats.percentile95Db, stats.meanCompressingDb,
                      100.0 * stats.compressingShare);
    } else {
        std::snprintf(line, sizeof line, "gain reduction  none (the compressor is bypassed)\n");
    }
    text += line;
    // Seconds of audio per second of work: 60 s done in 1.5 s gives 40.0x. A time of zero gives
    // infinity instead of a division by zero.
    const double speed = summary.secondsTaken > 0.0 ? summary.durationSeconds / summary.secondsTaken
                                                    : std::numeric_limits<double>::infinity();
    std::snprintf(line, sizeof line, "time taken      %.3f s (%.1fx real time)\n",
                  summary.secondsTaken, speed);
    text += line;
    return text;
}

} // namespace trevo::cli
