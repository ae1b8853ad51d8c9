/*
 * Streams an audio file through the machine in chunks and writes a result with exactly as many
 * frames as the input. ProcessFile wraps Process, which checks the request, sets up the machine,
 * may run the opening once to settle it, and then loops: read and convert to the machine's rate,
 * compress and measure, convert back, write. The settling run and the main loop share one reader
 * and one machine stage, so the reader must be rewound between them while the machine keeps its
 * state. The output is committed only after the last frame, and a failure that comes with a signal
 * is reported as an interruption.
 */
#include "cli/file_processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "cli/interruption.h"
#include "cli/progress_bar.h"
#include "cli/resampling.h"
#include "host/gain_meter.h"
#include "host/machine_session.h"

namespace trevo::cli {

namespace {

// Also how often a signal is noticed: the loops look for one once per chunk.
constexpr std::size_t kChunkFrames = 4096; // frames read and written at a time
constexpr std::size_t kPlotColumns = 2000; // bins of the levels picture, whatever the length

// The machine and, for the picture, a second one that listens: with "Bypass" at "Envelope"
// it outputs the filtered side-chain signal that the first one's detector hears.
class MachineStage {
public:
    // A session may turn out invalid; Configure checks for that and reports it, so it has to run
    // and succeed before anything else is used. Any channel count but 1 is run as stereo, so the
    // caller must let through only 1 or 2.
    MachineStage(const host::MachineLibrary& library, int channels) : channels_(channels) {
        main_ = std::make_unique<host::MachineSession>(library);
    }

    bool Configure(const host::MachineLibrary&                library,
                   const std::vector<host::ParameterSetting>& settings, bool listen,
                   std::string* error) {
        if (!main_->Valid()) {
            *error = "the machine library made no machine";
            return false;
        }
        for (const host::ParameterSetting& setting : settings) {
            main_->Set(setting.index, setting.raw);
        }
        // Called once after all the settings are in, and before the texts below are read back.
        main_->Update();
        const MachineDescription& description = main_->Description();
        const int                 bypass      = host::FindParameter(description, "Bypass");
        const int                 gain        = host::FindParameter(description, "Gain");
        // The machine's displayed text decides. If there is no "Bypass" parameter or it reads
        // anything but "Off", no gain is measured and no reduction is reported.
        compressing_ = bypass >= 0 && main_->Text(bypass, main_->Get(bypass)) == "Off";
        // Taken from the displayed text, so "8.0 dB" gives 8; without such a parameter or a number
        // it is 0. It is kept so that the make-up gain can be accounted for when the reduction is
        // worked out.
        makeupDb_    = gain >= 0 ? TextNumber(main_->Text(gain, main_->Get(gain)), 0.0) : 0.0;
        if (listen) {
            const std::optional<std::int32_t> envelope =
                host::RawForLabel(description, host::TextsOf(*main_), bypass, "Envelope");
            listener_ = std::make_unique<host::MachineSession>(library);
            if (!envelope || !listener_->Valid()) {
                *error = "the machine cannot send its side-chain signal to the output";
                return false;
            }
            for (const host::ParameterSetting& setting : settings) {
                listener_->Set(setting.index, setting.raw);
            }
            // Set after the shared settings so that it overrides any Bypass among them. Everything
            // else matches the main machine, so the listener's filter does too.
            listener_->Set(bypass, *envelope);
            listener_->Update();
        }
        return true;
    }

    host::MachineSession& Main() { return *main_; }
    bool                  Compressing() const { return compressing_; }
    double                MakeupDb() const { return makeupDb_; }

    // Runs frames with full scale 1.0 through the machine in place. With `measure`, the
    // gain and the picture's bins see them too.
    void Run(float* samples, std::size_t frames, bool measure) {
        const std::size_t count = frames * static_cast<std::size_t>(channels_);
        work_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            // The machine works at a full scale of 32768, so a sample of 0.5 goes in as 16384.
            work_[i] = samples[i] * host::kFullScale;
        }
        if (listener_) {
            // Copied before the main machine runs, because that run overwrites work_. The listener
            // also runs when nothing is measured, so the settling run brings both machines to the
            // same point.
            side_ = work_;
            RunSession(*listener_, side_.data(), frames);
        }
        RunSession(*main_, work_.data(), frames);
        // Measured at the machine's scale; scaling by 2^-15 afterwards is exact.
        if (measure) {
            Measure(samples, work_.data(), frames);
        }
        for (std::size_t i = 0; i < count; ++i) {
            samples[i] = work_[i] * host::kInverseFullScale;
        }
    }

    // Zero, the default, turns the bins off. Set it before the first measured run, since a frame's
    // bin is worked out from this size and the count of frames so far.
    void                        CollectBins(std::size_t binFrames) { binFrames_ = binFrames; }
    const std::vector<PlotBin>& Bins() const { return bins_; }
    double                      SmallestGain() const { return smallestGain_; }

private:
    void RunSession(host::MachineSession& session, float* samples, std::size_t frames) {
        if (channels_ == 1) {
            session.RunMono(samples, frames);
        } else {
            session.RunStereo(samples, frames);
        }
    }

    // `input` at full scale 1.0, `output` and the side-chain signal at the machine's 32768.
    void Measure(const float* input, const float* output, std::size_t frames) {
        const std::size_t channels = static_cast<std::size_t>(channels_);
        if (compressing_) {
            // The meter is new for each block and is told both scales, as input and output differ
            // by 32768. The smallest value is carried across blocks by fmin, which ignores a NaN
            // when the other value is a number.
            host::GainMeter meter(1.0f, host::kFullScale);
            meter.Add(input, output, frames, channels_);
            smallestGain_ = std::fmin(smallestGain_, meter.SmallestGain());
        }
        if (binFrames_ == 0) {
            return;
        }
        // Cuts the block at the bins' edges. With 1323 frames to a bin, a first block of 4096
        // fills bins 0 to 2 and puts 127 frames into bin 3; the next block starts at frame 4096,
        // still in bin 3, and adds the 1196 frames it lacks.
        for (std::size_t frame = 0; frame < frames;) {
            const std::size_t bin   = static_cast<std::size_t>(measured_ / binFrames_);
            const std::size_t inBin = binFrames_ - static_cast<std::size_t>(measured_ % binFrames_);
            const std::size_t span  = std::min(inBin, frames - frame);
            if (bin >= bins_.size()) {
                // Bins are added as frames arrive, so their number need not be known beforehand.
                // The minima and maxima start at 0, so a bin's range always includes the zero
                // line; an infinite gain means none was measured.
                bins_.resize(bin + 1,
                             PlotBin{0, 0, 0, 0, 0, std::numeric_limits<double>::infinity()});
            }
            PlotBin&          target = bins_[bin];
            const std::size_t first  = frame * channels;
            const std::size_t last   = (frame + span) * channels;
            for (std::size_t i = first; i < last; ++i) {
                const float out  = output[i] * host::kInverseFullScale;
                target.inputMin  = std::min(target.inputMin, input[i]);
                target.inputMax  = std::max(target.inputMax, input[i]);
                target.outputMin = std::min(target.outputMin, out);
                target.outputMax = std::max(target.outputMax, out);
                // Filled only when there is a listener, and then as long as the output, so the
                // same index fits both.
                if (!side_.empty()) {
                    target.sideChainPeak = std::max(target.sideChainPeak,
                                                    std::fabs(side_[i]) * host::kInverseFullScale);
                }
            }
            if (compressing_) {
                // A separate meter sees just this bin's frames. A bin split between two blocks
                // gets the smaller of its two results.
                host::GainMeter meter(1.0f, host::kFullScale);
                meter.Add(input + first, output + first, span, channels_);
                target.smallestGain = std::fmin(target.smallestGain, meter.SmallestGain());
            }
            frame += span;
            measured_ += span;
        }
    }

    int                                   channels_;
    std::unique_ptr<host::MachineSession> main_;
    std::unique_ptr<host::MachineSession> listener_;
    bool                                  compressing_ = false;
    double                                makeupDb_    = 0.0;
    std::vector<float>                    work_;
    std::vector<float>                    side_;
    double                                smallestGain_ = std::numeric_limits<double>::infinity();
    std::size_t                           binFrames_    = 0;
    // Counts only measured frames, so the settling run does not shift the picture.
    std::int64_t                          measured_     = 0;
    std::vector<PlotBin>                  bins_;
};

// Frames at the machine's rate from the file's: converted when the rates differ.
class MachineRateSource {
public:
    // Keeps a reference to the reader, which must outlive it. With equal rates no converter is
    // made and frames pass through untouched.
    MachineRateSource(AudioReader& reader, int machineRateHz) : reader_(reader) {
        const AudioLayout& layout = reader.Layout();
        if (layout.sampleRate != machineRateHz) {
            up_ = std::make_unique<Resampler>(layout.sampleRate, machineRateHz, layout.channels);
        }
    }

    // Ask this before the first Next; without a converter it is always true.
    bool Valid(std::string* error) const { return !up_ || up_->Valid(error); }

    // The next frames into `frames` (replacing its contents); false on a read error. `done`
    // turns true after the last frames were given.
    bool Next(std::vector<float>& frames, bool* done, std::string* error) {
        const std::size_t channels = static_cast<std::size_t>(Channels());
        // Without conversion the file's frames are the machine's: read straight into place.
        std::vector<float>& target = up_ ? chunk_ : frames;
        target.resize(kChunkFrames * channels);
        std::size_t got = 0;
        if (!reader_.Read(target.data(), kChunkFrames, &got, error)) {
            return false;
        }
        // Cut to what was read, so a short or empty read leaves no stale samples behind.
        target.resize(got * channels);
        // Without a converter this points at the caller's own buffer, so processing that buffer in
        // place changes the file's samples too. Anything that wants them as read must look first.
        fileChunk_ = &target;
        fileFrames_ += static_cast<std::int64_t>(got);
        *done = got == 0;
        if (!up_) {
            return true;
        }
        frames.clear();
        // When nothing more is read the converter still holds a tail, and Flush hands it over. The
        // call that sets done can therefore return frames, and the caller must process them before
        // stopping.
        return got > 0 ? up_->Process(chunk_.data(), got, frames, error)
                       : up_->Flush(frames, error);
    }

    // The file's frames of the last Next, as read; valid until the frames are processed.
    const std::vector<float>& FileChunk() const { return *fileChunk_; }
    std::int64_t              FileFrames() const { return fileFrames_; }
    int                       Channels() const { return reader_.Layout().channels; }

private:
    AudioReader&               reader_;
    std::unique_ptr<Resampler> up_;
    std::vector<float>         chunk_;
    const std::vector<float>*  fileChunk_  = &chunk_;
    std::int64_t               fileFrames_ = 0;
};

// Writes exactly the input's number of frames, whatever the converters round to.
class OutputSink {
public:
    OutputSink(AudioWriter& writer, std::int64_t frames, int channels, LevelMeter& meter)
        : writer_(writer), frames_(frames), channels_(static_cast<std::size_t>(channels)),
          meter_(meter) {}

    // Frames beyond the input's length are dropped without an error. With 100 frames wanted and 96
    // written, a block of 10 gives 4 to the writer. The meter sees only what is kept, so the
    // output's levels describe the file as written.
    bool Emit(const float* samples, std::size_t frames, std::string* error) {
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(frames), frames_ - written_));
        if (take == 0) {
            return true;
        }
        meter_.Add(samples, take * channels_);
        written_ += static_cast<std::int64_t>(take);
        return writer_.Write(samples, take, error);
    }

    // Makes up for a converter that gave too few frames. If 5000 are missing, the first pass
    // writes 4096 and Emit trims the second to 904. The silence goes through the meter as well.
    bool PadToLength(std::string* error) {
        const std::vector<float> silence(kChunkFrames * channels_, 0.0f);
        while (written_ < frames_) {
            if (!Emit(silence.data(), kChunkFrames, error)) {
                return false;
            }
        }
        return true;
    }

private:
    AudioWriter& writer_;
    std::int64_t frames_;
    std::size_t  channels_;
    LevelMeter&  meter_;
    std::int64_t written_ = 0;
};

// The opening `frames` frames at the machine's rate through the machine, output discarded,
// so that the detector has settled when the file starts again from its first frame.
bool Preroll(AudioReader& reader, MachineStage& stage, int machineRateHz, std::int64_t frames,
             std::string* error) {
    // A source of its own, so its converter's state ends here and the main loop starts with a
    // fresh one. Only the stage carries over what it has heard.
    MachineRateSource  source(reader, machineRateHz);
    std::vector<float> block;
    bool               done = false;
    if (!source.Valid(error)) {
        return false;
    }
    // A file shorter than the settling time is run once and not repeated.
    while (frames > 0 && !done) {
        if (InterruptingSignal() != 0) {
            *error = "interrupted";
            return false;
        }
        if (!source.Next(block, &done, error)) {
            return false;
        }
        const std::size_t available = block.size() / static_cast<std::size_t>(source.Channels());
        const std::size_t take      = static_cast<std::size_t>(
            std::min<std::int64_t>(frames, static_cast<std::int64_t>(available)));
        // A block may hold more frames than are still wanted; the rest is left out. Measuring is
        // off, so neither the smallest gain nor the bins see this pass.
        stage.Run(block.data(), take, false);
        frames -= static_cast<std::int64_t>(take);
    }
    // The main loop reads through the same reader and would otherwise start where this pass
    // stopped.
    return reader.Rewind(error);
}

} // namespace

// Reads the number a text begins with and ignores the unit: "-24.0 dB" gives -24 and "4:1" gives
// 4. A text that does not begin with a number, such as "Off", or no text at all gives the
// fallback.
double TextNumber(const std::optional<std::string>& text, double otherwise) {
    if (!text) {
        return otherwise;
    }
    char*        end    = nullptr;
    const double number = std::strtod(text->c_str(), &end);
    return end == text->c_str() ? otherwise : number;
}

namespace {

ProcessOutcome Process(const host::MachineLibrary& library, const ProcessRequest& request,
                       const ProcessObserver& observer, ProcessResult* result, std::string* error) {
    const auto started = std::chrono::steady_clock::now();
    // Checked before anything is opened, because the input is read all through the run while the
    // output is being written.
    if (SameFile(request.inputPath, request.outputPath)) {
        *error = "refusing to overwrite the input: '" + request.outputPath + "' is the file '" +
                 request.inputPath + "'";
        return ProcessOutcome::BadUsage;
    }
    std::unique_ptr<AudioReader> reader = AudioReader::Open(request.inputPath, error);
    if (!reader) {
        return ProcessOutcome::Failed;
    }
    const AudioLayout input = reader->Layout();
    result->input           = input;
    if (input.channels > 2) {
        *error = "'" + request.inputPath + "' has " + std::to_string(input.channels) +
                 " channels; the machine processes mono and stereo only";
        return ProcessOutcome::Failed;
    }
    std::string              formatNote;
    const std::optional<int> format =
        ChooseOutputFormat(request.outputPath, input.format, request.sampleFormat, input.channels,
                           input.sampleRate, &formatNote, error);
    if (!format) {
        // An output format that cannot be had is the request's fault, so it is bad usage, while an
        // unreadable input is a failure.
        return ProcessOutcome::BadUsage;
    }
    if (!formatNote.empty()) {
        observer.note(formatNote);
    }
    // Rate, channels and length are the input's; only the sample format may differ.
    AudioLayout output = input;
    output.format      = *format;
    result->output     = output;

    // At the native rate no conversion takes place and the machine runs at the file's rate. Its
    // times then shift: in a 48000 Hz file a 10 ms setting acts as 9.19 ms, which the warning
    // below says.
    const int machineRate = request.nativeRate ? input.sampleRate : host::kMachineRateHz;
    result->machineRateHz = machineRate;
    if (machineRate != input.sampleRate) {
        observer.note("resampling " + std::to_string(input.sampleRate) + " Hz to " +
                      std::to_string(machineRate) + " Hz for the machine, and back");
    } else if (input.sampleRate != host::kMachineRateHz) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "processing at %d Hz: the machine's times and frequencies are meant for "
                      "44100 Hz and scale by %.4f here (10 ms act as %.2f ms)",
                      input.sampleRate,
                      host::kMachineRateHz / static_cast<double>(input.sampleRate),
                      10.0 * host::kMachineRateHz / input.sampleRate);
        observer.warning(text);
    }

    observer.ready();
    MachineStage stage(library, input.channels);
    if (!stage.Configure(library, request.settings, request.collectPlot, error)) {
        return ProcessOutcome::Failed;
    }
    result->compressing = stage.Compressing();
    result->makeupDb    = stage.MakeupDb();
    // The lookup needs the parameter's name exactly as spelled here. If it is not found, the
    // threshold is reported as 0.
    const int threshold = host::FindParameter(stage.Main().Description(), "Treshold");
    result->thresholdDbfs =
        threshold >= 0 ? TextNumber(stage.Main().Text(threshold, stage.Main().Get(threshold)), 0.0)
                       : 0.0;
    const double expectedMachineFrames =
        static_cast<double>(input.frames) * machineRate / input.sampleRate;
    if (request.collectPlot) {
        // Rounded up so that the length fits into the wanted number of bins. Ten seconds at 44100
        // Hz are 441000 frames, or 220.5 to a bin; 221 gives 1996 bins. Below 2000 frames each bin
        // holds a single frame.
        const auto binFrames = static_cast<std::size_t>(
            std::max(1.0, std::ceil(expectedMachineFrames / static_cast<double>(kPlotColumns))));
        stage.CollectBins(binFrames);
        result->binSeconds = static_cast<double>(binFrames) / machineRate;
    }

    if (request.prerollMs > 0.0) {
        // Milliseconds to frames at the machine's rate: 500 ms at 44100 Hz are 22050.
        const auto frames =
            static_cast<std::int64_t>(std::llround(request.prerollMs * machineRate / 1000.0));
        if (!Preroll(*reader, stage, machineRate, frames, error)) {
            return ProcessOutcome::Failed;
        }
    }

    // Created only after the machine is configured and settled, so a failure in either does not
    // touch the output path.
    std::unique_ptr<AudioWriter> writer = AudioWriter::Create(request.outputPath, output, error);
    if (!writer) {
        return ProcessOutcome::Failed;
    }
    LevelMeter                 inputMeter;
    LevelMeter                 outputMeter;
    // The target length is the frame count the input's layout gives, at the file's own rate, so
    // the sink sits behind the conversion back.
    OutputSink                 sink(*writer, input.frames, input.channels, outputMeter);
    MachineRateSource          source(*reader, machineRate);
    std::unique_ptr<Resampler> down;
    if (machineRate != input.sampleRate) {
        down = std::make_unique<Resampler>(machineRate, input.sampleRate, input.channels);
        if (!down->Valid(error)) {
            return ProcessOutcome::Failed;
        }
    }
    if (!source.Valid(error)) {
        return ProcessOutcome::Failed;
    }
    const double duration = static_cast<double>(input.frames) / input.sampleRate;
    ProgressBar  progress(request.progress && ProgressBar::ShouldShow(duration), "processing");
    std::vector<float> block;
    std::vector<float> back;
    const std::size_t  channels = static_cast<std::size_t>(input.channels);
    for (bool done = false; !done;) {
        if (InterruptingSignal() != 0) {
            // Leaves without committing the output.
            return ProcessOutcome::Interrupted;
        }
        if (!source.Next(block, &done, error)) {
            return ProcessOutcome::Failed;
        }
        // Has to come before the stage runs: without conversion these are the very samples that it
        // overwrites, and the input's levels would become the output's.
        inputMeter.Add(source.FileChunk().data(), source.FileChunk().size());
        stage.Run(block.data(), block.size() / channels, true);
        if (down) {
            back.clear();
            // On the last pass the tail is flushed as well, after the last frames went in, and
            // both end up in the one buffer handed to the sink.
            if (!down->Process(block.data(), block.size() / channels, back, error) ||
                (done && !down->Flush(back, error))) {
                return ProcessOutcome::Failed;
            }
            if (!sink.Emit(back.data(), back.size() / channels, error)) {
                return ProcessOutcome::Failed;
            }
        } else if (!sink.Emit(block.data(), block.size() / channels, error)) {
            return ProcessOutcome::Failed;
        }
        progress.Update(static_cast<double>(source.FileFrames()) /
                        static_cast<double>(input.frames));
    }
    progress.Finish();
    // Padding comes before the commit, and a failed padding leaves the output uncommitted.
    if (!sink.PadToLength(error) || !writer->Commit(error)) {
        return ProcessOutcome::Failed;
    }

    result->clippedSamples = writer->ClippedSamples();
    if (result->clippedSamples > 0) {
        observer.warning(std::to_string(result->clippedSamples) +
                         " samples lay beyond full scale "
                         "and were clipped in the " +
                         SampleFormatName(output.format) + " output (--format float keeps them)");
    }
    RunSummary& summary     = result->summary;
    summary.durationSeconds = duration;
    summary.inputPeakDbfs   = inputMeter.PeakDbfs();
    summary.inputRmsDbfs    = inputMeter.RmsDbfs();
    summary.outputPeakDbfs  = outputMeter.PeakDbfs();
    summary.outputRmsDbfs   = outputMeter.RmsDbfs();
    // When the machine is bypassed no gain was measured, so the summary's reduction is left as it
    // was.
    if (stage.Compressing()) {
        summary.largestGainReductionDb =
            host::GainReductionDb(stage.SmallestGain(), stage.MakeupDb());
    }
    result->bins = stage.Bins();
    summary.secondsTaken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return ProcessOutcome::Done;
}

} // namespace

ProcessOutcome ProcessFile(const host::MachineLibrary& library, const ProcessRequest& request,
                           const ProcessObserver& observer, ProcessResult* result,
                           std::string* error) {
    // Only a plain failure is reinterpreted. Bad usage stays bad usage, and a run that finished
    // stays done even if a signal arrived at the very end.
    const ProcessOutcome outcome = Process(library, request, observer, result, error);
    // A signal can also end the run as a failed read or write; it is an interruption then.
    if (outcome == ProcessOutcome::Failed && InterruptingSignal() != 0) {
        return ProcessOutcome::Interrupted;
    }
    return outcome;
}

} // namespace trevo::cli
