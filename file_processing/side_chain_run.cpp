#include "file_processing/side_chain_run.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "engine/side_chain.h"
#include "file_processing/interruption.h"
#include "file_processing/levels_picture.h"
#include "file_processing/read_stage.h"
#include "file_processing/stage_pipeline.h"
#include "file_processing/write_stage.h"
#include "host/gain_meter.h"

namespace trevo::file_processing {

namespace {

// Chunks read for one hand-over between threads: fewer hand-overs (each a wake-up of the
// next stage's thread), while the memory in flight stays small.
constexpr std::size_t kChunksPerBlock = 2;

// The chunks read together on their way from reading to writing.
struct SideChainBlock {
    std::vector<float>                     program;
    std::vector<float>                     more; // a further chunk, before it joins the program
    std::vector<float>                     key;
    std::vector<float>                     converted; // the detector's frames at the machine's rate
    std::vector<float>                     finished;
    std::vector<float>                     compressed; // the finished frames before the mix
    std::vector<float>                     heard;      // the picture's side-chain signal
    engine::SideChainEngine::DetectedChunk detected;   // each detector part's, when split
    std::int64_t framesRead = 0;     // the file's frames read up to this block's end
    bool         last       = false; // nothing more was read
};

// The detector's opening, `ms` of it (no more than the file's length, over which the detector
// hears the key or IN), through the detector machines once, output discarded, so that the
// detector has settled on its own opening when the file starts; then read again from the
// start: the key through its own reader, or IN.
bool Preroll(double ms, audio::AudioReader& reader, KeySource* key, engine::SideChainEngine& engine,
             std::string* error) {
    const audio::AudioLayout& input  = reader.Layout();
    std::int64_t              frames = PrerollFrames(ms, engine.MachineRateHz(), input);
    ReadStage                 read(reader);
    std::vector<float>        chunk;
    std::int64_t              given = 0; // key frames, at IN's rate
    for (bool done = false; frames > 0 && !done;) {
        if (InterruptingSignal() != 0) {
            *error = "interrupted";
            return false;
        }
        if (key != nullptr) {
            const std::int64_t count =
                std::min<std::int64_t>(engine::kChunkFrames, input.frames - given);
            if (!key->Next(static_cast<std::size_t>(count), chunk, error)) {
                return false;
            }
            given += count;
            done = given == input.frames;
        } else if (!read.Next(chunk, &done, error)) {
            return false;
        }
        const std::size_t count =
            chunk.size() / static_cast<std::size_t>(engine.DetectorChannels());
        if (!engine.Preroll(chunk.data(), count, done, &frames, error)) {
            return false;
        }
    }
    return key != nullptr ? key->Rewind(error) : reader.Rewind(error);
}

// A block's columns of the levels picture: IN's frames, OUT's with their gain, and the
// side-chain signal (the detector's frames at the machine's rate through the listening
// machines; while listening, the output is that signal).
bool Picture(engine::SideChainEngine& engine, LevelsPicture& picture, bool keyed,
             SideChainBlock& block, std::string* error) {
    const std::size_t channels = static_cast<std::size_t>(engine.Channels());
    picture.AddInput(block.program.data(), block.program.size() / channels);
    const std::size_t finished = block.finished.size() / channels;
    if (engine.Listens()) {
        picture.AddOutput(block.finished.data(), nullptr, finished);
        picture.AddSideChain(block.finished.data(), finished, engine.Channels());
        return true;
    }
    picture.AddOutput(block.finished.data(), block.compressed.data(), finished);
    if (engine.Converts()) {
        block.heard = block.converted;
    } else if (!block.last) {
        block.heard = keyed ? block.key : block.program;
    } else {
        block.heard.clear();
    }
    if (!engine.Listen(block.heard, error)) {
        return false;
    }
    picture.AddSideChain(block.heard.data(),
                         block.heard.size() / static_cast<std::size_t>(engine.DetectorChannels()),
                         engine.DetectorChannels());
    return true;
}

} // namespace

ProcessOutcome RunSideChain(const host::MachineLibrary& library, const ProcessRequest& request,
                            audio::AudioReader& reader, KeySource* key, audio::AudioWriter& writer,
                            const ProcessObserver&                observer,
                            std::chrono::steady_clock::time_point started, ProcessResult* result,
                            std::string* error) {
    const audio::AudioLayout& input = reader.Layout();
    engine::SideChainSetup    setup;
    setup.channels            = input.channels;
    setup.signalRateHz        = input.sampleRate;
    setup.rateMode            = request.rateMode;
    setup.settings            = request.settings;
    setup.hostStart           = request.hostStart;
    setup.options             = request.sideChain;
    setup.options.keyChannels = key != nullptr ? key->Channels() : 0;
    setup.aligned             = true;
    engine::SideChainEngine engine(library, setup);
    if (!engine.Prepare(error)) {
        return ProcessOutcome::BadUsage;
    }
    const engine::MachineStage& machine = engine.FirstMachine();
    result->machineRateHz               = engine.MachineRateHz();
    result->ratePath = engine.MachineRateHz() != input.sampleRate ? "gain transfer" : "file rate";
    result->compressing   = machine.Compressing();
    result->makeupDb      = machine.MakeupDb();
    result->thresholdDbfs = machine.ThresholdDbfs();
    if (engine.Listens()) {
        observer.note(std::string("Bypass Envelope: the output is the side-chain signal of ") +
                      (key != nullptr ? "the key" : "the file") +
                      " as the detector hears it; link, lookahead and mix are set aside "
                      "while listening");
        result->ratePath = engine.MachineRateHz() != input.sampleRate ? "round trip" : "file rate";
    }
    if (key != nullptr && key->Layout().sampleRate != input.sampleRate) {
        observer.note("resampling the key from " + std::to_string(key->Layout().sampleRate) +
                      " Hz to the file's " + std::to_string(input.sampleRate) + " Hz");
    }

    if (request.prerollMs > 0.0 && !Preroll(request.prerollMs, reader, key, engine, error)) {
        return ProcessOutcome::Failed;
    }

    std::optional<LevelsPicture> picture;
    if (request.collectPlot) {
        picture.emplace(input.channels, input.frames, kPictureColumns, input.sampleRate,
                        engine.Listens() ? input.sampleRate : engine.MachineRateHz());
        engine.KeepCompressed();
    }

    const bool        known = input.frames >= 0;
    WriteStage        write(writer, known ? input.frames : std::numeric_limits<std::int64_t>::max(),
                            input.channels, audio::IntegerBits(result->output.format));
    ReadStage         read(reader);
    const std::size_t channels = static_cast<std::size_t>(input.channels);

    // Reading (the program and the key), the engine and writing, each on a thread of its own
    // when the file is long enough, chunk after chunk in order. A file of fewer chunks than
    // twice the stages hardly fills the pipeline: starting the threads would cost more than
    // they save.
    constexpr std::size_t kPlainStages = 3;
    const bool            threads =
        request.stageThreads && StagesOnThreads() && known &&
        input.frames >= static_cast<std::int64_t>(2 * kPlainStages * engine::kChunkFrames);
    // On threads, the detector's machines each a stage of their own (one for linked channels,
    // one a channel for unlinked ones): they are most of the engine's work, and independent
    // of each other and of what the side chain does around them. At another rate the parts
    // hear the converted frames, and the rest of the engine stays on one thread (the gain
    // transfers learn and give on the same one).
    const std::size_t parts            = engine.Listens() ? 0 : engine.DetectorParts();
    const bool        split            = threads && parts > 0;
    const bool        converts         = engine.Converts();
    const std::size_t detectorChannels = static_cast<std::size_t>(engine.DetectorChannels());
    using Pipeline                     = StagePipeline<SideChainBlock>;
    std::vector<Pipeline::Stage> stages;
    stages.emplace_back([&](SideChainBlock& block, std::string* failure) {
        if (InterruptingSignal() != 0) {
            *failure = "interrupted";
            return StageResult::Failed;
        }
        if (!read.Next(block.program, &block.last, failure)) {
            return StageResult::Failed;
        }
        // The end shows as a read of nothing, a block of its own (the engine's end).
        for (std::size_t chunk = 1; !block.last && chunk < kChunksPerBlock; ++chunk) {
            bool ended = false;
            if (!read.Next(block.more, &ended, failure)) {
                return StageResult::Failed;
            }
            block.program.insert(block.program.end(), block.more.begin(), block.more.end());
            if (ended) {
                break;
            }
        }
        const std::size_t frames = block.program.size() / channels;
        if (key != nullptr && !key->Next(frames, block.key, failure)) {
            return StageResult::Failed;
        }
        block.framesRead = read.FramesRead();
        if (split && !converts) {
            engine.MeasureInput(block.program.data(), frames);
            // The parts' samples at the machine's scale while the frames are in this thread's
            // cache, so that the machines' threads run the machines alone.
            const float* detector = key != nullptr ? block.key.data() : block.program.data();
            for (std::size_t part = 0; part < parts; ++part) {
                engine.PrepareChunk(part, detector, frames, block.last, block.detected);
            }
        }
        return block.last ? StageResult::Last : StageResult::Next;
    });
    if (engine.Converts()) {
        // At another rate the detector's conversion is a stage of its own.
        stages.emplace_back([&](SideChainBlock& block, std::string* failure) {
            const float* detector = key != nullptr ? block.key.data() : block.program.data();
            const bool   converted =
                block.last ? engine.ConvertDetector(nullptr, engine.LookaheadFrames(), true,
                                                      block.converted, failure)
                             : engine.ConvertDetector(detector, block.program.size() / channels,
                                                      false, block.converted, failure);
            return !converted   ? StageResult::Failed
                   : block.last ? StageResult::Last
                                : StageResult::Next;
        });
    }
    for (std::size_t part = 0; split && part < parts; ++part) {
        stages.emplace_back([&, part](SideChainBlock& block, std::string*) {
            if (converts) {
                engine.DetectChunk(part, block.converted.data(),
                                   block.converted.size() / detectorChannels, block.last,
                                   block.detected);
            } else {
                engine.RunChunk(part, block.detected);
            }
            return block.last ? StageResult::Last : StageResult::Next;
        });
    }
    if (split && !converts) {
        stages.emplace_back([&](SideChainBlock& block, std::string*) {
            engine.CombineChunk(block.program.size() / channels, block.last, block.detected);
            return block.last ? StageResult::Last : StageResult::Next;
        });
    }
    // The engine's work on a block: its finished frames (and their compressed part).
    const auto advance = [&](SideChainBlock& block, std::string* failure) {
        block.finished.clear();
        if (split && !converts) {
            if (block.last) {
                engine.FinishDetected(block.detected, block.finished);
            } else {
                engine.FeedDetected(block.program.data(), block.program.size() / channels,
                                    block.detected, block.finished);
            }
            return block.last ? StageResult::Last : StageResult::Next;
        }
        if (converts) {
            engine::SideChainEngine::DetectedChunk* detected = split ? &block.detected : nullptr;
            if (block.last) {
                engine.FinishConverted(block.converted, block.finished, detected);
            } else {
                engine.FeedConverted(block.program.data(), block.program.size() / channels,
                                     block.converted, block.finished, detected);
            }
            return block.last ? StageResult::Last : StageResult::Next;
        }
        const bool fed =
            block.last
                ? engine.Finish(block.finished, failure)
                : engine.Feed(block.program.data(), key != nullptr ? block.key.data() : nullptr,
                              block.program.size() / channels, block.finished, failure);
        return !fed ? StageResult::Failed : block.last ? StageResult::Last : StageResult::Next;
    };
    stages.emplace_back([&](SideChainBlock& block, std::string* failure) {
        const StageResult result = advance(block, failure);
        if (picture) {
            engine.TakeCompressed(block.compressed);
        }
        return result;
    });
    stages.emplace_back([&](SideChainBlock& block, std::string* failure) {
        if (split && !converts) {
            // The gain meters here, beside the lightest stage's work.
            engine.MeterChunk(block.program.size() / channels, block.last, block.detected);
        }
        if (picture && !Picture(engine, *picture, key != nullptr, block, failure)) {
            return StageResult::Failed;
        }
        if (!write.Emit(block.finished.data(), block.finished.size() / channels, failure)) {
            return StageResult::Failed;
        }
        if (known && input.frames > 0) {
            observer.progress(static_cast<double>(block.framesRead) /
                              static_cast<double>(input.frames));
        }
        return block.last ? StageResult::Last : StageResult::Next;
    });
    const bool ran = Pipeline(std::move(stages)).Run(threads, error);
    observer.progressEnded();
    if (!ran) {
        return InterruptingSignal() != 0 ? ProcessOutcome::Interrupted : ProcessOutcome::Failed;
    }
    if (!known) {
        write.SetLength(read.FramesRead());
    }
    if (!reader.Unchanged(error) || !write.Finish(error)) {
        return ProcessOutcome::Failed;
    }
    if (key != nullptr && key->EndedEarly()) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the key ends at %.3f s, before the file: the detector hears silence "
                      "after that",
                      static_cast<double>(key->FramesGiven()) / input.sampleRate);
        observer.note(text);
    }
    result->input.frames   = read.FramesRead();
    result->clippedSamples = writer.ClippedSamples();
    result->summary        = MeasuredSummary(engine.InputLevels(), write.Meter(), engine.Metering(),
                                             machine, result->input.frames, input.channels,
                                             input.sampleRate, result->clippedSamples);
    if (picture) {
        result->bins       = picture->Bins();
        result->binSeconds = picture->ColumnSeconds();
    }
    RunSummary& summary = result->summary;
    summary.secondsTaken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return ProcessOutcome::Done;
}

} // namespace trevo::file_processing
