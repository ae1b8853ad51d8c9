#include "file_processing/side_chain_run.h"

#include <cstdio>
#include <limits>

#include "engine/side_chain.h"
#include "file_processing/interruption.h"
#include "file_processing/read_stage.h"
#include "file_processing/write_stage.h"
#include "host/gain_meter.h"

namespace trevo::file_processing {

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
    if (key != nullptr && key->Layout().sampleRate != input.sampleRate) {
        observer.note("resampling the key from " + std::to_string(key->Layout().sampleRate) +
                      " Hz to the file's " + std::to_string(input.sampleRate) + " Hz");
    }

    const bool known = input.frames >= 0;
    WriteStage write(writer, known ? input.frames : std::numeric_limits<std::int64_t>::max(),
                     input.channels, audio::IntegerBits(result->output.format));
    ReadStage  read(reader);
    std::vector<float> chunk;
    std::vector<float> keyChunk;
    std::vector<float> finished;
    const std::size_t  channels = static_cast<std::size_t>(input.channels);
    for (bool done = false; !done;) {
        if (InterruptingSignal() != 0) {
            *error = "interrupted";
            observer.progressEnded();
            return ProcessOutcome::Interrupted;
        }
        if (!read.Next(chunk, &done, error)) {
            observer.progressEnded();
            return ProcessOutcome::Failed;
        }
        const std::size_t frames = chunk.size() / channels;
        if (key != nullptr && !key->Next(frames, keyChunk, error)) {
            observer.progressEnded();
            return ProcessOutcome::Failed;
        }
        finished.clear();
        const bool fed = done
                             ? engine.Finish(finished, error)
                             : engine.Feed(chunk.data(), key != nullptr ? keyChunk.data() : nullptr,
                                           frames, finished, error);
        if (!fed || !write.Emit(finished.data(), finished.size() / channels, error)) {
            observer.progressEnded();
            return ProcessOutcome::Failed;
        }
        if (known && input.frames > 0) {
            observer.progress(static_cast<double>(read.FramesRead()) /
                              static_cast<double>(input.frames));
        }
    }
    observer.progressEnded();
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
    RunSummary& summary    = result->summary;
    summary.secondsTaken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return ProcessOutcome::Done;
}

} // namespace trevo::file_processing
