// The machine composed as every host runs it: a signal's frames in, the compressed frames out,
// and everything between: the rate path (the machine at its own rate on a converted copy, or
// at the signal's), the machine and the listening machine, the meters, and the gain carried
// back to the signal's rate. A chunk goes through the engine's steps in order; each step keeps
// its state to itself, so a host may run each on a thread of its own, chunk after chunk, or
// all of them in one call (Process). The stream (Feed, Finish) and the direct path for a
// signal at the machine's rate (RunDirect) are built on the same steps.
//
// Where a later step joins (a detector fed from a key signal, stereo link, lookahead, a mix of
// the dry signal back in), it is one more Step here and one more buffer in Chunk.
#ifndef TREVO_ENGINE_ENGINE_H
#define TREVO_ENGINE_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/gain_transfer_stage.h"
#include "engine/host_rate_settings.h"
#include "engine/level_meter.h"
#include "engine/machine_stage.h"
#include "engine/metering_stage.h"
#include "engine/rate_conversion_stage.h"
#include "engine/rate_mode.h"
#include "engine/side_chain_frames.h"
#include "engine/side_chain_options.h"
#include "host/gain_meter.h"
#include "host/machine_format.h"
#include "host/machine_library.h"
#include "host/parameter_arguments.h"

namespace trevo::engine {

// Frames read, converted and written at a time by the hosts that cut a signal into chunks.
constexpr std::size_t kChunkFrames = 4096;

struct EngineSetup {
    int                                 channels     = 2; // 1 or 2
    int                                 signalRateHz = host::kMachineRateHz;
    RateMode                            rateMode     = RateMode::Exact;
    std::vector<host::ParameterSetting> settings; // over the machine's defaults
    // The host's start (envelope at full scale), not as after a long silence.
    bool hostStart = false;
    // Also the listening machine: the filtered side-chain signal, for the levels picture.
    bool listen = false;
    // Machine frames per column of the levels picture; 0 for no picture.
    std::size_t binFrames = 0;
    // The settings stay as they are for the whole signal: steps that would change nothing
    // ("Bypass" On) are left out. A host that changes settings while running says false.
    bool fixedSettings = true;
    // The host starts the machine itself (StartRealtime) before its first frame, with the
    // values it has staged by then; for the real-time part.
    bool deferStart = false;
    // The real-time part's key signal: 0, the detector hears the program; 1 or 2, RunSlice is
    // given a key of so many channels.
    int keyChannels = 0;
    // The output keeps only what full scale holds (an integer file clips an overflow to
    // infinity as it clips the finite value): in "Bypass" On the input may then be handed on
    // untouched, without the machine's scale there and back.
    bool outputClips = false;
};

// How the signal's samples meet the machine.
enum class RatePath {
    Same,         // the machine runs on the signal's own frames
    GainTransfer, // the machine learns its gain on a converted copy; the gain comes back
    RoundTrip,    // the machine's output itself comes back (the side-chain signal)
};

// One chunk's buffers on its way through the steps.
struct Chunk {
    std::vector<float>  input;         // as given: the signal's rate, full scale 1.0
    std::vector<float>  converted;     // at the machine's rate, when the rates differ
    std::vector<float>  channels[2];   // the same channel by channel, before interleaving
    std::vector<float>  machineOutput; // the machine's input, then its output, at its scale
    std::vector<float>  output;        // the machine's output at full scale 1.0
    std::vector<float>  sideChain;     // the listener's, at the machine's scale
    std::vector<float>  back;          // the output at the signal's rate, when not `output`
    std::vector<double> gains;         // the machine's frame gains, for the gain transfer
    bool                last = false;  // no input follows this chunk's
};

enum class StepKind {
    Input,    // the input's levels; at the machine's rate, the machine's scale
    Convert,  // one channel to the machine's rate
    Machine,  // the machine (after interleaving the converted channels)
    Listener, // the listening machine
    Meter,    // the gain reduction and the picture; the output at full scale, converted back
    Transfer, // the gain applied to the signal's own samples at their rate
};

struct Step {
    StepKind kind;
    int      channel = 0; // of Convert
};

class Engine {
public:
    Engine(const host::MachineLibrary& library, const EngineSetup& setup);

    // Makes the machines, converters and meters; false with a reason when one cannot be had.
    bool Prepare(std::string* error);

    const EngineSetup&  Setup() const { return setup_; }
    RatePath            Path() const { return path_; }
    int                 MachineRateHz() const { return machineRateHz_; }
    MachineStage&       Machine() { return machine_; }
    const MachineStage& Machine() const { return machine_; }

    // The steps a chunk goes through, the input's first.
    const std::vector<Step>& Steps() const { return steps_; }
    bool                     Run(const Step& step, Chunk& chunk, std::string* error);
    // Every step in order.
    bool Process(Chunk& chunk, std::string* error);
    // The chunk's output at the signal's rate once every step has run.
    const std::vector<float>& Result(const Chunk& chunk) const;

    // The opening frames through the machine at its rate, output discarded, so that the
    // detector has settled before the signal starts again from its first frame: `samples`
    // at the signal's rate, at most `*frames` machine frames of them, counted down.
    bool Preroll(const std::vector<float>& samples, bool last, std::int64_t* frames,
                 std::string* error);

    // Settings while running (not with fixedSettings): from the next frame the machine runs
    // on. At another rate that is the next chunk of kChunkFrames still to be converted, whose
    // frames may have been fed before (the chunks are what keeps the stream exact).
    void Set(const std::vector<host::ParameterSetting>& settings);

    // The stream: frames in, the frames finished so far out, whatever the cuts: any sequence
    // of Feed calls and Finish gives the frames of one Process over the whole signal cut
    // into chunks of kChunkFrames, bit for bit. Interleaved samples, full scale 1.0.
    bool Feed(const float* samples, std::size_t frames, std::vector<float>& finished,
              std::string* error);
    // The frames still held, so that the stream's output is as long as its input.
    bool Finish(std::vector<float>& rest, std::string* error);
    // Frames a Feed may hold back at most (0 on the Same path), and the same for any stream
    // of a rate mode at a rate, whatever its settings.
    std::size_t        Latency() const;
    static std::size_t StreamLatency(RateMode mode, int signalRateHz);

    // On the Same path, frames straight from `input` to `output` (which may be the same):
    // the machine's scale, the machine in host blocks, the scale back; doubles rounded to
    // float first and written back exactly. The smallest gain of the call is kept.
    template <typename Sample>
    void RunDirect(const Sample* input, Sample* output, std::size_t frames);

    // The real-time part, on the Same path once prepared: any number of frames in slices of
    // at most host::kHostBlockFrames, with no allocation, lock or system call.
    // A raw value for the machines' next block.
    void StageRealtime(int index, std::int32_t raw);
    // The detector and the filter as a long silence leaves them, with the staged values.
    void StartRealtime();
    // The side-chain from the next slice: how the channels share a gain (a link the channels
    // cannot have is taken as linked), the lookahead (0 .. kLongestLookaheadMs) and the
    // compressed part of the output (0 .. 1); values clamped. Linked with no key, no lookahead
    // and all of the compressed signal is the machine on the program itself.
    void SetRealtimeSideChain(Link link, double lookaheadMs, double mix);
    // Frames the output lies behind the input: the lookahead at the signal's rate.
    std::size_t RealtimeLatency() const;
    // One slice of the channels' buffers from `offset`: the input copied first (a host may
    // process in place), then through the machine, metered into `meter` (input at full scale
    // 1.0 against the machine's output at its scale) and `inputPeak` (the largest input
    // magnitude so far). `keys`: keyChannels buffers (null: a silent key).
    void RunSlice(const float* const* inputs, const float* const* keys, std::size_t offset,
                  std::size_t frames, host::GainMeter& meter, float& inputPeak);
    void RunSlice(const float* const* inputs, std::size_t offset, std::size_t frames,
                  host::GainMeter& meter, float& inputPeak) {
        RunSlice(inputs, nullptr, offset, frames, meter, inputPeak);
    }
    // The last slice's input delayed by RealtimeLatency() (so that a crossfade to it stays
    // aligned), and the output at the machine's scale (interleaved when stereo).
    const float* SliceInput(int channel) const { return dry_[channel]; }
    const float* SliceOutput() const { return slice_; }

    // The meters: the input's levels, and what the machine did to the frames it ran.
    const LevelMeter&    InputLevels() const { return inputLevels_; }
    const MeteringStage& Metering() const { return *metering_; }
    // The smallest gain out/in (full scale 1.0) since the last StartMeasuring, +inf when
    // none was measured.
    double SmallestGain() const;
    void   StartMeasuring();

private:
    bool                      Interleave(Chunk& chunk, std::string* error);
    bool                      Converts() const { return path_ != RatePath::Same; }
    const std::vector<float>& MachineInput(const Chunk& chunk) const {
        return Converts() ? chunk.converted : chunk.input;
    }
    bool Emit(Chunk& chunk, std::vector<float>& finished, std::string* error);

    const host::MachineLibrary& library_;
    EngineSetup                 setup_;
    // In the host-rate mode at another rate: the settings as given (at 44100 Hz) and their
    // conversion to the rate's steps.
    std::optional<HostRateSettings>        hostRate_;
    std::vector<host::ParameterSetting>    givenSettings_;
    int                                    machineRateHz_;
    RatePath                               path_ = RatePath::Same;
    MachineStage                           machine_;
    std::unique_ptr<ChannelRateConversion> up_;
    std::unique_ptr<RateConversionStage>   down_;
    std::unique_ptr<RateConversionStage>   prerollUp_;
    std::unique_ptr<GainTransferStage>     transfer_;
    std::unique_ptr<MeteringStage>         metering_;
    LevelMeter                             inputLevels_;
    std::vector<Step>                      steps_;
    bool                                   runsMachine_ = true;
    bool                                   untouched_   = false;

    // The stream's chunk being filled, the frames given and returned.
    Chunk              streamChunk_;
    std::vector<float> pending_;
    std::int64_t       framesIn_  = 0;
    std::int64_t       framesOut_ = 0;

    // The real-time part's slice at the machine's scale (interleaved when stereo) and its
    // input as it came.
    float slice_[2 * host::kHostBlockFrames] = {};
    float dry_[2][host::kHostBlockFrames]    = {};
    // Its side-chain: the program and the key interleaved at full scale 1.0, the result.
    std::unique_ptr<SideChainFrames> sideChain_;
    bool                             sideChainOn_ = false;
    // "F Type" and its raw value for "Passthrough": the side-chain's peak hold follows it.
    int          filterIndex_                         = -1;
    std::int32_t passthroughRaw_                      = -1;
    float        program_[2 * host::kHostBlockFrames] = {};
    float        key_[2 * host::kHostBlockFrames]     = {};
    float        result_[2 * host::kHostBlockFrames]  = {};

    // The direct path's buffers and meter.
    std::vector<float> rounded_;
    std::vector<float> work_;
    double             directSmallest_ = std::numeric_limits<double>::infinity();
};

} // namespace trevo::engine

#endif
