/*
 * Runs one processing request over many files on several threads and formats the results as a
 * table. BatchOutputs derives an output path for each input and refuses clashes before anything is
 * written; ProcessBatch takes both lists, matched by index, and FormatBatchTable turns its items
 * into text. Workers claim indices from an atomic counter and write only to the slots they
 * claimed, while the calling thread draws the progress bar and then joins them.
 */
#include "cli/batch_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "audio/path_names.h"
#include "audio/replacement_file.h"
#include "cli/level_summary.h"
#include "cli/progress_bar.h"
#include "file_processing/interruption.h"

namespace trevo::cli {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// "take.1.wav" gives "take.1" and "wav"; a name without a dot has no extension.
void SplitExtension(const std::string& name, std::string* stem, std::string* extension) {
    // A leading dot does not start an extension: ".wav" is all stem.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        *stem      = name;
        *extension = "";
        return;
    }
    *stem      = name.substr(0, dot);
    *extension = name.substr(dot + 1);
}

} // namespace

// The result has one path per input, in the same order, which ProcessBatch relies on. With folder
// "out", suffix "-loud" and ext ".flac", "take.wav" becomes "out/take-loud.flac"; an empty ext
// keeps "wav".
std::optional<std::vector<std::string>> BatchOutputs(const std::vector<std::string>& inputs,
                                                     const BatchNaming&              naming,
                                                     std::string*                    error) {
    std::vector<std::string> outputs;
    const std::string        folder =
        naming.folder.empty() || naming.folder.back() == '/' ? naming.folder : naming.folder + "/";
    for (const std::string& input : inputs) {
        std::string stem;
        std::string extension;
        SplitExtension(audio::NameOf(input), &stem, &extension);
        if (!naming.ext.empty()) {
            extension = naming.ext[0] == '.' ? naming.ext.substr(1) : naming.ext;
        }
        outputs.push_back(folder + stem + naming.suffix +
                          (extension.empty() ? "" : "." + extension));
    }
    // Each output is held against every input, not just its own, because writing it could destroy
    // a file that another worker has yet to read. Outputs are compared only with later ones, so a
    // pair is met once: "x.wav" and "x.aiff" with ext "flac" both give "x.flac".
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = 0; j < inputs.size(); ++j) {
            if (j > i && outputs[j] == outputs[i]) {
                *error = "'" + inputs[i] + "' and '" + inputs[j] + "' would both write '" +
                         outputs[i] + "'; give them other names, or use --suffix";
                return std::nullopt;
            }
            // The text comparison catches equal spellings, the SameFile call other names for one
            // file.
            if (outputs[i] == inputs[j] || audio::SameFile(inputs[j], outputs[i])) {
                *error = "'" + inputs[i] + "' would write '" + outputs[i] +
                         "', which is the input '" + inputs[j] +
                         "'; choose another folder, --suffix or --ext";
                return std::nullopt;
            }
        }
    }
    return outputs;
}

std::vector<BatchItem>
ProcessBatch(const host::MachineLibrary& library, const std::vector<std::string>& inputs,
             const std::vector<std::string>& outputs, const file_processing::ProcessRequest& common,
             int jobs, bool progress, const file_processing::ProcessObserver& observer) {
    // Sized up front, so workers fill their slots without a lock and the results keep the order of
    // the inputs, whichever file ends first.
    std::vector<BatchItem>   items(inputs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    // Each file's fraction read, for the one bar; written by its worker, read by the bar.
    std::vector<std::atomic<double>> fractions(items.size());
    // Atomics cannot be copied, so the vector cannot be built from a start value.
    for (std::atomic<double>& fraction : fractions) {
        fraction.store(0.0);
    }
    // The workers share the files; each file runs its stages on its worker's thread, which
    // they keep busy, so that N workers use N processors. Only a batch of fewer files than
    // jobs leaves processors over for each file's stages to have threads of their own.
    const bool spareProcessors = items.size() < static_cast<std::size_t>(std::max(jobs, 1));
    // The temporary files that runs which ended before finishing left for these OUTs, removed
    // with one listing of each folder (each file's run would list its folder again).
    for (const std::string& left : audio::RemoveAbandonedTemporaries(outputs)) {
        // This runs before the first worker starts, so no temporary file of this batch exists yet.
        observer.note(audio::AbandonedTemporaryNote(left));
    }
    const auto work = [&] {
        // next++ gives each index to exactly one worker; a worker stops when it draws one past the
        // end.
        for (std::size_t i = next++; i < items.size(); i = next++) {
            BatchItem& item = items[i];
            item.input      = inputs[i];
            item.output     = outputs[i];
            // After a signal the files not yet started are still drawn, but only marked. They have
            // to count as finished, or the waiting loop below would never end.
            if (file_processing::InterruptingSignal() != 0) {
                item.outcome = file_processing::ProcessOutcome::Interrupted;
                item.error   = "interrupted";
                ++finished;
                continue;
            }
            file_processing::ProcessRequest request     = common;
            request.inputPath                           = inputs[i];
            request.outputPath                          = outputs[i];
            request.stageThreads                        = spareProcessors;
            // The sweep above has already covered all outputs.
            request.removeAbandoned                     = false;
            const std::string                      name = audio::NameOf(inputs[i]) + ": ";
            // Messages of files running side by side can mix, so each carries its file's name.
            // They come from the worker threads, so `observer` has to cope with calls at the same
            // time.
            const file_processing::ProcessObserver fileObserver{
                [&](const std::string& text) { observer.note(name + text); },
                [&](const std::string& text) { observer.warning(name + text); }, [] {}};
            item.outcome = file_processing::ProcessFile(library, request, fileObserver,
                                                        &item.result, &item.error);
            // Set whatever the outcome, so a failed file moves the bar as far as a good one.
            fractions[i] = 1.0;
            ++finished;
        }
    };
    // Eight jobs and three files give three threads. An empty batch still gets one, which finds no
    // index and ends at once; the loop below is then skipped, and with it the division by zero
    // items.
    const int threads = std::max(1, std::min<int>(jobs, static_cast<int>(items.size())));
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        // The closure refers to locals of this function, so the workers must be joined before it
        // returns.
        workers.emplace_back(work);
    }
    // One bar for the batch on a terminal, however short the files.
    ProgressBar bar(progress && isatty(STDERR_FILENO) == 1,
                    std::to_string(items.size()) + " files");
    while (finished.load() < items.size()) {
        double done = 0.0;
        for (const std::atomic<double>& fraction : fractions) {
            done += fraction.load();
        }
        bar.Update(done / static_cast<double>(items.size()));
        std::this_thread::sleep_for(kProgressInterval);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    bar.Finish();
    return items;
}

std::string FormatBatchTable(const std::vector<BatchItem>& items) {
    // Four is the length of the heading "file"; the longest input path widens the column.
    std::size_t width = 4;
    for (const BatchItem& item : items) {
        width = std::max(width, item.input.size());
    }
    std::string table;
    char        line[4096 + 64]; // a path of PATH_MAX bytes and the figures
    std::snprintf(line, sizeof line, "%-*s %9s %8s %8s %10s  %s\n", static_cast<int>(width), "file",
                  "time s", "peak in", "peak out", "reduction", "status");
    table += line;
    for (const BatchItem& item : items) {
        const file_processing::RunSummary& summary = item.result.summary;
        if (item.outcome != file_processing::ProcessOutcome::Done) {
            std::snprintf(line, sizeof line, "%-*s %9s %8s %8s %10s  ", static_cast<int>(width),
                          item.input.c_str(), "-", "-", "-", "-");
            // The error is appended as a string, outside the fixed buffer, so its length does not
            // matter.
            table += line + ("failed: " + item.error + "\n");
            continue;
        }
        // This text stays when the run reports no gain reduction.
        char reduction[32] = "bypassed";
        if (summary.gainReduction) {
            std::snprintf(reduction, sizeof reduction, "%.1f dB", summary.gainReduction->largestDb);
        }
        std::snprintf(line, sizeof line, "%-*s %9.3f %8s %8s %10s  ", static_cast<int>(width),
                      item.input.c_str(), summary.secondsTaken,
                      DbfsFigure(summary.inputPeakDbfs).c_str(),
                      DbfsFigure(summary.outputPeakDbfs).c_str(), reduction);
        table += line + ("wrote " + item.output + "\n");
    }
    return table;
}

} // namespace trevo::cli
