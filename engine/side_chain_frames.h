// The side-chain's work block by block, with no allocation once prepared: the detector
// machines on the detector's frames (the program or a key) give each frame its gain, one for
// every channel or one each (mid and side theirs); each frame gets the smallest gain the
// detector gave over the lookahead ahead of it; the program, delayed by the lookahead, gets
// that gain and the dry program is mixed back in. Files and streams at the machine's rate and
// the real-time part run this same code, so that they give the same samples.
//
// A frame where the detector's signal is digitally silent has a gain all the same: the
// machine runs on a probe there, far below its floor, so the gain is the machine's as its
// envelope decays through the silence, at once, with no wait and no hold.
#ifndef TREVO_ENGINE_SIDE_CHAIN_FRAMES_H
#define TREVO_ENGINE_SIDE_CHAIN_FRAMES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/machine_stage.h"
#include "engine/side_chain_options.h"
#include "host/machine_format.h"
#include "host/machine_library.h"
#include "host/parameter_arguments.h"

namespace trevo::engine {

// Mid (L+R)/2 and side (L-R)/2 of each stereo frame in place, and back (L = M+S, R = M-S).
void ToMidSide(float* frames, std::size_t count);
void FromMidSide(float* frames, std::size_t count);

// The smallest of the last `window` values at each value, across calls, in fixed memory:
// with the detector ahead by the window, each frame gets the smallest gain of the frames
// ahead of it that the detector has heard, so a peak meets the gain its own level calls for.
// The values go in blocks of the window's length; the smallest of a window is that of the
// current block so far and of the previous block's rest (its minima from the back, made as
// it ends): three comparisons a value, none of them a branch.
class TrailingMinimum {
public:
    explicit TrailingMinimum(std::size_t longestWindow = 1);
    // A new window starts afresh (nothing remembered).
    void SetWindow(std::size_t window);
    // The same window afresh.
    void Clear();
    // Each of `count` values replaced by the smallest of the window ending at it; NaN
    // (unknown) passes through and is not remembered.
    void Apply(double* values, std::size_t count);

private:
    std::vector<double> block_;  // the current block's values, NaN as +inf
    std::vector<double> suffix_; // the previous block's minima from each position on, and +inf
    std::size_t         window_   = 1;
    std::size_t         position_ = 0;   // in the current block
    double              prefix_   = 0.0; // the current block's minimum so far
};

class SideChainFrames {
public:
    // Frames a block has at most.
    static constexpr std::size_t kBlockFrames = host::kHostBlockFrames;

    // `keyChannels` 0: the detector hears the program.
    SideChainFrames(const host::MachineLibrary& library, int channels, int keyChannels);
    ~SideChainFrames();

    // Whether a link can be had with these channels, a reason when not.
    static bool CanLink(int channels, int detectorChannels, Link link, std::string* error);

    // Makes the detector machines for every link the channels allow, and the delay lines for
    // `longestLookahead` frames (the detector's window up to `longestWindow` frames at the
    // machine's rate). `programMachine`, when not null and the detector hears the program, is
    // the linked detector (a host's machine that also runs on the program itself). With
    // `started` false the machines wait for Start.
    bool Prepare(const std::vector<host::ParameterSetting>& settings, bool hostStart, bool started,
                 std::size_t longestLookahead, std::size_t longestWindow,
                 MachineStage* programMachine, std::string* error);
    // A raw value for every detector machine's next block (not the borrowed one).
    void Stage(int index, std::int32_t raw);
    // The detector machines as a long silence leaves them, with the staged values.
    void Start();
    // The detector's next `frames` (at most kBlockFrames) frames at the machine's rate
    // through every machine the link uses, as Detect hears them, nothing kept of the result:
    // a preroll, so that the machines have settled on an opening. Restart follows the last.
    void Preroll(const float* detector, std::size_t frames);
    // The side chain's own state as at its start: the delay line, the window's minima and
    // held peaks, the last gains. The machines keep what they have heard.
    void Restart();
    // Settings while running, on every detector machine (the borrowed one too) from its next
    // block, with what the machines say of them read again.
    void Restage(const std::vector<host::ParameterSetting>& settings);

    // From the next block. A link the channels cannot have is taken as linked.
    void SetLink(Link link);
    void SetLookahead(std::size_t frames, std::size_t window); // clamped to the longest
    void SetMix(double mix) { mix_ = mix; }                    // the compressed part, 0 .. 1
    // With a lookahead and no side-chain filter, the detector hears at each frame the largest
    // magnitude of the window up to it, so that its envelope has the window's time to rise to
    // a peak (a one-frame peak would otherwise pass before a fast attack reaches it) and the
    // peak's frame meets the gain of its own level. A filter would hear the held magnitude,
    // not the signal: with one the detector hears the signal itself.
    void        SetPeakHold(bool hold) { hold_ = hold; }
    Link        CurrentLink() const { return link_; }
    std::size_t Lookahead() const { return lookahead_; }

    int DetectorChannels() const { return detectorChannels_; }
    // Gain groups: 1 when the channels share a gain, else one per channel.
    int Groups() const { return shared_ ? 1 : channels_; }
    // The machine of the first part (its facts: makeup, threshold, whether it compresses).
    MachineStage& FirstMachine() { return *parts_->front().machine; }

    // The detector's next `frames` (at most kBlockFrames) frames at the machine's rate,
    // interleaved, full scale 1.0: each group's gains of the frames, the smallest over the
    // window, in Gains(group).
    void          Detect(const float* detector, std::size_t frames);
    const double* Gains(int group) const { return groupGains_[static_cast<std::size_t>(group)]; }

    // Run in three steps, so that each part's machine may run on a thread of its own: every
    // part's DetectPart of a block (parts touch nothing of each other's, so different parts
    // may run at once), then Combine of the block, then ApplyDetected of it; each step's
    // blocks in order, Combine and ApplyDetected each on one thread (they share nothing).
    //
    // Where one part's detection of a block goes, kBlockFrames frames of its channels each:
    // the detector samples at full scale for the meters (only read with one part, may be null
    // with more), the same at the machine's scale, the machine's output; and room for the
    // frames' gains, which Combine makes from them (so the part's thread runs little more
    // than the machine).
    struct PartOutput {
        float*  input  = nullptr;
        float*  scaled = nullptr;
        float*  work   = nullptr;
        double* gains  = nullptr;
    };
    // Parts: 1 for a machine of the detector's channels, one a channel for their own machines.
    std::size_t Parts() const { return parts_->size(); }
    int         PartChannels(std::size_t part) const { return (*parts_)[part].channels; }
    void        DetectPart(std::size_t part, const float* detector, std::size_t frames,
                           const PartOutput& out);
    // DetectPart in its two steps, for a host that runs them on different threads (each
    // part's steps of a block in order): the part's samples at the machine's scale, then its
    // machine on them.
    void PreparePart(std::size_t part, const float* detector, std::size_t frames,
                     const PartOutput& out);
    void RunPart(std::size_t part, std::size_t frames, const PartOutput& out);
    // The parts' outputs of the same block (Parts() of them, left in place until
    // ApplyDetected and the meters are read): each group's gains, in place in the parts'
    // outputs, and the meters as Detect leaves them.
    void Combine(const PartOutput* outputs, std::size_t frames);
    // Combine in its two steps, for a host that runs them on different threads (each step's
    // blocks in order; the meters of a block at any time after its parts' detection): each
    // group's gains, and what the meters take of the block (see MeterInput), into `input` and
    // `output` (kBlockFrames each) or in place.
    struct MeterFrames {
        const float* input;
        const float* output;
    };
    void        CombineGains(const PartOutput* outputs, std::size_t frames);
    MeterFrames Meters(const PartOutput* outputs, std::size_t frames, float* input,
                       float* output) const;
    // With Combine's gains of the same block (done before, maybe on another thread): Pass,
    // then the gains and the mix into `output`.
    void ApplyDetected(const float* program, const PartOutput* outputs, std::size_t frames,
                       float* output);
    // What the meters take of the last Detect (or Combine): a detector channel's input (full
    // scale 1.0, silent frames probed) and its machine's output (the machine's scale),
    // MeterChannels() channels each. With one machine its own channels (the gain meter takes the
    // louder); with a machine per channel, at each frame the louder channel's, by the same rule, so
    // that a loud right channel of an unlinked pair is metered and not only the left.
    const float* MeterInput() const;
    const float* MeterOutput() const;
    int          MeterChannels() const;

    // At the machine's rate: the program's and the detector's next `frames` (at most
    // kBlockFrames) frames, interleaved, full scale 1.0; the result into `output`: the
    // program delayed by the lookahead, with its gains and the mix.
    void Run(const float* program, const float* detector, std::size_t frames, float* output);
    // Only into the delay line (the host runs the machine on the program itself meanwhile),
    // so that a later Run finds the frames before it.
    void Pass(const float* program, std::size_t frames);
    // The last Run's (or Pass's) program frames delayed by the lookahead, and the last Run's
    // compressed frames before the mix, interleaved.
    const float* Delayed() const { return delayed_.data(); }
    const float* Compressed() const { return wet_.data(); }

private:
    struct Part {
        MachineStage* machine      = nullptr;
        int           firstChannel = 0;
        int           channels     = 1;
        // The block's detector samples (full scale 1.0, silent frames probed), the same at the
        // machine's scale, then its output.
        std::vector<float>  input;
        std::vector<float>  scaled;
        std::vector<float>  work;
        std::vector<double> gains;
        // The part's detector channels when they are not the detector's own samples (mid or
        // side, or the window's held magnitudes), and one channel's magnitudes.
        std::vector<float>  source;
        std::vector<double> magnitudes;
    };

    static bool Fits(int channels, int detectorChannels, Link link);
    static Part MadePart(MachineStage* machine, int first, int count);
    void        ChooseParts();
    PartOutput  OwnOutput(std::size_t part);
    // Every part's detection of a block, into the parts' own outputs.
    void DetectParts(const float* detector, std::size_t frames);
    // Each gain group's gains of a block, where Combine left them in the parts' outputs.
    void GroupGains(const PartOutput* outputs, double** groups) const;
    // The groups' gains of the block (each frame's, a group's smallest over the window) and
    // the mix into `output`, the program's frames from the delay line.
    void Apply(double* const* groups, std::size_t frames, float* output);

    const host::MachineLibrary&                library_;
    int                                        channels_;
    int                                        keyChannels_;
    int                                        detectorChannels_;
    std::vector<std::unique_ptr<MachineStage>> owned_;
    MachineStage*                              linked_ = nullptr; // up to two channels
    std::vector<MachineStage*>                 monos_;            // one per detector channel
    // The parts of the linked machine, and of the channels' own machines; parts_ is one.
    std::vector<Part>  linkedParts_;
    std::vector<Part>  separateParts_;
    std::vector<Part>* parts_  = &linkedParts_;
    Link               link_   = Link::Linked;
    bool               shared_ = true;
    double             mix_    = 1.0;

    std::vector<float>                         meterInput_; // the louder part's, a block
    std::vector<float>                         meterOutput_;
    const float*                               meterIn_  = nullptr; // the last Combine's
    const float*                               meterOut_ = nullptr;
    std::array<double*, kMostChannels>         groupGains_{}; // the last Combine's
    std::array<PartOutput, kMostChannels>      ownOutputs_{};
    std::array<TrailingMinimum, kMostChannels> minima_;
    std::array<TrailingMinimum, kMostChannels> peaks_; // of the negated magnitudes
    bool                                       hold_   = false;
    std::size_t                                window_ = 1;
    std::array<double, kMostChannels>          lastGain_{};
    std::size_t                                longestLookahead_ = 0;
    std::size_t                                longestWindow_    = 1;
    std::size_t                                lookahead_        = 0;
    std::vector<float>                         ring_; // the program, ringFrames_
    std::size_t                                ringFrames_ = 0;
    std::size_t                                written_    = 0; // next ring frame
    std::vector<float>                         delayed_;
    std::vector<float>                         wet_;
};

} // namespace trevo::engine

#endif
