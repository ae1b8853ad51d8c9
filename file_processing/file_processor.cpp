#include "file_processing/file_processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

#include "audio/replacement_file.h"
#include "engine/engine.h"
#include "file_processing/interruption.h"
#include "file_processing/levels_picture.h"
#include "file_processing/read_stage.h"
#include "file_processing/side_chain_run.h"
#include "file_processing/stage_pipeline.h"
#include "file_processing/write_stage.h"
#include "host/gain_meter.h"

namespace trevo::file_processing {

namespace {

// How the file's samples meet the machine when the rates differ.
enum class RatePath {
    Same,         // the machine runs on the file's own frames
    GainTransfer, // the machine learns its gain on a converted copy; the gain comes back
    RoundTrip,    // the machine's output itself comes back (the side-chain signal)
};

// A request checked against its input: the open file and what comes out of it.
struct Plan {
    std::unique_ptr<audio::AudioReader> reader;
    audio::AudioLayout                  input;
    audio::AudioLayout                  output;
    int                                 machineRateHz = host::kMachineRateHz;
    std::unique_ptr<audio::AudioWriter> writer; // OUT, claimed before any work
    engine::RatePath                    path = engine::RatePath::Same;
};

// Says how the rates are handled, once the machine's setting is known.
void NoteRates(const Plan& plan, engine::RateMode mode, const ProcessObserver& observer) {
    const int fileRate = plan.input.sampleRate;
    char      text[300];
    switch (plan.path) {
    case engine::RatePath::GainTransfer:
        std::snprintf(text, sizeof text,
                      "resampling %d Hz to %d Hz for the machine to learn its gain; the gain is "
                      "applied to the file's own %d Hz samples, whose whole band is kept",
                      fileRate, plan.machineRateHz, fileRate);
        observer.note(text);
        return;
    case engine::RatePath::RoundTrip:
        std::snprintf(text, sizeof text,
                      "resampling %d Hz to %d Hz for the machine, and back: the side-chain "
                      "signal (Bypass Envelope) is band-limited to %d Hz",
                      fileRate, plan.machineRateHz, plan.machineRateHz / 2);
        observer.note(text);
        return;
    case engine::RatePath::Same:
        if (fileRate != host::kMachineRateHz && mode == engine::RateMode::HostRate) {
            std::snprintf(text, sizeof text,
                          "processing at %d Hz: the machine's times and frequencies are converted "
                          "to its steps at this rate, as the LV2 plug-in runs it",
                          fileRate);
            observer.note(text);
        } else if (fileRate != host::kMachineRateHz) {
            std::snprintf(text, sizeof text,
                          "processing at %d Hz: the machine's times and frequencies are meant for "
                          "44100 Hz and scale by %.4f here (10 ms act as %.2f ms)",
                          fileRate, host::kMachineRateHz / static_cast<double>(fileRate),
                          10.0 * host::kMachineRateHz / fileRate);
            observer.warning(text);
        }
        return;
    }
}

// Opens the input and settles the output's format and the machine's rate, with their notes.
ProcessOutcome MakePlan(const ProcessRequest& request, const ProcessObserver& observer, Plan* plan,
                        std::string* error) {
    const bool inputStream  = audio::ReadsAsStream(request.inputPath, request.streamInput);
    const bool outputStream = audio::WritesAsStream(request.outputPath);
    if (!inputStream && !outputStream && audio::SameFile(request.inputPath, request.outputPath)) {
        *error = "refusing to overwrite the input: '" + request.outputPath + "' is the file '" +
                 request.inputPath + "'";
        return ProcessOutcome::BadUsage;
    }
    if (inputStream && (request.prerollMs > 0.0 || request.collectPlot)) {
        *error = std::string(request.prerollMs > 0.0 ? "--preroll reads the opening twice"
                                                     : "--plot needs the length beforehand") +
                 ", which a stream cannot give: " + audio::InputName(request.inputPath) +
                 " is one; run it on a file";
        return ProcessOutcome::BadUsage;
    }
    if (inputStream) {
        bool badUsage = false;
        plan->reader =
            audio::OpenInputStream(request.inputPath, request.streamInput, &badUsage, error);
        if (!plan->reader) {
            return badUsage ? ProcessOutcome::BadUsage : ProcessOutcome::Failed;
        }
    } else if (!request.streamInput.type.empty() || !request.streamInput.format.empty() ||
               request.streamInput.rateHz != 0 || request.streamInput.channels != 0) {
        *error = "--input-type, --input-format, --input-rate and --input-channels describe a "
                 "stream or raw samples; '" +
                 request.inputPath + "' is a file with its own header";
        return ProcessOutcome::BadUsage;
    } else {
        plan->reader = audio::AudioReader::Open(request.inputPath, error);
    }
    if (!plan->reader) {
        return ProcessOutcome::Failed;
    }
    const audio::AudioLayout& input = plan->reader->Layout();
    plan->input                     = input;
    if (input.channels > engine::kMostChannels) {
        *error = "'" + request.inputPath + "' has " + std::to_string(input.channels) +
                 " channels; the machine processes 1 to " + std::to_string(engine::kMostChannels);
        return ProcessOutcome::Failed;
    }
    std::string              formatNote;
    const std::optional<int> format =
        outputStream
            ? audio::StreamOutputFormat(request.outputPath, request.outputType, input.format,
                                        request.sampleFormat, input.channels, input.sampleRate,
                                        &formatNote, error)
            : audio::ChooseOutputFormat(request.outputPath, input.format, request.sampleFormat,
                                        input.channels, input.sampleRate, &formatNote, error);
    if (!format) {
        return ProcessOutcome::BadUsage;
    }
    if (!formatNote.empty()) {
        observer.note(formatNote);
    }
    plan->output        = input;
    plan->output.format = *format;
    std::string rateNote;
    plan->output.sampleRate = audio::OutputRateHz(*format, input.sampleRate, &rateNote);
    if (!rateNote.empty()) {
        observer.note(rateNote);
    }
    audio::WriteOptions writeOptions;
    writeOptions.framesRateHz    = input.sampleRate;
    writeOptions.replaceReadOnly = request.force;
    writeOptions.keepExisting    = request.noClobber;
    if (request.keepTags) {
        writeOptions.tags = plan->reader->Tags();
        std::string unkept;
        for (const std::string& name : plan->reader->UnkeptTags()) {
            unkept += (unkept.empty() ? "" : ", ") + name;
        }
        if (!unkept.empty()) {
            observer.note("IN's " + unkept + " tag" +
                          (unkept.find(',') == std::string::npos ? "" : "s") +
                          " cannot be written by any output type; not kept");
        }
    }
    if (!outputStream && request.removeAbandoned) {
        for (const std::string& left : audio::RemoveAbandonedTemporaries(request.outputPath)) {
            observer.note(audio::AbandonedTemporaryNote(left));
        }
    }
    std::string tagNote;
    plan->writer = outputStream ? audio::CreateOutputStream(request.outputPath, plan->output,
                                                            input.sampleRate, error)
                                : audio::AudioWriter::Create(request.outputPath, plan->output,
                                                             writeOptions, &tagNote, error);
    if (!plan->writer) {
        return ProcessOutcome::Failed;
    }
    if (!tagNote.empty()) {
        observer.note(tagNote);
    }

    plan->machineRateHz = engine::MachineRateHz(request.rateMode, input.sampleRate);
    return ProcessOutcome::Done;
}

} // namespace

std::int64_t PrerollFrames(double ms, int machineRateHz, const audio::AudioLayout& input) {
    const double wanted =
        std::fmin(ms * machineRateHz / 1000.0,
                  static_cast<double>(input.frames) * machineRateHz / input.sampleRate + 1.0);
    return static_cast<std::int64_t>(std::llround(wanted));
}

namespace {

// The opening `frames` frames at the machine's rate through the machine, output discarded,
// so that the detector has settled when the file starts again from its first frame.
bool Preroll(audio::AudioReader& reader, engine::Engine& engine, std::int64_t frames,
             std::string* error) {
    ReadStage          read(reader);
    std::vector<float> chunk;
    for (bool done = false; frames > 0 && !done;) {
        if (InterruptingSignal() != 0) {
            *error = "interrupted";
            return false;
        }
        if (!read.Next(chunk, &done, error) || !engine.Preroll(chunk, done, &frames, error)) {
            return false;
        }
    }
    return reader.Rewind(error);
}

// One chunk of the file on its way through the engine.
struct StageChunk {
    engine::Chunk work;
    std::int64_t  framesRead = 0; // the file's frames read up to this chunk's end
};

// Chunks handed from stage to stage together: fewer hand-overs between threads, while every
// stage still works chunk by chunk as the read gives them. Two: more cost memory (blocks of
// four took a 48 kHz file over 20 MB) for no time measured.
constexpr std::size_t kChunksPerBlock = 2;

struct StageBlock {
    StageChunk  chunks[kChunksPerBlock];
    std::size_t count = 0;
    // Whether the block ends the file: its last chunk does.
    bool Last() const { return count > 0 && chunks[count - 1].work.last; }
};

// Runs `work` on each chunk of a block in order; Last after the file's last chunk.
template <typename Work> StageResult EachChunk(StageBlock& block, std::string* error, Work work) {
    for (std::size_t i = 0; i < block.count; ++i) {
        if (!work(block.chunks[i], error)) {
            return StageResult::Failed;
        }
    }
    return block.Last() ? StageResult::Last : StageResult::Next;
}

// Every frame of the file through the engine, a stage for reading (with the engine's input
// step), one for each further step of the engine (metering with the one after it), one for
// writing; each stage on its own thread.
ProcessOutcome RunStages(const ProcessObserver& observer, Plan& plan, engine::Engine& engine,
                         WriteStage& write, bool threads, std::string* error) {
    ReadStage  read(*plan.reader);
    const bool known = plan.input.frames >= 0; // a stream's length shows only at its end
    const std::vector<engine::Step>& steps = engine.Steps();

    using Pipeline = StagePipeline<StageBlock>;
    std::vector<Pipeline::Stage> stages;
    stages.emplace_back([&](StageBlock& block, std::string* failure) {
        block.count = 0;
        for (bool done = false; !done && block.count < kChunksPerBlock;) {
            if (InterruptingSignal() != 0) {
                *failure = "interrupted";
                return StageResult::Failed;
            }
            StageChunk& chunk = block.chunks[block.count++];
            if (!read.Next(chunk.work.input, &done, failure) ||
                !engine.Run(steps.front(), chunk.work, failure)) {
                return StageResult::Failed;
            }
            chunk.framesRead = read.FramesRead();
            chunk.work.last  = done;
        }
        return block.Last() ? StageResult::Last : StageResult::Next;
    });
    // Metering is light beside the steps around it (unless it converts the output back to
    // the file's rate): it runs on the thread of the stage after it, the gain's transfer or
    // the writing, chunk by chunk. A thread of its own cost more processor time in hand-overs
    // and in caches filled anew than the step takes.
    const bool lightMeter = engine.Path() != engine::RatePath::RoundTrip;
    std::vector<std::vector<const engine::Step*>> groups;
    bool                                          joinNext = false;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const engine::Step& step = steps[i];
        if (joinNext) {
            groups.back().push_back(&step);
        } else {
            groups.push_back({&step});
        }
        joinNext = lightMeter && step.kind == engine::StepKind::Meter;
    }
    std::vector<const engine::Step*> beforeWriting;
    if (joinNext) {
        beforeWriting = groups.back();
        groups.pop_back();
    }
    for (const auto& group : groups) {
        stages.emplace_back([&engine, group](StageBlock& block, std::string* failure) {
            return EachChunk(block, failure, [&](StageChunk& chunk, std::string* error) {
                for (const engine::Step* step : group) {
                    if (!engine.Run(*step, chunk.work, error)) {
                        return false;
                    }
                }
                return true;
            });
        });
    }
    stages.emplace_back([&](StageBlock& block, std::string* failure) {
        return EachChunk(block, failure, [&](StageChunk& chunk, std::string* error) {
            for (const engine::Step* step : beforeWriting) {
                if (!engine.Run(*step, chunk.work, error)) {
                    return false;
                }
            }
            if (chunk.work.last && !known) {
                write.SetLength(chunk.framesRead);
            }
            const std::vector<float>& result = engine.Result(chunk.work);
            if (!write.Emit(result.data(),
                            result.size() / static_cast<std::size_t>(plan.input.channels), error)) {
                return false;
            }
            if (known) {
                observer.progress(static_cast<double>(chunk.framesRead) /
                                  static_cast<double>(plan.input.frames));
            }
            return true;
        });
    });
    // A file of fewer blocks than twice the stages hardly fills the pipeline: starting the
    // threads costs more than they save (measured: a 1 s file 1 ms slower, a 3 s one 2 ms
    // faster).
    const std::size_t fillingFrames =
        2 * stages.size() * kChunksPerBlock * static_cast<std::size_t>(kChunkFrames);
    const bool shortFile = known && plan.input.frames < static_cast<std::int64_t>(fillingFrames);
    // A stage that ran out of blocks is woken for two at once (half the wake-ups); a stream's
    // blocks go on one at a time, each as soon as it is read.
    const std::size_t wakeAt = known ? 2 : 1;
    const bool        ran =
        Pipeline(std::move(stages), wakeAt).Run(threads && StagesOnThreads() && !shortFile, error);
    observer.progressEnded();
    if (!ran) {
        return InterruptingSignal() != 0 ? ProcessOutcome::Interrupted : ProcessOutcome::Failed;
    }
    if (!known) {
        plan.input.frames = read.FramesRead();
    }
    return plan.reader->Unchanged(error) && write.Finish(error) ? ProcessOutcome::Done
                                                                : ProcessOutcome::Failed;
}

ProcessOutcome Process(const host::MachineLibrary& library, const ProcessRequest& request,
                       const ProcessObserver& observer, ProcessResult* result, std::string* error) {
    const auto     started = std::chrono::steady_clock::now();
    Plan           plan;
    ProcessOutcome outcome = MakePlan(request, observer, &plan, error);
    result->input          = plan.input;
    if (outcome != ProcessOutcome::Done) {
        return outcome;
    }
    result->output        = plan.output;
    result->machineRateHz = plan.machineRateHz;

    std::unique_ptr<KeySource> key;
    const std::string          keyPath =
        request.keyFolder.empty()
                     ? request.keyPath
                     : request.keyFolder + "/" +
                  std::filesystem::path(request.inputPath).filename().string();
    if (!keyPath.empty() && request.prerollMs > 0.0 &&
        audio::ReadsAsStream(keyPath, audio::StreamInput{})) {
        *error = "--preroll reads the key's opening twice, which a stream cannot give: '" +
                 keyPath + "' is one; give the key as a file";
        return ProcessOutcome::BadUsage;
    }
    if (!keyPath.empty()) {
        key = KeySource::Open(keyPath, plan.input.sampleRate, error);
        if (!key) {
            return ProcessOutcome::Failed;
        }
    }
    if (request.sideChain.NeedsGainPath(plan.input.channels) || key) {
        observer.ready();
        return RunSideChain(library, request, *plan.reader, key.get(), *plan.writer, observer,
                            started, result, error);
    }
    observer.ready();
    engine::EngineSetup setup;
    setup.channels     = plan.input.channels;
    setup.signalRateHz = plan.input.sampleRate;
    setup.rateMode     = request.rateMode;
    setup.settings     = request.settings;
    setup.hostStart    = request.hostStart;
    setup.listen       = request.collectPlot;
    setup.outputClips  = audio::IntegerBits(plan.output.format) > 0;
    if (request.collectPlot) {
        const double machineFrames =
            static_cast<double>(plan.input.frames) * plan.machineRateHz / plan.input.sampleRate;
        setup.binFrames = static_cast<std::size_t>(
            std::max(1.0, std::ceil(machineFrames / static_cast<double>(kPictureColumns))));
        result->binSeconds = static_cast<double>(setup.binFrames) / plan.machineRateHz;
    }
    engine::Engine engine(library, setup);
    if (!engine.Prepare(error)) {
        return ProcessOutcome::Failed;
    }
    const engine::MachineStage& machine = engine.Machine();
    plan.path                           = engine.Path();
    NoteRates(plan, request.rateMode, observer);
    result->ratePath      = plan.path == engine::RatePath::GainTransfer ? "gain transfer"
                            : plan.path == engine::RatePath::RoundTrip  ? "round trip"
                                                                        : "file rate";
    result->compressing   = machine.Compressing();
    result->makeupDb      = machine.MakeupDb();
    result->thresholdDbfs = machine.ThresholdDbfs();
    if (request.prerollMs > 0.0) {
        const std::int64_t frames =
            PrerollFrames(request.prerollMs, plan.machineRateHz, plan.input);
        if (!Preroll(*plan.reader, engine, frames, error)) {
            return ProcessOutcome::Failed;
        }
    }

    audio::AudioWriter& writer = *plan.writer;
    WriteStage          write(writer,
                     plan.input.frames >= 0 ? plan.input.frames
                                                     : std::numeric_limits<std::int64_t>::max(),
                              plan.input.channels, audio::IntegerBits(plan.output.format));
    outcome = RunStages(observer, plan, engine, write, request.stageThreads, error);
    if (outcome != ProcessOutcome::Done) {
        return outcome;
    }
    result->input.frames = plan.input.frames;

    if (!writer.LostTagsNote().empty()) {
        observer.note(writer.LostTagsNote());
    }
    result->clippedSamples = writer.ClippedSamples();
    if (result->clippedSamples > 0) {
        observer.warning(std::to_string(result->clippedSamples) +
                         " samples lay beyond full scale "
                         "and were clipped in the " +
                         audio::SampleFormatName(plan.output.format) +
                         " output (--format float keeps them)");
    }
    if (writer.LimitedSamples() > 0) {
        observer.warning(std::to_string(writer.LimitedSamples()) +
                         " samples were not a number, infinite or beyond +24 dBFS, which the " +
                         audio::SampleFormatName(plan.output.format) +
                         " encoder cannot take: written as silence or at +24 dBFS");
    }
    const engine::MeteringStage& metering = engine.Metering();
    result->summary =
        MeasuredSummary(engine.InputLevels(), write.Meter(), metering, machine, plan.input.frames,
                        plan.input.channels, plan.input.sampleRate, result->clippedSamples);
    RunSummary& summary = result->summary;
    result->bins        = metering.Bins();
    summary.secondsTaken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return ProcessOutcome::Done;
}

} // namespace

ProcessOutcome ProcessFile(const host::MachineLibrary& library, const ProcessRequest& request,
                           const ProcessObserver& observer, ProcessResult* result,
                           std::string* error) {
    const ProcessOutcome outcome = Process(library, request, observer, result, error);
    // A signal can also end the run as a failed read or write; it is an interruption then.
    if (outcome == ProcessOutcome::Failed && InterruptingSignal() != 0) {
        return ProcessOutcome::Interrupted;
    }
    return outcome;
}

} // namespace trevo::file_processing
