#include "file_processing/file_processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "engine/gain_transfer_stage.h"
#include "engine/rate_conversion_stage.h"
#include "file_processing/interruption.h"
#include "file_processing/read_stage.h"
#include "file_processing/stage_pipeline.h"
#include "file_processing/write_stage.h"
#include "host/gain_meter.h"

namespace trevo::file_processing {

namespace {

constexpr std::size_t kPlotColumns = 2000; // bins of the levels picture, whatever the length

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
    RatePath                            path        = RatePath::Same;
    bool                                collectPlot = false;
};

// Says how the rates are handled, once the machine's setting is known.
void NoteRates(const Plan& plan, const ProcessObserver& observer) {
    const int fileRate = plan.input.sampleRate;
    char      text[300];
    switch (plan.path) {
    case RatePath::GainTransfer:
        std::snprintf(text, sizeof text,
                      "resampling %d Hz to %d Hz for the machine to learn its gain; the gain is "
                      "applied to the file's own %d Hz samples, whose whole band is kept",
                      fileRate, plan.machineRateHz, fileRate);
        observer.note(text);
        return;
    case RatePath::RoundTrip:
        std::snprintf(text, sizeof text,
                      "resampling %d Hz to %d Hz for the machine, and back: the side-chain "
                      "signal (Bypass Envelope) is band-limited to %d Hz",
                      fileRate, plan.machineRateHz, plan.machineRateHz / 2);
        observer.note(text);
        return;
    case RatePath::Same:
        if (fileRate != host::kMachineRateHz) {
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
    if (input.channels > 2) {
        *error = "'" + request.inputPath + "' has " + std::to_string(input.channels) +
                 " channels; the machine processes mono and stereo only";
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

    plan->collectPlot   = request.collectPlot;
    plan->machineRateHz = request.nativeRate ? input.sampleRate : host::kMachineRateHz;
    return ProcessOutcome::Done;
}

// The opening `frames` frames at the machine's rate through the machine, output discarded,
// so that the detector has settled when the file starts again from its first frame.
bool Preroll(audio::AudioReader& reader, engine::MachineStage& machine, int machineRateHz,
             std::int64_t frames, std::string* error) {
    ReadStage                   read(reader);
    engine::RateConversionStage up(reader.Layout().sampleRate, machineRateHz, read.Channels());
    std::vector<float>          chunk;
    std::vector<float>          block;
    if (!up.Valid(error)) {
        return false;
    }
    for (bool done = false; frames > 0 && !done;) {
        if (InterruptingSignal() != 0) {
            *error = "interrupted";
            return false;
        }
        if (!read.Next(chunk, &done, error) || !up.Convert(chunk, done, block, error)) {
            return false;
        }
        const std::size_t available = block.size() / static_cast<std::size_t>(read.Channels());
        const std::size_t take      = static_cast<std::size_t>(
            std::min<std::int64_t>(frames, static_cast<std::int64_t>(available)));
        machine.Run(block.data(), take);
        frames -= static_cast<std::int64_t>(take);
    }
    return reader.Rewind(error);
}

// One chunk of the file on its way through the stages.
struct StageChunk {
    std::vector<float>  file;           // as read: the file's rate, full scale 1.0
    std::vector<float>  converted;      // at the machine's rate, when the rates differ
    std::vector<float>  channels[2];    // the same channel by channel, before interleaving
    std::vector<float>  machineOutput;  // the machine's output at its scale
    std::vector<float>  output;         // the same at full scale 1.0
    std::vector<float>  sideChain;      // the listener's, at the machine's scale
    std::vector<float>  back;           // what is written, when it is not `output`
    std::vector<double> gains;          // the machine's frame gains, for the gain transfer
    std::int64_t        framesRead = 0; // the file's frames read up to this chunk's end
    bool                last       = false;
};

// Chunks handed from stage to stage together: fewer hand-overs between threads, while every
// stage still works chunk by chunk as the read gives them. Two: more cost memory (blocks of
// four took a 48 kHz file over 20 MB) for no time measured.
constexpr std::size_t kChunksPerBlock = 2;

struct StageBlock {
    StageChunk  chunks[kChunksPerBlock];
    std::size_t count = 0;
    // Whether the block ends the file: its last chunk does.
    bool Last() const { return count > 0 && chunks[count - 1].last; }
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

// Every frame of the file through the stages: read (and the input's meter), to the machine's
// rate, the machine, the listener (for the picture), metering and back to the file's rate
// (the gain, or the output itself), write; each stage on its own thread.
ProcessOutcome RunStages(const ProcessObserver& observer, Plan& plan, engine::MachineStage& machine,
                         engine::MeteringStage& metering, engine::LevelMeter& inputMeter,
                         WriteStage& write, std::string* error) {
    const std::size_t             channels = static_cast<std::size_t>(plan.input.channels);
    ReadStage                     read(*plan.reader);
    engine::ChannelRateConversion up(plan.input.sampleRate, plan.machineRateHz,
                                     plan.input.channels);
    engine::RateConversionStage   down(plan.machineRateHz,
                                     plan.path == RatePath::RoundTrip ? plan.input.sampleRate
                                                                        : plan.machineRateHz,
                                       plan.input.channels);
    std::unique_ptr<engine::GainTransferStage> transfer;
    if (plan.path == RatePath::GainTransfer) {
        transfer = std::make_unique<engine::GainTransferStage>(
            plan.input.sampleRate, plan.machineRateHz, plan.input.channels, machine.QuietGain());
    }
    if (!up.Valid(error) || !down.Valid(error)) {
        return ProcessOutcome::Failed;
    }
    // A stream's length shows only at its end: no progress for it.
    const bool known    = plan.input.frames >= 0;
    const bool converts = plan.machineRateHz != plan.input.sampleRate;
    // In "Bypass" On the output is the input; with nothing to draw, it goes from the read
    // to the write alone. The machine's scale there and back is exact but for overflow to
    // infinity, which an integer output clips as it clips the finite value: only there.
    const bool untouched = machine.Passing() && !converts && !machine.Listening() &&
                           !plan.collectPlot && audio::IntegerBits(plan.output.format) > 0;
    // The frames the machine runs: the file's own without conversion, no copies.
    const auto machineInput = [converts](const StageChunk& chunk) -> const std::vector<float>& {
        return converts ? chunk.converted : chunk.file;
    };

    // The machine's input at its scale, and the listener's copy of it.
    const auto forMachine = [&](StageChunk& chunk) {
        const std::vector<float>& input = machineInput(chunk);
        engine::MachineStage::ToMachineScale(input.data(), input.size(), chunk.machineOutput);
        if (machine.Listening()) {
            chunk.sideChain = chunk.machineOutput;
        }
    };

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
            if (!read.Next(chunk.file, &done, failure)) {
                return StageResult::Failed;
            }
            inputMeter.Add(chunk.file.data(), chunk.file.size());
            if (!converts && !untouched) {
                forMachine(chunk);
            }
            chunk.framesRead = read.FramesRead();
            chunk.last       = done;
        }
        return block.Last() ? StageResult::Last : StageResult::Next;
    });
    // The converted channels interleaved, as they are and at the machine's scale (with the
    // listener's copy).
    const auto interleave = [&](StageChunk& chunk, std::string* error) {
        if (!engine::ChannelRateConversion::Interleave(chunk.channels, plan.input.channels,
                                                       host::kFullScale, chunk.converted,
                                                       chunk.machineOutput, error)) {
            return false;
        }
        if (machine.Listening()) {
            chunk.sideChain = chunk.machineOutput;
        }
        return true;
    };
    // To the machine's rate channel by channel, each on its own thread: the conversion
    // costs more than anything else there. The machine's stage interleaves them, or the
    // last channel's stage when there is no machine to run.
    for (int channel = 0; converts && channel < plan.input.channels; ++channel) {
        stages.emplace_back([&, channel](StageBlock& block, std::string* failure) {
            return EachChunk(block, failure, [&](StageChunk& chunk, std::string* error) {
                if (!up.Convert(channel, chunk.file, chunk.last, chunk.channels[channel], error)) {
                    return false;
                }
                return channel + 1 < plan.input.channels || !machine.Passing() ||
                       interleave(chunk, error);
            });
        });
    }
    if (!machine.Passing()) {
        stages.emplace_back([&](StageBlock& block, std::string* failure) {
            return EachChunk(block, failure, [&](StageChunk& chunk, std::string* error) {
                if (converts && !interleave(chunk, error)) {
                    return false;
                }
                machine.RunMain(chunk.machineOutput, chunk.machineOutput.size() / channels);
                return true;
            });
        });
    }
    if (machine.Listening()) {
        stages.emplace_back([&](StageBlock& block, std::string* failure) {
            return EachChunk(block, failure, [&](StageChunk& chunk, std::string*) {
                machine.RunListener(chunk.sideChain, chunk.sideChain.size() / channels);
                return true;
            });
        });
    }
    if (!untouched) {
        stages.emplace_back([&](StageBlock& block, std::string* failure) {
            return EachChunk(block, failure, [&](StageChunk& chunk, std::string* error) {
                const std::vector<float>& input  = machineInput(chunk);
                const std::size_t         frames = input.size() / channels;
                metering.Add(input.data(), chunk.machineOutput.data(),
                             machine.Listening() ? chunk.sideChain.data() : nullptr, frames);
                if (transfer) {
                    chunk.gains = metering.FrameGains();
                    return true;
                }
                engine::MachineStage::ToFullScale(chunk.machineOutput, chunk.output);
                return !down.Converts() ||
                       down.Convert(chunk.output, chunk.last, chunk.back, error);
            });
        });
    }
    if (transfer) {
        // The gain brought to the file's rate and applied there, on a thread of its own.
        stages.emplace_back([&](StageBlock& block, std::string* failure) {
            return EachChunk(block, failure, [&](StageChunk& chunk, std::string*) {
                transfer->Hold(chunk.file);
                transfer->Learn(chunk.gains, chunk.last);
                transfer->Take(chunk.back);
                return true;
            });
        });
    }
    stages.emplace_back([&](StageBlock& block, std::string* failure) {
        return EachChunk(block, failure, [&](StageChunk& chunk, std::string* error) {
            if (chunk.last && !known) {
                write.SetLength(chunk.framesRead);
            }
            const std::vector<float>& result = untouched                     ? chunk.file
                                               : transfer || down.Converts() ? chunk.back
                                                                             : chunk.output;
            if (!write.Emit(result.data(), result.size() / channels, error)) {
                return false;
            }
            if (known) {
                const double fraction =
                    static_cast<double>(chunk.framesRead) / static_cast<double>(plan.input.frames);
                observer.progress(fraction);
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
    const bool ran       = Pipeline(std::move(stages)).Run(StagesOnThreads() && !shortFile, error);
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

    observer.ready();
    engine::MachineStage machine(library, plan.input.channels);
    if (!machine.Configure(request.settings, request.collectPlot, request.hostStart, error)) {
        return ProcessOutcome::Failed;
    }
    if (plan.machineRateHz != plan.input.sampleRate) {
        plan.path = machine.SendsSideChain() ? RatePath::RoundTrip : RatePath::GainTransfer;
    }
    NoteRates(plan, observer);
    result->ratePath      = plan.path == RatePath::GainTransfer ? "gain transfer"
                            : plan.path == RatePath::RoundTrip  ? "round trip"
                                                                : "file rate";
    result->compressing   = machine.Compressing();
    result->makeupDb      = machine.MakeupDb();
    result->thresholdDbfs = machine.ThresholdDbfs();
    std::size_t binFrames = 0;
    if (request.collectPlot) {
        const double machineFrames =
            static_cast<double>(plan.input.frames) * plan.machineRateHz / plan.input.sampleRate;
        binFrames = static_cast<std::size_t>(
            std::max(1.0, std::ceil(machineFrames / static_cast<double>(kPlotColumns))));
        result->binSeconds = static_cast<double>(binFrames) / plan.machineRateHz;
    }
    if (request.prerollMs > 0.0) {
        // No more than the file holds: a longer preroll would only run out of frames.
        const double wanted = std::fmin(request.prerollMs * plan.machineRateHz / 1000.0,
                                        static_cast<double>(plan.input.frames) *
                                                plan.machineRateHz / plan.input.sampleRate +
                                            1.0);
        const auto   frames = static_cast<std::int64_t>(std::llround(wanted));
        if (!Preroll(*plan.reader, machine, plan.machineRateHz, frames, error)) {
            return ProcessOutcome::Failed;
        }
    }

    audio::AudioWriter&   writer = *plan.writer;
    engine::MeteringStage metering(plan.input.channels, machine.Compressing(), machine.MakeupDb(),
                                   binFrames, plan.path == RatePath::GainTransfer);
    engine::LevelMeter    inputMeter;
    WriteStage            write(writer,
                     plan.input.frames >= 0 ? plan.input.frames
                                                       : std::numeric_limits<std::int64_t>::max(),
                                plan.input.channels, audio::IntegerBits(plan.output.format));
    outcome = RunStages(observer, plan, machine, metering, inputMeter, write, error);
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
    RunSummary& summary     = result->summary;
    summary.durationSeconds = static_cast<double>(plan.input.frames) / plan.input.sampleRate;
    summary.inputPeakDbfs   = inputMeter.PeakDbfs();
    summary.inputRmsDbfs    = inputMeter.RmsDbfs();
    summary.inputNonFinite  = inputMeter.NonFinite();
    summary.firstNonFiniteSeconds =
        static_cast<double>(inputMeter.FirstNonFinite() /
                            static_cast<std::uint64_t>(plan.input.channels)) /
        plan.input.sampleRate;
    summary.clippedSamples = result->clippedSamples;
    summary.outputPeakDbfs = write.Meter().PeakDbfs();
    summary.outputRmsDbfs  = write.Meter().RmsDbfs();
    if (machine.Compressing()) {
        summary.gainReduction =
            metering.Stats(host::GainReductionDb(metering.SmallestGain(), machine.MakeupDb()));
    }
    result->bins = metering.Bins();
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
