/*
 * Applies to a program the gain found from a detector signal, which is a separate key or the
 * program itself. Prepare settles on one of three paths: a plain Engine when the output is the
 * side-chain signal itself, blocks through frames_ when machine and signal share a rate, or a
 * converter with gain transfers when they do not. Feed and Finish follow that choice, after an
 * optional Preroll. The chunk methods split the same work into detecting, combining, metering and
 * applying, handed on in a DetectedChunk. framesIn_, framesOut_ and toDrop_ carry the delay's
 * bookkeeping across calls.
 */
#include "engine/side_chain.h"

#include <algorithm>
#include <cmath>

#include "engine/host_rate_settings.h"
#include "host/machine_format.h"
#include "host/machine_parameters.h"

namespace trevo::engine {

SideChainEngine::SideChainEngine(const host::MachineLibrary& library, const SideChainSetup& setup)
    : library_(library), setup_(setup),
      machineRateHz_(engine::MachineRateHz(setup.rateMode, setup.signalRateHz)) {}

SideChainEngine::~SideChainEngine() = default;

// Checks the options first, then builds only what the chosen path uses: with a listener there is
// no metering_, and block_ is filled only when the rates agree. Later methods therefore test
// listener_ and converter_ before touching the rest.
bool SideChainEngine::Prepare(std::string* error) {
    const SideChainOptions& options  = setup_.options;
    const int               channels = setup_.channels;
    if (channels < 1 || channels > kMostChannels) {
        *error = std::to_string(channels) + " channels: the machine takes 1 to " +
                 std::to_string(kMostChannels);
        return false;
    }
    // Zero key channels mean the detector hears the program, with the program's channel count.
    detectorChannels_ = options.keyChannels > 0 ? options.keyChannels : channels;
    if (detectorChannels_ > kMostChannels) {
        *error = "the key has " + std::to_string(detectorChannels_) + " channels; at most " +
                 std::to_string(kMostChannels);
        return false;
    }
    if (!SideChainFrames::CanLink(channels, detectorChannels_, options.link, error)) {
        return false;
    }
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too; the
    // mix below is tested the same way.
    if (!(options.lookaheadMs >= 0.0 && options.lookaheadMs <= kLongestLookaheadMs)) {
        *error = "the lookahead is 0 to 20 ms";
        return false;
    }
    if (!(options.mix >= 0.0 && options.mix <= 1.0)) {
        *error = "the mix is 0 to 100 %";
        return false;
    }
    std::vector<host::ParameterSetting> settings = setup_.settings;
    if (setup_.rateMode == RateMode::HostRate && setup_.signalRateHz != host::kMachineRateHz) {
        hostRate_ = HostRateSettings::For(library_, setup_.signalRateHz, error);
        if (!hostRate_) {
            return false;
        }
        // The settings as given are kept beside the converted ones, because Set merges later
        // changes into them and converts the whole again.
        givenSettings_ = settings;
        settings       = hostRate_->AtRate(settings);
    }
    // The detector hears `lookahead_` frames ahead: the program waits that long behind it,
    // and each frame gets the smallest gain the detector gave over that time.
    lookahead_ = options.LookaheadFrames(setup_.signalRateHz);
    // The lookahead in machine frames, plus one for the frame itself. With lookahead_ 480 at 48000
    // Hz and the machine at 44100 Hz this is 441 + 1 = 442.
    const std::size_t window =
        static_cast<std::size_t>(
            std::llround(static_cast<double>(lookahead_) * machineRateHz_ / setup_.signalRateHz)) +
        1;
    // Listen configures its own machines from these, so they hear the same settings at the
    // machine's rate.
    machineSettings_ = settings;
    frames_          = std::make_unique<SideChainFrames>(library_, channels, options.keyChannels);
    if (!frames_->Prepare(settings, setup_.hostStart, true, lookahead_, window, nullptr, error)) {
        return false;
    }
    frames_->SetLink(options.link);
    frames_->SetLookahead(lookahead_, window);
    frames_->SetMix(options.mix);
    meterInput_.resize(SideChainFrames::kBlockFrames);
    meterOutput_.resize(SideChainFrames::kBlockFrames);
    MachineStage& first = frames_->FirstMachine();
    frames_->SetPeakHold(!first.FiltersSideChain());
    // A machine that sends its side-chain signal has no gain to apply to the program, so
    // everything below is left unbuilt and the listener takes over.
    if (first.SendsSideChain()) {
        return PrepareListening(error);
    }
    metering_ = std::make_unique<MeteringStage>(frames_->MeterChannels(), first.Compressing(),
                                                first.MakeupDb(), 0, false);
    // The program comes out lookahead_ frames late. An aligned run drops that many frames at the
    // start; otherwise they stay in the output as leading silence.
    toDrop_   = setup_.aligned ? lookahead_ : 0;
    // Sized for the wider of the two signals, since Finish passes this one buffer as program and
    // detector alike.
    silence_.assign(lookahead_ * static_cast<std::size_t>(std::max(detectorChannels_, channels)),
                    0.0f);
    if (machineRateHz_ == setup_.signalRateHz) {
        block_.assign(SideChainFrames::kBlockFrames * static_cast<std::size_t>(channels), 0.0f);
        return true;
    }
    // At another rate the detector's gains come to the program's rate through gain transfers,
    // which also hold the program back by the lookahead.
    converter_ = std::make_unique<RateConversionStage>(setup_.signalRateHz, machineRateHz_,
                                                       detectorChannels_);
    if (!converter_->Valid(error)) {
        return false;
    }
    const double quietGain = first.Compressing() ? first.QuietGain() : 1.0;
    // One group means one gain for all channels, so a single transfer holds them interleaved.
    // Otherwise each transfer holds one channel, and HoldProgram and Emit index the transfers by
    // channel.
    const bool   shared    = frames_->Groups() == 1;
    for (int group = 0; group < frames_->Groups(); ++group) {
        transfers_.push_back(std::make_unique<GainTransferStage>(
            setup_.signalRateHz, machineRateHz_, shared ? channels : 1, quietGain));
    }
    gains_.resize(transfers_.size());
    const std::vector<float> delay(lookahead_ * static_cast<std::size_t>(channels), 0.0f);
    // Silence held ahead of the program makes it lag the detector by the lookahead. It has to go
    // in after the transfers exist and before the first Feed.
    HoldProgram(delay.data(), lookahead_);
    // The dry signal needs the same leading silence only when the output keeps it. In an aligned
    // run Emit drops those frames from the wet signal, and the dry one starts directly with the
    // program.
    if (!setup_.aligned && options.mix != 1.0) {
        dry_ = delay;
    }
    return true;
}

// Runs the detector over frames ahead of the real start to settle its state, without output.
// `*frames` is the number of machine-rate frames still wanted: with 1000 wanted and 600 available,
// 600 are run and 400 remain for the next call.
bool SideChainEngine::Preroll(const float* detector, std::size_t detectorFrames, bool last,
                              std::int64_t* frames, std::string* error) {
    const std::size_t channels = static_cast<std::size_t>(detectorChannels_);
    preroll_.assign(detector, detector + detectorFrames * channels);
    if (listener_) {
        return listener_->Preroll(preroll_, last, frames, error);
    }
    const float* atRate    = preroll_.data();
    std::size_t  available = detectorFrames;
    if (converter_) {
        // A converter of its own: the run's starts at the signal's first frame.
        if (!prerollConverter_) {
            prerollConverter_ = std::make_unique<RateConversionStage>(
                setup_.signalRateHz, machineRateHz_, detectorChannels_);
            if (!prerollConverter_->Valid(error)) {
                return false;
            }
        }
        if (!prerollConverter_->Convert(preroll_, last, prerollConverted_, error)) {
            return false;
        }
        atRate    = prerollConverted_.data();
        available = prerollConverted_.size() / channels;
    }
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::int64_t>(*frames, static_cast<std::int64_t>(available)));
    for (std::size_t done = 0; done < take; done += SideChainFrames::kBlockFrames) {
        frames_->Preroll(atRate + done * channels,
                         std::min(SideChainFrames::kBlockFrames, take - done));
    }
    *frames -= static_cast<std::int64_t>(take);
    // The preroll ends when the wanted count is reached or the signal has run out, so a short
    // signal still gets its Restart.
    if (*frames == 0 || last) {
        frames_->Restart();
    }
    return true;
}

// Swapping hands over the samples without copying and leaves the caller's old buffer here, whose
// old contents must be cleared before the next frames are appended.
void SideChainEngine::TakeCompressed(std::vector<float>& compressed) {
    compressed.swap(kept_);
    kept_.clear();
}

// Replaces `frames` in place by what the machine's side-chain filter makes of them, at full scale
// 1.0 again. The machines are created on the first call and used again by later ones, so
// consecutive stretches belong in order.
bool SideChainEngine::Listen(std::vector<float>& frames, std::string* error) {
    const std::size_t channels = static_cast<std::size_t>(detectorChannels_);
    // A machine of the detector's channels, or one a channel beyond two (the filter acts on
    // each channel alone).
    const int listenerChannels = detectorChannels_ <= 2 ? detectorChannels_ : 1;
    if (pictureListeners_.empty()) {
        // Two channels give 2 / 2 = 1 stereo machine, six give 6 / 1 = 6 mono ones.
        for (std::size_t c = 0; c < channels / static_cast<std::size_t>(listenerChannels); ++c) {
            auto listener = std::make_unique<MachineStage>(library_, listenerChannels);
            if (!listener->Configure(machineSettings_, true, setup_.hostStart, error)) {
                return false;
            }
            pictureListeners_.push_back(std::move(listener));
        }
    }
    const std::size_t count = frames.size() / channels;
    if (pictureListeners_.size() == 1) {
        MachineStage::ToMachineScale(frames.data(), frames.size(), listened_);
        pictureListeners_.front()->RunListener(listened_, count);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            frames[i] = listened_[i] * host::kInverseFullScale;
        }
        return true;
    }
    // With a machine per channel, each channel is taken out of the interleaved frames, run, and
    // written back to its own places.
    listenedChannel_.resize(count);
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < count; ++i) {
            listenedChannel_[i] = frames[i * channels + c];
        }
        MachineStage::ToMachineScale(listenedChannel_.data(), count, listened_);
        pictureListeners_[c]->RunListener(listened_, count);
        for (std::size_t i = 0; i < count; ++i) {
            frames[i * channels + c] = listened_[i] * host::kInverseFullScale;
        }
    }
    return true;
}

// Changes settings while running. The whole list is checked before a value is applied, so a
// refused call leaves the machines as they were.
bool SideChainEngine::Set(const std::vector<host::ParameterSetting>& settings, std::string* error) {
    host::MachineSession&     machine     = frames_->FirstMachine().Main();
    const MachineDescription& description = machine.Description();
    const int                 bypass      = host::FindParameter(description, "Bypass");
    for (const host::ParameterSetting& setting : settings) {
        // Refuses a Bypass value that would switch between listening and compressing, since
        // Prepare built the objects for one of them. While compressing, the envelope label gives
        // true != false and is an error; other Bypass values pass.
        if (setting.index == bypass && (machine.Text(bypass, setting.raw) ==
                                        std::string(host::kBypassEnvelopeLabel)) != Listens()) {
            *error = Listens() ? "the stream listens to its side-chain signal (Bypass Envelope) "
                                 "from its start: reset it to leave Envelope"
                               : "Bypass Envelope is chosen at the stream's start: reset it "
                                 "and set Envelope before its first frames";
            return false;
        }
    }
    if (listener_) {
        // The listener was prepared with the unconverted settings and the rate mode, so it takes
        // new values as given too.
        listener_->Set(settings);
        return true;
    }
    if (hostRate_) {
        // The rate's steps of every control, from all the settings given so far.
        Merge(givenSettings_, settings);
        frames_->Restage(hostRate_->AtRate(givenSettings_));
    } else {
        frames_->Restage(settings);
    }
    // Peak hold and metering follow from the machine's state after the new settings, so they are
    // read back here; Prepare sets them by the same rule.
    const MachineStage& first = frames_->FirstMachine();
    frames_->SetPeakHold(!first.FiltersSideChain());
    metering_->SetCompressing(first.Compressing(), first.MakeupDb());
    return true;
}

bool SideChainEngine::PrepareListening(std::string* error) {
    // The listener runs on the detector's own channels; a mono signal goes to every program
    // channel, a stereo one to a stereo program as is and to a mono one as the pair's mean.
    if (detectorChannels_ > 2 || (detectorChannels_ == 2 && setup_.channels > 2)) {
        *error = "Bypass Envelope outputs the side-chain signal itself: the detector's signal "
                 "is mono, or stereo on a mono or stereo program (here " +
                 std::to_string(detectorChannels_) + " channels on " +
                 std::to_string(setup_.channels) + ")";
        return false;
    }
    // The listener gets the signal's rate and the settings as given, not those converted in
    // Prepare, because it is told the rate mode itself. Its settings are not fixed, as Set passes
    // changes on to it.
    EngineSetup plain;
    plain.channels      = detectorChannels_;
    plain.signalRateHz  = setup_.signalRateHz;
    plain.rateMode      = setup_.rateMode;
    plain.settings      = setup_.settings;
    plain.hostStart     = setup_.hostStart;
    plain.fixedSettings = false;
    listener_           = std::make_unique<Engine>(library_, plain);
    if (!listener_->Prepare(error)) {
        return false;
    }
    // The listened signal is not held back by the lookahead, so there is nothing to drop at the
    // start and no tail to push out.
    lookahead_ = 0;
    toDrop_    = 0;
    return true;
}

// Starts the smallest gain afresh; the histogram behind the metering stage's other figures runs
// on.
void SideChainEngine::StartMeasuring() {
    if (listener_) {
        listener_->StartMeasuring();
    } else {
        metering_->RestartSmallestGain();
    }
}

// Appends the listener's output to `finished` in the program's channel layout and counts it as
// output for PadToInput.
void SideChainEngine::Spread(const std::vector<float>& heard, std::vector<float>& finished) {
    const std::size_t channels = static_cast<std::size_t>(setup_.channels);
    const std::size_t from     = static_cast<std::size_t>(detectorChannels_);
    const std::size_t frames   = heard.size() / from;
    if (from == channels) {
        finished.insert(finished.end(), heard.begin(), heard.end());
    } else {
        const std::size_t start = finished.size();
        finished.resize(start + frames * channels);
        float* out = finished.data() + start;
        for (std::size_t i = 0; i < frames; ++i) {
            if (from == 1) {
                std::fill(out + i * channels, out + (i + 1) * channels, heard[i]);
            } else {
                // PrepareListening leaves one case here, a stereo detector on a mono program,
                // hence one output sample per frame: 0.5 and 0.25 become 0.375.
                out[i] = (heard[2 * i] + heard[2 * i + 1]) * 0.5f;
            }
        }
    }
    framesOut_ += static_cast<std::int64_t>(frames);
}

// Gives the program to the transfers, where it waits for its gains. Mid/side conversion happens
// before the channels are split, so the gains act on mid and side; Emit converts back.
void SideChainEngine::HoldProgram(const float* program, std::size_t frames) {
    const std::size_t   channels = static_cast<std::size_t>(setup_.channels);
    std::vector<float>& work     = split_;
    work.assign(program, program + frames * channels);
    if (setup_.options.link == Link::MidSide) {
        ToMidSide(work.data(), frames);
    }
    if (transfers_.size() == 1) {
        transfers_.front()->Hold(work);
        return;
    }
    std::vector<float> channel(frames);
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            channel[i] = work[i * channels + c];
        }
        transfers_[c]->Hold(channel);
    }
}

// Brings detector frames to the machine's rate; a null detector stands for `frames` of silence.
// The converter keeps state, so each stretch goes through once and in order.
bool SideChainEngine::ConvertDetector(const float* detector, std::size_t frames, bool last,
                                      std::vector<float>& converted, std::string* error) {
    const std::size_t count = frames * static_cast<std::size_t>(detectorChannels_);
    if (detector != nullptr) {
        detector_.assign(detector, detector + count);
    } else {
        detector_.assign(count, 0.0f);
    }
    return converter_->Convert(detector_, last, converted, error);
}

// Turns a chunk of converted detector signal into gains for the transfers. With `detected` the
// parts have already run and are only combined here; without it the machines run now.
void SideChainEngine::RunDetectors(const std::vector<float>& converted, bool last,
                                   DetectedChunk* detected) {
    const std::size_t detectorChannels = static_cast<std::size_t>(detectorChannels_);
    const std::size_t machineFrames    = converted.size() / detectorChannels;
    for (std::vector<double>& gains : gains_) {
        gains.clear();
    }
    for (std::size_t done = 0; done < machineFrames; done += SideChainFrames::kBlockFrames) {
        const std::size_t block = std::min(SideChainFrames::kBlockFrames, machineFrames - done);
        if (detected != nullptr) {
            BlockOutputs(*detected, done, combineOutputs_.data());
            frames_->Combine(combineOutputs_.data(), block);
        } else {
            frames_->Detect(converted.data() + done * detectorChannels, block);
        }
        metering_->Add(frames_->MeterInput(), frames_->MeterOutput(), nullptr, block);
        // The gains in frames_ cover the current block, so they are appended before the next block
        // runs. The transfers then learn the whole chunk at once.
        for (std::size_t group = 0; group < gains_.size(); ++group) {
            const double* gains = frames_->Gains(static_cast<int>(group));
            gains_[group].insert(gains_[group].end(), gains, gains + block);
        }
    }
    for (std::size_t group = 0; group < transfers_.size(); ++group) {
        transfers_[group]->Learn(gains_[group], last);
    }
}

// The path for equal rates: frames_ detects, delays and applies in one step. Blocks are limited to
// kBlockFrames because block_ holds no more.
void SideChainEngine::RunBlocks(const float* program, const float* detector, std::size_t frames,
                                std::vector<float>& finished) {
    const std::size_t channels         = static_cast<std::size_t>(setup_.channels);
    const std::size_t detectorChannels = static_cast<std::size_t>(detectorChannels_);
    for (std::size_t done = 0; done < frames; done += SideChainFrames::kBlockFrames) {
        const std::size_t block = std::min(SideChainFrames::kBlockFrames, frames - done);
        frames_->Run(program + done * channels, detector + done * detectorChannels, block,
                     block_.data());
        metering_->Add(frames_->MeterInput(), frames_->MeterOutput(), nullptr, block);
        EmitBlock(block, finished);
    }
}

void SideChainEngine::EmitBlock(std::size_t frames, std::vector<float>& finished) {
    const std::size_t channels = static_cast<std::size_t>(setup_.channels);
    // The drop may span several blocks: with toDrop_ at 480 and blocks of 256 frames, the first is
    // dropped whole and the second loses 224 and gives 32.
    const std::size_t drop     = std::min(toDrop_, frames);
    toDrop_ -= drop;
    if (keepCompressed_) {
        // The compressed signal loses the same leading frames as the output, so that kept_ and
        // `finished` stay in step.
        kept_.insert(kept_.end(), frames_->Compressed() + drop * channels,
                     frames_->Compressed() + frames * channels);
    }
    finished.insert(finished.end(), block_.begin() + static_cast<std::ptrdiff_t>(drop * channels),
                    block_.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    framesOut_ += static_cast<std::int64_t>(frames - drop);
}

void SideChainEngine::DetectChunk(std::size_t part, const float* detector, std::size_t frames,
                                  bool last, DetectedChunk& chunk) {
    PrepareChunk(part, detector, frames, last, chunk);
    RunChunk(part, chunk);
}

void SideChainEngine::PrepareChunk(std::size_t part, const float* detector, std::size_t frames,
                                   bool last, DetectedChunk& chunk) {
    // Without a converter the last chunk is the silence that brings out the lookahead's final
    // frames, whatever was passed in. With one, the silence has to be in the signal before
    // conversion, as Finish does it, so the arguments are used as they are.
    if (last && !converter_) {
        detector = silence_.data();
        frames   = lookahead_;
    }
    const std::size_t detectorChannels = static_cast<std::size_t>(detectorChannels_);
    const std::size_t count            = static_cast<std::size_t>(frames_->PartChannels(part));
    // A single part keeps its unscaled input. With several parts the buffer stays empty, and
    // BlockOutputs passes on a null pointer for it.
    const bool        metered          = frames_->Parts() == 1;
    DetectedPart&     out              = chunk[part];
    out.input.resize(metered ? frames * count : 0);
    out.scaled.resize(frames * count);
    out.work.resize(frames * count);
    out.gains.resize(frames);
    for (std::size_t done = 0; done < frames; done += SideChainFrames::kBlockFrames) {
        const std::size_t block = std::min(SideChainFrames::kBlockFrames, frames - done);
        frames_->PreparePart(part, detector + done * detectorChannels, block,
                             {metered ? out.input.data() + done * count : nullptr,
                              out.scaled.data() + done * count, out.work.data() + done * count,
                              out.gains.data() + done});
    }
}

void SideChainEngine::RunChunk(std::size_t part, DetectedChunk& chunk) {
    const std::size_t count  = static_cast<std::size_t>(frames_->PartChannels(part));
    DetectedPart&     out    = chunk[part];
    // The length comes from what PrepareChunk laid out, so the last chunk's replaced frame count
    // carries over without being passed again.
    const std::size_t frames = out.gains.size();
    for (std::size_t done = 0; done < frames; done += SideChainFrames::kBlockFrames) {
        const std::size_t block = std::min(SideChainFrames::kBlockFrames, frames - done);
        frames_->RunPart(part, block,
                         {nullptr, out.scaled.data() + done * count, out.work.data() + done * count,
                          out.gains.data() + done});
    }
}

// Points `outputs` at frame `done` of each part's buffers, without copying. Samples are offset by
// the part's channel count, gains by one per frame. The pointers hold until the chunk is resized.
void SideChainEngine::BlockOutputs(DetectedChunk& chunk, std::size_t done,
                                   SideChainFrames::PartOutput* outputs) const {
    for (std::size_t p = 0; p < frames_->Parts(); ++p) {
        DetectedPart&     part  = chunk[p];
        const std::size_t count = static_cast<std::size_t>(frames_->PartChannels(p));
        outputs[p]              = {part.input.empty() ? nullptr : part.input.data() + done * count,
                      part.scaled.data() + done * count, part.work.data() + done * count,
                      part.gains.data() + done};
    }
}

// Combines the parts' gains for the path without a converter; with one, RunDetectors does it. The
// last chunk has lookahead_ frames, the count PrepareChunk gave it.
void SideChainEngine::CombineChunk(std::size_t frames, bool last, DetectedChunk& chunk) {
    frames = last ? lookahead_ : frames;
    for (std::size_t done = 0; done < frames; done += SideChainFrames::kBlockFrames) {
        const std::size_t block = std::min(SideChainFrames::kBlockFrames, frames - done);
        BlockOutputs(chunk, done, combineOutputs_.data());
        frames_->CombineGains(combineOutputs_.data(), block);
    }
}

void SideChainEngine::MeterChunk(std::size_t frames, bool last, DetectedChunk& chunk) {
    frames = last ? lookahead_ : frames;
    for (std::size_t done = 0; done < frames; done += SideChainFrames::kBlockFrames) {
        const std::size_t block = std::min(SideChainFrames::kBlockFrames, frames - done);
        // Metering has its own output array and sample buffers, apart from those of combining and
        // applying, so the steps do not overwrite each other's.
        BlockOutputs(chunk, done, meterOutputs_.data());
        const SideChainFrames::MeterFrames meters =
            frames_->Meters(meterOutputs_.data(), block, meterInput_.data(), meterOutput_.data());
        metering_->Add(meters.input, meters.output, nullptr, block);
    }
}

// The counterpart of RunBlocks for a chunk already detected: it applies the gains and emits, but
// does not meter, which is left to MeterChunk.
void SideChainEngine::RunDetectedBlocks(const float* program, std::size_t frames,
                                        DetectedChunk& chunk, std::vector<float>& finished) {
    const std::size_t channels = static_cast<std::size_t>(setup_.channels);
    for (std::size_t done = 0; done < frames; done += SideChainFrames::kBlockFrames) {
        const std::size_t block = std::min(SideChainFrames::kBlockFrames, frames - done);
        BlockOutputs(chunk, done, applyOutputs_.data());
        frames_->ApplyDetected(program + done * channels, applyOutputs_.data(), block,
                               block_.data());
        EmitBlock(block, finished);
    }
}

// Counts the program's levels on its own, since FeedDetected leaves them out; Feed and
// FeedConverted do it themselves.
void SideChainEngine::MeasureInput(const float* program, std::size_t frames) {
    inputLevels_.Add(program, frames * static_cast<std::size_t>(setup_.channels));
}

void SideChainEngine::FeedDetected(const float* program, std::size_t frames, DetectedChunk& chunk,
                                   std::vector<float>& finished) {
    framesIn_ += static_cast<std::int64_t>(frames);
    RunDetectedBlocks(program, frames, chunk, finished);
}

// Feeds lookahead_ frames of silence as the program, which pushes out the real frames still held
// back.
void SideChainEngine::FinishDetected(DetectedChunk& chunk, std::vector<float>& rest) {
    RunDetectedBlocks(silence_.data(), lookahead_, chunk, rest);
    PadToInput(rest);
}

// Takes the frames whose gains are known from the transfers, turns them back to left and right,
// drops the leading delay and mixes in the dry signal.
void SideChainEngine::Emit(std::vector<float>& finished) {
    const std::size_t channels = static_cast<std::size_t>(setup_.channels);
    std::size_t       frames   = 0;
    if (transfers_.size() == 1) {
        transfers_.front()->Take(compressed_);
        frames = compressed_.size() / channels;
    } else {
        for (std::size_t c = 0; c < channels; ++c) {
            transfers_[c]->Take(taken_);
            if (c == 0) {
                frames = taken_.size();
                compressed_.resize(frames * channels);
            }
            frames = std::min(frames, taken_.size()); // the same count: one gain count each
            for (std::size_t i = 0; i < frames; ++i) {
                compressed_[i * channels + c] = taken_[i];
            }
        }
        compressed_.resize(frames * channels);
    }
    if (setup_.options.link == Link::MidSide) {
        FromMidSide(compressed_.data(), frames);
    }
    const std::size_t drop = std::min(toDrop_, frames);
    toDrop_ -= drop;
    const std::size_t give = frames - drop;
    const float*      wet  = compressed_.data() + drop * channels;
    if (keepCompressed_) {
        kept_.insert(kept_.end(), wet, wet + give * channels);
    }
    const double      mix   = setup_.options.mix;
    const std::size_t start = finished.size();
    if (mix == 1.0) {
        finished.insert(finished.end(), wet, wet + give * channels);
    } else {
        finished.resize(start + give * channels);
        // dry_ is read from dryStart_ and lines up with the wet signal after the drop. At a mix of
        // 0.5, wet 0.25 and dry 0.75 give 0.5; a mix of 0 copies the dry samples unchanged.
        const float* dry = dry_.data() + dryStart_;
        for (std::size_t i = 0; i < give * channels; ++i) {
            finished[start + i] =
                mix == 0.0 ? dry[i]
                           : static_cast<float>(mix * static_cast<double>(wet[i]) +
                                                (1.0 - mix) * static_cast<double>(dry[i]));
        }
        dryStart_ += give * channels;
        // Used samples are erased once they make up half the buffer, so an erase moves no more
        // samples than were used since the last: with 1000 held and 500 used, 500 move.
        if (dryStart_ >= dry_.size() / 2) {
            dry_.erase(dry_.begin(), dry_.begin() + static_cast<std::ptrdiff_t>(dryStart_));
            dryStart_ = 0;
        }
    }
    framesOut_ += static_cast<std::int64_t>(give);
}

// Takes the next frames and appends what is ready, which may be fewer frames than went in. A null
// key makes the program the detector, which is then read with detectorChannels_ samples per frame,
// so the counts have to agree.
bool SideChainEngine::Feed(const float* program, const float* key, std::size_t frames,
                           std::vector<float>& finished, std::string* error) {
    const float* detector = key != nullptr ? key : program;
    if (listener_) {
        inputLevels_.Add(program, frames * static_cast<std::size_t>(setup_.channels));
        framesIn_ += static_cast<std::int64_t>(frames);
        // Spread passes on the whole buffer, so frames left from the last call would come out
        // twice.
        heard_.clear();
        if (!listener_->Feed(detector, frames, heard_, error)) {
            return false;
        }
        Spread(heard_, finished);
        return true;
    }
    if (converter_) {
        if (!ConvertDetector(detector, frames, false, converted_, error)) {
            return false;
        }
        FeedConverted(program, frames, converted_, finished);
        return true;
    }
    inputLevels_.Add(program, frames * static_cast<std::size_t>(setup_.channels));
    framesIn_ += static_cast<std::int64_t>(frames);
    RunBlocks(program, detector, frames, finished);
    return true;
}

// Feed's path for differing rates, also for a caller that brings the converted detector signal,
// and perhaps the detected parts, itself.
void SideChainEngine::FeedConverted(const float* program, std::size_t frames,
                                    const std::vector<float>& converted,
                                    std::vector<float>& finished, DetectedChunk* detected) {
    const std::size_t channels = static_cast<std::size_t>(setup_.channels);
    inputLevels_.Add(program, frames * channels);
    framesIn_ += static_cast<std::int64_t>(frames);
    if (setup_.options.mix != 1.0) {
        dry_.insert(dry_.end(), program, program + frames * channels);
    }
    // The program and its dry copy must be in place before the gains arrive, because Emit takes
    // both for the frames those gains release.
    HoldProgram(program, frames);
    RunDetectors(converted, false, detected);
    Emit(finished);
}

// Ends the run: silence lets the held frames out, then the output is padded. Call it once, after
// the last Feed.
bool SideChainEngine::Finish(std::vector<float>& rest, std::string* error) {
    if (listener_) {
        heard_.clear();
        if (!listener_->Finish(heard_, error)) {
            return false;
        }
        Spread(heard_, rest);
        PadToInput(rest);
        return true;
    }
    if (converter_) {
        // The detector hears the silence after the end for the lookahead's last frames.
        if (!ConvertDetector(nullptr, lookahead_, true, converted_, error)) {
            return false;
        }
        FinishConverted(converted_, rest);
        return true;
    }
    RunBlocks(silence_.data(), silence_.data(), lookahead_, rest);
    PadToInput(rest);
    return true;
}

void SideChainEngine::FinishConverted(const std::vector<float>& converted, std::vector<float>& rest,
                                      DetectedChunk* detected) {
    // `last` tells the transfers that no more gains follow, so this has to come before the final
    // Emit.
    RunDetectors(converted, true, detected);
    Emit(rest);
    PadToInput(rest);
}

// Adds silence when rounding or the converter left the output short: 1000 frames in and 998 out
// add 2, or 4 samples in stereo. A longer output is not cut: unaligned at equal rates, 1000 frames
// with a lookahead of 480 give 1480.
void SideChainEngine::PadToInput(std::vector<float>& rest) {
    // Exactly the frames that went in.
    if (framesOut_ < framesIn_) {
        rest.resize(rest.size() + static_cast<std::size_t>(framesIn_ - framesOut_) *
                                      static_cast<std::size_t>(setup_.channels),
                    0.0f);
        framesOut_ = framesIn_;
    }
}

} // namespace trevo::engine
