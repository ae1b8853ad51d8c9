// The machine as a detector of its own: it runs on the detector's signal (the program, or a
// key signal), and its gain, frame by frame, is brought to the program's rate and applied to
// the program's samples, with the makeup. On this path the channels may share one gain or
// each have their own (or mid and side theirs), the detector may hear ahead of the program,
// and the dry program may be mixed back in.
//
// A frame where the detector's signal is digitally silent has a gain all the same: the
// machine runs on a probe there, far below its floor, so the gain is the machine's as its
// envelope decays through the silence, at once, with no wait and no hold.
//
// With "Bypass" at "Envelope" the output is what the detector hears: the machine's own
// output on the detector's signal (the filtered key, or the filtered program), as the plain
// engine gives it, spread over the program's channels; link, lookahead and mix are set aside.
#ifndef TREVO_ENGINE_SIDE_CHAIN_H
#define TREVO_ENGINE_SIDE_CHAIN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/gain_transfer_stage.h"
#include "engine/host_rate_settings.h"
#include "engine/level_meter.h"
#include "engine/machine_stage.h"
#include "engine/metering_stage.h"
#include "engine/rate_conversion_stage.h"
#include "engine/rate_mode.h"
#include "engine/side_chain_frames.h"
#include "engine/side_chain_options.h"
#include "host/machine_library.h"
#include "host/parameter_arguments.h"

namespace trevo::engine {

struct SideChainSetup {
    int                                 channels     = 2; // of the program, 1 .. kMostChannels
    int                                 signalRateHz = 44100;
    RateMode                            rateMode     = RateMode::Exact;
    std::vector<host::ParameterSetting> settings; // over the machine's defaults
    bool                                hostStart = false;
    SideChainOptions                    options;
    // Files and streams: the output aligned with the input, the lookahead held back and given
    // at the end. A plug-in: the program delayed by the lookahead instead (its latency).
    bool aligned = true;
};

class SideChainEngine {
public:
    // What each detector part leaves of a chunk when the parts run apart (DetectChunk).
    struct DetectedPart {
        std::vector<float>  input; // with one part only
        std::vector<float>  scaled;
        std::vector<float>  work;
        std::vector<double> gains;
    };
    using DetectedChunk = std::array<DetectedPart, kMostChannels>;

    SideChainEngine(const host::MachineLibrary& library, const SideChainSetup& setup);
    ~SideChainEngine();

    // Makes the machines and converters; false with a reason when the setup cannot be run.
    bool Prepare(std::string* error);

    // The detector's opening (the key's frames, or the program's; interleaved, full scale
    // 1.0, at the signal's rate) through every detector machine once, output discarded, so
    // that the detector has settled on its own opening when the signal starts again from its
    // first frame: at most `*frames` machine frames of them, counted down; `last` with the
    // detector's last frames. Before the first frame is fed; once the count reaches 0 (or
    // with `last`) the side chain's own state starts afresh (the lookahead's delay line, the
    // window's minima and held peaks, the last gains), and only the machines keep what they
    // heard.
    bool Preroll(const float* detector, std::size_t detectorFrames, bool last, std::int64_t* frames,
                 std::string* error);

    // The program's next frames and as many of the key's (null when the detector hears the
    // program), interleaved, full scale 1.0, both at the signal's rate; the frames finished so
    // far are appended to `finished`.
    bool Feed(const float* program, const float* key, std::size_t frames,
              std::vector<float>& finished, std::string* error);
    // The frames still held (aligned: the output is then as long as the input).
    bool Finish(std::vector<float>& rest, std::string* error);

    // At another rate (Converts()), Feed and Finish in two halves that a host may run on
    // threads of their own, each call of one half in the order of the other's: the
    // detector's frames (the key, or the program) to the machine's rate, null and the last
    // for the silence the detector hears after the end (LookaheadFrames() of it) ...
    bool Converts() const { return converter_ != nullptr; }
    bool ConvertDetector(const float* detector, std::size_t frames, bool last,
                         std::vector<float>& converted, std::string* error);
    // ... then the same program frames with what that gave, or the end with the last of it.
    // With `detected`, the parts' detection of those frames was done before (DetectChunk on
    // the converted frames, maybe on threads of their own).
    void FeedConverted(const float* program, std::size_t frames,
                       const std::vector<float>& converted, std::vector<float>& finished,
                       DetectedChunk* detected = nullptr);
    void FinishConverted(const std::vector<float>& converted, std::vector<float>& rest,
                         DetectedChunk* detected = nullptr);

    // Not listening, Feed and Finish in steps that a host may run on threads of their own,
    // so that the machines of unlinked channels run side by side: each part's detection of a
    // chunk (DetectorParts() of them; different parts at once, each part's chunks in order;
    // the last for the silence the detector hears after the end, which at another rate is in
    // the converted frames given) ... At another rate, FeedConverted and FinishConverted then
    // take the chunk; at the signal's rate ...
    std::size_t DetectorParts() const { return frames_->Parts(); }
    int         DetectorChannels() const { return detectorChannels_; }
    int         Channels() const { return setup_.channels; }
    void        DetectChunk(std::size_t part, const float* detector, std::size_t frames, bool last,
                            DetectedChunk& chunk);
    // DetectChunk in its two steps (each part's in order, maybe on different threads): the
    // part's samples at the machine's scale, then its machine on them, which is then all the
    // part's own thread does.
    void PrepareChunk(std::size_t part, const float* detector, std::size_t frames, bool last,
                      DetectedChunk& chunk);
    void RunChunk(std::size_t part, DetectedChunk& chunk);
    // ... then their combination (the frames' gains and their windows) of the same chunk's
    // frames, or of the end, and the gain meters of them (MeterChunk, in the same order, on
    // the same stage or a later one) ...
    void CombineChunk(std::size_t frames, bool last, DetectedChunk& chunk);
    void MeterChunk(std::size_t frames, bool last, DetectedChunk& chunk);
    // ... then the program's same frames with the gains, or the end. The program's levels are
    // left to MeasureInput, which may run on the reading thread.
    void FeedDetected(const float* program, std::size_t frames, DetectedChunk& chunk,
                      std::vector<float>& finished);
    void MeasureInput(const float* program, std::size_t frames);
    void FinishDetected(DetectedChunk& chunk, std::vector<float>& rest);

    // For the levels picture: from here on each call that finishes frames also keeps their
    // compressed part before the mix (interleaved, full scale 1.0, the output's frames), taken
    // with TakeCompressed; nothing while listening.
    void KeepCompressed() { keepCompressed_ = true; }
    void TakeCompressed(std::vector<float>& compressed);
    // The picture's side-chain signal: the detector's frames at the machine's rate (full
    // scale 1.0, interleaved) through listening machines of the same settings, whose output
    // (the filtered signal the detector hears) replaces `frames` in place, in order over the
    // run. False with a reason when the listening machines cannot be had.
    bool Listen(std::vector<float>& frames, std::string* error);

    // Settings while running: every detector machine runs with them from the next frame it
    // runs (ahead of the program by the lookahead; at another rate the converter's next frame,
    // which may come from frames fed before). False with a reason, and nothing changed, for
    // "Bypass" into or out of "Envelope" after Prepare: listening is chosen from the start.
    bool Set(const std::vector<host::ParameterSetting>& settings, std::string* error);
    // The smallest gain out/in (full scale 1.0) of the detector's frames since the last
    // StartMeasuring, +inf when none was measured.
    double SmallestGain() const { return Metering().SmallestGain(); }
    void   StartMeasuring();
    // "Bypass" at "Envelope": the output is the detector's signal through the machine.
    bool Listens() const { return listener_ != nullptr; }

    std::size_t LookaheadFrames() const { return lookahead_; }
    int         MachineRateHz() const { return machineRateHz_; }
    // The first detector machine, its facts (makeup, threshold) and its meter.
    const MachineStage&  FirstMachine() const { return frames_->FirstMachine(); }
    const MeteringStage& Metering() const { return listener_ ? listener_->Metering() : *metering_; }
    const LevelMeter&    InputLevels() const { return inputLevels_; }

private:
    bool PrepareListening(std::string* error);
    // The listener's frames (the detector's channels) onto the program's channels.
    void Spread(const std::vector<float>& heard, std::vector<float>& finished);
    void RunDetectors(const std::vector<float>& converted, bool last, DetectedChunk* detected);
    // The output made as long as the input.
    void PadToInput(std::vector<float>& rest);
    void HoldProgram(const float* program, std::size_t frames);
    void Emit(std::vector<float>& finished);
    // At the machine's rate: the frames through the shared per-frame work, block by block.
    void RunBlocks(const float* program, const float* detector, std::size_t frames,
                   std::vector<float>& finished);
    void RunDetectedBlocks(const float* program, std::size_t frames, DetectedChunk& chunk,
                           std::vector<float>& finished);
    void BlockOutputs(DetectedChunk& chunk, std::size_t done,
                      SideChainFrames::PartOutput* outputs) const;
    // The last block's output, less what is still to drop, onto `finished`.
    void EmitBlock(std::size_t frames, std::vector<float>& finished);

    const host::MachineLibrary& library_;
    SideChainSetup              setup_;
    // In the host-rate mode at another rate: the settings as given (at 44100 Hz) and their
    // conversion to the rate's steps.
    std::optional<HostRateSettings>                 hostRate_;
    std::vector<host::ParameterSetting>             givenSettings_;
    int                                             machineRateHz_;
    int                                             detectorChannels_ = 0;
    std::size_t                                     lookahead_        = 0;
    std::unique_ptr<SideChainFrames>                frames_;
    std::unique_ptr<RateConversionStage>            converter_;
    std::unique_ptr<RateConversionStage>            prerollConverter_;
    std::vector<float>                              preroll_; // its frames at the signal's rate
    std::vector<float>                              prerollConverted_;
    std::vector<std::unique_ptr<GainTransferStage>> transfers_;
    std::unique_ptr<MeteringStage>                  metering_;
    std::unique_ptr<Engine>                         listener_; // Bypass Envelope
    std::vector<float>                              heard_;    // the listener's output
    LevelMeter                                      inputLevels_;

    std::vector<float> detector_;  // the detector's frames at the signal's rate (ConvertDetector's)
    std::vector<float> converted_; // the same at the machine's rate (Feed's and Finish's)
    std::vector<std::vector<double>> gains_;   // of each gain group, at the machine's rate
    std::vector<float>               block_;   // one block's output at the machine's rate
    std::vector<float>               silence_; // the lookahead's frames after the end
    // A block's place in a chunk's parts: for the combination, and for the gains and the mix
    // (two stages, maybe on two threads).
    std::array<SideChainFrames::PartOutput, kMostChannels> combineOutputs_;
    std::array<SideChainFrames::PartOutput, kMostChannels> applyOutputs_;
    std::array<SideChainFrames::PartOutput, kMostChannels> meterOutputs_;
    std::vector<float>                                     meterInput_; // a block's, MeterChunk
    std::vector<float>                                     meterOutput_;
    std::vector<float>                                     split_; // one program channel
    std::vector<float>                                     taken_; // the transfers' output
    std::vector<float>                                     compressed_;
    bool                                                   keepCompressed_ = false;
    std::vector<float>                                     kept_; // the compressed frames kept
    std::vector<host::ParameterSetting>        machineSettings_;  // at the machine's rate
    std::vector<std::unique_ptr<MachineStage>> pictureListeners_; // one, or one a channel
    std::vector<float>                         listened_;
    std::vector<float>                         listenedChannel_; // one channel of Listen's frames
    std::vector<float> dry_; // the dry program frames not yet mixed, from dryStart_
    std::size_t        dryStart_  = 0;
    std::size_t        toDrop_    = 0; // aligned: the lookahead's frames still to drop
    std::int64_t       framesIn_  = 0;
    std::int64_t       framesOut_ = 0;
};

} // namespace trevo::engine

#endif
