/*
 * Turns a detector signal into per-frame gains and lays them on a delayed program, a block of at
 * most kBlockFrames frames at a time. Control runs Pass (program into a ring, older frames out),
 * Detect (scale, machine, gains, trailing minimum), then Apply (gains, mid-side and mix).
 * ChooseParts decides which machines run and whether their gains merge into one; the other steps
 * follow parts_ and shared_. Prepare makes every machine and buffer for the longest lookahead and
 * window, so it comes before everything else. Trackers, ring and last gains carry over from block
 * to block, so blocks must come in order.
 */
#include "engine/side_chain_frames.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/side_chain_loops.h"

namespace trevo::engine {

// The suffix has one entry more than the longest window because Apply reads suffix[at + 1], and at
// reaches window - 1. That last entry is infinity, meaning that nothing of the previous block is
// left in the window.
TrailingMinimum::TrailingMinimum(std::size_t longestWindow)
    : block_(std::max<std::size_t>(longestWindow, 1)),
      suffix_(std::max<std::size_t>(longestWindow, 1) + 1, std::numeric_limits<double>::infinity()),
      prefix_(std::numeric_limits<double>::infinity()) {}

// Clamps the window to 1 .. the constructed length, so it needs no new memory. Setting the same
// window again keeps the history; a different one starts afresh, since the stored minima were cut
// into blocks of the old length.
void TrailingMinimum::SetWindow(std::size_t window) {
    window = std::min(std::max<std::size_t>(window, 1), block_.size());
    if (window == window_) {
        return;
    }
    window_ = window;
    Clear();
}

// block_ can keep its old values: Apply fills it from position 0 before it makes a new suffix from
// it. With the suffix at infinity, the first frames take the minimum of only what has come since.
void TrailingMinimum::Clear() {
    position_ = 0;
    prefix_   = std::numeric_limits<double>::infinity();
    std::fill(suffix_.begin(), suffix_.end(), std::numeric_limits<double>::infinity());
}

// In place, for interleaved pairs, so both samples are read before either is written. The half is
// taken here, so that FromMidSide is a plain sum and difference: 0.8 and 0.2 give mid 0.5 and side
// 0.3, and those give 0.8 and 0.2 again, within rounding.
void ToMidSide(float* frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float left  = frames[2 * i];
        const float right = frames[2 * i + 1];
        frames[2 * i]     = (left + right) * 0.5f;
        frames[2 * i + 1] = (left - right) * 0.5f;
    }
}

void FromMidSide(float* frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float mid   = frames[2 * i];
        const float side  = frames[2 * i + 1];
        frames[2 * i]     = mid + side;
        frames[2 * i + 1] = mid - side;
    }
}

// Replaces each value by the minimum of the last window_ values, at a cost per value that does not
// grow with the window. The stream is cut into blocks of window_ values: the result is the current
// block's running minimum against the previous block's minimum from at + 1 to its end. With window
// 3, the values 5 2 4 6 1 7 give 5 2 2 2 1 1; for the 6, the prefix is 6 and the suffix of (2, 4)
// is 2.
void TrailingMinimum::Apply(double* values, std::size_t count) {
    if (window_ <= 1) {
        return;
    }
    constexpr double  kNone   = std::numeric_limits<double>::infinity();
    const std::size_t window  = window_;
    double* const     block   = block_.data();
    double* const     suffix  = suffix_.data();
    // One NaN anywhere in the call sends all of it through the slower loop. In the fast one a NaN
    // would be stored in block and spread through the suffix minima to frames that have a known
    // value.
    const bool        unknown = AnyUnknown(values, count);
    std::size_t       at      = position_;
    double            prefix  = prefix_;
    for (std::size_t i = 0; i < count;) {
        // Up to the end of the current block, then its minima from the back.
        const std::size_t run = std::min(count - i, window - at);
        if (unknown) {
            for (std::size_t k = 0; k < run; ++k) {
                const double value = values[i + k];
                const bool   known = !std::isnan(value);
                // An unknown value counts as infinity for its neighbours' minima, but stays NaN in
                // its own place, so that later steps can still tell that frame apart.
                const double kept  = known ? value : kNone;
                block[at + k]      = kept;
                prefix             = std::min(prefix, kept);
                values[i + k]      = known ? std::min(prefix, suffix[at + k + 1]) : value;
            }
        } else {
            // The same minima in three simple loops: a copy, the one chain (the block's
            // running minimum), and a vector loop against the previous block's rest.
            double* const __restrict run_values = values + i;
            // The values are overwritten with results below, and the originals are needed once the
            // block is full, to build the suffix minima.
            std::copy(run_values, run_values + run, block + at);
            for (std::size_t k = 0; k < run; ++k) {
                prefix        = std::min(prefix, run_values[k]);
                run_values[k] = prefix;
            }
            const double* const __restrict rest = suffix + at + 1;
            for (std::size_t k = 0; k < run; ++k) {
                run_values[k] = std::min(run_values[k], rest[k]);
            }
        }
        i += run;
        at += run;
        // A block may fill over several calls; only a full one gives a new suffix. Until then the
        // previous block's suffix must stay, as the remaining positions still read it.
        if (at == window) {
            // The chain in a register, not through the stores and loads of suffix.
            suffix[window] = kNone;
            double least   = kNone;
            for (std::size_t k = window; k-- > 0;) {
                least     = std::min(block[k], least);
                suffix[k] = least;
            }
            at     = 0;
            prefix = kNone;
        }
    }
    // The place in the block and its running minimum are kept, so the results do not depend on how
    // the stream is divided into calls.
    position_ = at;
    prefix_   = prefix;
}

// With no key (0 channels) the detector hears the program and so has the program's channels.
SideChainFrames::SideChainFrames(const host::MachineLibrary& library, int channels, int keyChannels)
    : library_(library), channels_(channels), keyChannels_(keyChannels),
      detectorChannels_(keyChannels > 0 ? keyChannels : channels) {}

SideChainFrames::~SideChainFrames() = default;

// The same conditions as in CanLink, without the message; the two must change together. Linked
// fits any channel counts, which is why SetLink can fall back to it.
bool SideChainFrames::Fits(int channels, int detectorChannels, Link link) {
    return !(link == Link::MidSide && (channels != 2 || detectorChannels > 2)) &&
           !(link == Link::Unlinked && detectorChannels > 1 && detectorChannels != channels);
}

// Writes the reason only when it returns false, and error must then not be null. A stereo key on a
// six-channel program is refused unlinked, as four channels would have no detector; a mono key is
// accepted.
bool SideChainFrames::CanLink(int channels, int detectorChannels, Link link, std::string* error) {
    if (link == Link::MidSide && (channels != 2 || detectorChannels > 2)) {
        *error = "mid-side needs a stereo signal (and a mono or stereo key)";
        return false;
    }
    if (link == Link::Unlinked && detectorChannels > 1 && detectorChannels != channels) {
        *error = "the key has " + std::to_string(detectorChannels) + " channels and the signal " +
                 std::to_string(channels) +
                 ": unlinked, a key is mono or has the signal's channels";
        return false;
    }
    return true;
}

// Makes the machines for every link the channel counts allow, so that SetLink later only chooses
// among them. A mono detector gets one machine; a stereo one gets a stereo machine and two monos;
// one with more channels gets monos only.
bool SideChainFrames::Prepare(const std::vector<host::ParameterSetting>& settings, bool hostStart,
                              bool started, std::size_t longestLookahead, std::size_t longestWindow,
                              MachineStage* programMachine, std::string* error) {
    const auto made = [&](int count) -> MachineStage* {
        auto       stage = std::make_unique<MachineStage>(library_, count);
        const bool done  = started ? stage->Configure(settings, false, hostStart, error)
                                   : stage->ConfigureUnstarted(settings, error);
        if (!done) {
            return nullptr;
        }
        owned_.push_back(std::move(stage));
        return owned_.back().get();
    };
    if (detectorChannels_ <= 2) {
        // Without a key the program's own machine can serve as the linked one. It is then not in
        // owned_: the caller keeps it alive, and it must run as many channels as the detector has.
        const bool borrow = programMachine != nullptr && keyChannels_ == 0;
        linked_           = borrow ? programMachine : made(detectorChannels_);
        if (linked_ == nullptr) {
            return false;
        }
    }
    for (int channel = 0; detectorChannels_ > 1 && channel < detectorChannels_; ++channel) {
        MachineStage* mono = made(1);
        if (mono == nullptr) {
            return false;
        }
        monos_.push_back(mono);
    }
    meterInput_.assign(kBlockFrames, 0.0f);
    meterOutput_.assign(kBlockFrames, 0.0f);
    longestLookahead_ = longestLookahead;
    longestWindow_    = std::max<std::size_t>(longestWindow, 1);
    minima_.fill(TrailingMinimum(longestWindow_));
    peaks_.fill(TrailingMinimum(longestWindow_));
    lastGain_.fill(1.0);
    const std::size_t channels = static_cast<std::size_t>(channels_);
    // Pass writes a block before it reads the delayed one, so the ring must hold the longest
    // lookahead and a whole block together, or the write would overtake frames still to be read.
    ringFrames_                = longestLookahead_ + kBlockFrames;
    ring_.assign(ringFrames_ * channels, 0.0f);
    delayed_.assign(kBlockFrames * channels, 0.0f);
    wet_.assign(kBlockFrames * channels, 0.0f);
    if (linked_ != nullptr) {
        linkedParts_.push_back(MadePart(linked_, 0, detectorChannels_));
    }
    for (std::size_t channel = 0; channel < monos_.size(); ++channel) {
        separateParts_.push_back(MadePart(monos_[channel], static_cast<int>(channel), 1));
    }
    // Last, because groupGains_ takes pointers into the parts' buffers, and those must be in their
    // final place.
    ChooseParts();
    return true;
}

SideChainFrames::Part SideChainFrames::MadePart(MachineStage* machine, int first, int count) {
    Part part;
    part.machine              = machine;
    part.firstChannel         = first;
    part.channels             = count;
    const std::size_t samples = kBlockFrames * static_cast<std::size_t>(count);
    part.input.assign(samples, 0.0f);
    part.scaled.assign(samples, 0.0f);
    part.work.assign(samples, 0.0f);
    part.gains.assign(kBlockFrames, 1.0);
    part.source.assign(samples, 0.0f);
    part.magnitudes.assign(kBlockFrames, 0.0);
    return part;
}

// The input buffer is given only with a single part, the one case in which Meters reads it; with
// several, the meters work from the scaled samples.
SideChainFrames::PartOutput SideChainFrames::OwnOutput(std::size_t index) {
    Part& part = (*parts_)[index];
    return {parts_->size() == 1 ? part.input.data() : nullptr, part.scaled.data(), part.work.data(),
            part.gains.data()};
}

// Must run after each change of link_ or of the parts. Three cases: stereo linked runs the stereo
// machine with one gain; stereo unlinked or mid-side runs two monos with a gain each; six channels
// linked run six monos whose gains merge into one. A mono detector has one part, and so a shared
// gain, whatever the link.
void SideChainFrames::ChooseParts() {
    parts_  = linked_ != nullptr && (link_ == Link::Linked || detectorChannels_ == 1)
                  ? &linkedParts_
                  : &separateParts_;
    shared_ = link_ == Link::Linked || parts_->size() == 1;
    for (std::size_t group = 0; group < parts_->size(); ++group) {
        groupGains_[group] = (*parts_)[group].gains.data();
    }
}

// Reaches only the owned machines; a borrowed one is left to its owner. Restage, by contrast,
// covers the borrowed one too.
void SideChainFrames::Stage(int index, std::int32_t raw) {
    for (const std::unique_ptr<MachineStage>& stage : owned_) {
        stage->Main().Set(index, raw);
    }
}

void SideChainFrames::Start() {
    for (const std::unique_ptr<MachineStage>& stage : owned_) {
        stage->Main().StartAsAfterSilence();
    }
}

// Runs the machines without combining their gains, so the minima and last gains are untouched. The
// held peaks do move, and Restart clears them.
void SideChainFrames::Preroll(const float* detector, std::size_t frames) {
    DetectParts(detector, frames);
}

void SideChainFrames::DetectParts(const float* detector, std::size_t frames) {
    for (std::size_t p = 0; p < parts_->size(); ++p) {
        // Taken anew for each block, since SetLink may have changed the parts in between.
        ownOutputs_[p] = OwnOutput(p);
        DetectPart(p, detector, frames, ownOutputs_[p]);
    }
}

// Clears everything but the machines, which keep their envelopes. The first lookahead_ frames out
// of the ring are then silence, and an unknown gain at the very start counts as 1.
void SideChainFrames::Restart() {
    for (TrailingMinimum& minimum : minima_) {
        minimum.Clear();
    }
    for (TrailingMinimum& peak : peaks_) {
        peak.Clear();
    }
    lastGain_.fill(1.0);
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    written_ = 0;
}

// Includes the machines the present link does not run, so that a later SetLink finds them with the
// same settings.
void SideChainFrames::Restage(const std::vector<host::ParameterSetting>& settings) {
    if (linked_ != nullptr) {
        linked_->Restage(settings);
    }
    for (MachineStage* mono : monos_) {
        mono->Restage(settings);
    }
}

// A link that does not fit becomes Linked without notice; CanLink gives the reason beforehand.
void SideChainFrames::SetLink(Link link) {
    link_ = Fits(channels_, detectorChannels_, link) ? link : Link::Linked;
    ChooseParts();
}

// To be called after Prepare, which sets the limits and replaces the trackers. The gain of
// detector frame n meets program frame n - lookahead_: with lookahead 3 and window 4, program
// frame 7 meets the gain of frame 10, the smallest of frames 7 to 10, so the gain is already down
// when a peak arrives.
void SideChainFrames::SetLookahead(std::size_t frames, std::size_t window) {
    lookahead_ = std::min(frames, longestLookahead_);
    window_    = std::min(std::max<std::size_t>(window, 1), longestWindow_);
    for (TrailingMinimum& minimum : minima_) {
        minimum.SetWindow(window_);
    }
    for (TrailingMinimum& peak : peaks_) {
        peak.SetWindow(window_);
    }
}

void SideChainFrames::Detect(const float* detector, std::size_t frames) {
    DetectParts(detector, frames);
    Combine(ownOutputs_.data(), frames);
}

void SideChainFrames::DetectPart(std::size_t index, const float* detector, std::size_t frames,
                                 const PartOutput& out) {
    PreparePart(index, detector, frames, out);
    RunPart(index, frames, out);
}

// Touches only its own part's buffers and the peak trackers of its own channels, so different
// parts may run at once; one part's blocks must come in order because the trackers carry over.
void SideChainFrames::PreparePart(std::size_t index, const float* detector, std::size_t frames,
                                  const PartOutput& out) {
    Part&             part             = (*parts_)[index];
    const std::size_t detectorChannels = static_cast<std::size_t>(detectorChannels_);
    const std::size_t count            = static_cast<std::size_t>(part.channels);
    const std::size_t first            = static_cast<std::size_t>(part.firstChannel);
    // A mono key has no pair to take mid and side from, and is heard as it is.
    const bool        midSide          = link_ == Link::MidSide && detectorChannels == 2;
    const bool        hold             = hold_ && window_ > 1;
    // The machine hears the detector's own samples, or the part's channels made anew: mid
    // and side of the pair, or the window's largest magnitudes.
    const float* samples = detector + first;
    std::size_t  stride  = detectorChannels;
    // Otherwise the part's channel is read straight out of the interleaved detector, with the
    // stride stepping over the other channels, and nothing is copied.
    if (midSide || hold) {
        float* source = part.source.data();
        for (std::size_t i = 0; i < frames; ++i) {
            for (std::size_t c = 0; c < count; ++c) {
                const std::size_t channel = first + c;
                const float*      frame   = detector + i * detectorChannels;
                source[i * count + c]     = !midSide       ? frame[channel]
                                            : channel == 0 ? (frame[0] + frame[1]) * 0.5f
                                                           : (frame[0] - frame[1]) * 0.5f;
            }
        }
        // The trailing maximum comes from the minimum tracker by negating the magnitudes. With
        // window 3, the samples 0.2 -0.9 0.1 become -0.2 -0.9 -0.1, then -0.2 -0.9 -0.9, and the
        // machine hears 0.2 0.9 0.9: the sign is gone and the peak is held.
        for (std::size_t c = 0; hold && c < count; ++c) {
            double* magnitudes = part.magnitudes.data();
            for (std::size_t i = 0; i < frames; ++i) {
                magnitudes[i] = -static_cast<double>(std::fabs(source[i * count + c]));
            }
            // NaN passes as it is: the frame's gain is then unknown.
            peaks_[first + c].Apply(magnitudes, frames);
            for (std::size_t i = 0; i < frames; ++i) {
                source[i * count + c] = static_cast<float>(-magnitudes[i]);
            }
        }
        samples = source;
        stride  = count;
    }
    ScaleDetector(count, samples, stride, out.input, out.scaled, out.work, frames);
}

// The machine overwrites work in place, while scaled keeps what it was given; CombineGains needs
// both to find each frame's gain.
void SideChainFrames::RunPart(std::size_t index, std::size_t frames, const PartOutput& out) {
    Part& part = (*parts_)[index];
    if (part.channels == 1) {
        part.machine->Main().RunMono(out.work, frames);
    } else {
        part.machine->Main().RunStereo(out.work, frames);
    }
}

// Needs every part's RunPart done for the same block. The results stay in the outputs' own gains
// buffers, and groupGains_ points there until the next call.
void SideChainFrames::CombineGains(const PartOutput* outputs, std::size_t frames) {
    const std::size_t parts = parts_->size();
    for (std::size_t p = 0; p < parts; ++p) {
        FrameGains(static_cast<std::size_t>((*parts_)[p].channels), outputs[p].scaled,
                   outputs[p].work, outputs[p].gains, frames);
        if (!shared_) {
            // Each part is a gain group of its own, with its own window.
            minima_[p].Apply(outputs[p].gains, frames);
        }
    }
    if (shared_) {
        // The smallest of the parts' gains (a part's unknown gain is passed over), in the
        // first part's place.
        double* gains = outputs[0].gains;
        for (std::size_t p = 1; p < parts; ++p) {
            const double* other = outputs[p].gains;
            for (std::size_t i = 0; i < frames; ++i) {
                // fmin gives the other operand when one is NaN, so gains of 0.8, NaN and 0.5 give
                // 0.5; the frame stays unknown only if every part's gain is.
                gains[i] = std::fmin(gains[i], other[i]);
            }
        }
        // One window after the merge is enough, since the minimum over parts and frames is the
        // same in either order.
        minima_[0].Apply(gains, frames);
    }
    GroupGains(outputs, groupGains_.data());
}

void SideChainFrames::Combine(const PartOutput* outputs, std::size_t frames) {
    CombineGains(outputs, frames);
    const MeterFrames meters = Meters(outputs, frames, meterInput_.data(), meterOutput_.data());
    meterIn_                 = meters.input;
    meterOut_                = meters.output;
}

// Const, and writes only to the buffers given, so that it can run on a stage apart from the
// combination. With one part it returns that part's own buffers without a copy, valid only until
// they are used again.
SideChainFrames::MeterFrames SideChainFrames::Meters(const PartOutput* outputs, std::size_t frames,
                                                     float* input, float* output) const {
    const std::size_t parts = parts_->size();
    if (parts == 1) {
        return {outputs[0].input, outputs[0].work};
    }
    // Every part hears one channel.
    if (parts == 2) {
        LouderOfTwo(outputs[0].scaled, outputs[0].work, outputs[1].scaled, outputs[1].work, input,
                    output, frames);
        return {input, output};
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const PartOutput* louder = &outputs[0];
        for (std::size_t p = 1; p < parts; ++p) {
            // Input and output are taken from the same channel, so the pair shows a reduction that
            // one machine really made. On a tie the lower channel stays: 3, -7 and 7 give the
            // second channel's pair.
            if (std::fabs(outputs[p].scaled[i]) > std::fabs(louder->scaled[i])) {
                louder = &outputs[p];
            }
        }
        input[i]  = louder->scaled[i] * host::kInverseFullScale;
        output[i] = louder->work[i];
    }
    return {input, output};
}

const float* SideChainFrames::MeterInput() const {
    return meterIn_;
}

const float* SideChainFrames::MeterOutput() const {
    return meterOut_;
}

// Must match what Meters returns: a single part's frames with its own channels, or one merged
// channel.
int SideChainFrames::MeterChannels() const {
    return parts_->size() == 1 ? parts_->front().channels : 1;
}

void SideChainFrames::Pass(const float* program, std::size_t frames) {
    // Into the ring at written_, then the block's frames from the lookahead before it, each
    // a copy of at most two pieces (where the ring wraps).
    const std::size_t channels = static_cast<std::size_t>(channels_);
    const auto        copy     = [&](const float* from, std::size_t at, float* to, bool into) {
        const std::size_t first = std::min(frames, ringFrames_ - at);
        float*            ring  = ring_.data();
        if (into) {
            std::copy(from, from + first * channels, ring + at * channels);
            std::copy(from + first * channels, from + frames * channels, ring);
        } else {
            std::copy(ring + at * channels, ring + (at + first) * channels, to);
            std::copy(ring, ring + (frames - first) * channels, to + first * channels);
        }
    };
    copy(program, written_, nullptr, true);
    // Read after the write, so that a lookahead shorter than the block finds the frames just
    // written. Adding ringFrames_ first keeps the unsigned difference from going below zero: with
    // a ring of 10, written_ 8 and lookahead 3, reading starts at 15 % 10 = 5.
    copy(nullptr, (written_ + ringFrames_ - lookahead_) % ringFrames_, delayed_.data(), false);
    written_ = (written_ + frames) % ringFrames_;
}

// Takes at most kBlockFrames frames, the size of the buffers. The output is written last, when
// both inputs have been read.
void SideChainFrames::Run(const float* program, const float* detector, std::size_t frames,
                          float* output) {
    Pass(program, frames);
    Detect(detector, frames);
    Apply(groupGains_.data(), frames, output);
}

void SideChainFrames::GroupGains(const PartOutput* outputs, double** groups) const {
    for (int group = 0; group < Groups(); ++group) {
        groups[group] = outputs[group].gains;
    }
}

void SideChainFrames::ApplyDetected(const float* program, const PartOutput* outputs,
                                    std::size_t frames, float* output) {
    Pass(program, frames);
    // Pointers of its own, not groupGains_, which the combination of a later block may be setting
    // on another thread.
    std::array<double*, kMostChannels> groups{};
    GroupGains(outputs, groups.data());
    Apply(groups.data(), frames, output);
}

// Needs the block's delayed frames from Pass. The gains are changed in place where they are
// unknown.
void SideChainFrames::Apply(double* const* groups, std::size_t frames, float* output) {
    const std::size_t channels = static_cast<std::size_t>(channels_);
    // An unknown gain (the detector's input not finite) holds the one before it; a block
    // seldom has one, and the search for one is a vector loop where the holding is not.
    for (int group = 0; group < Groups(); ++group) {
        double*    gains   = groups[group];
        double&    last    = lastGain_[static_cast<std::size_t>(group)];
        const bool unknown = AnyUnknown(gains, frames);
        // With 0.5, NaN, 0.7 the gains become 0.5, 0.5, 0.7. A NaN on the block's first frame
        // takes the last gain of the block before.
        for (std::size_t i = 0; unknown && i < frames; ++i) {
            gains[i] = std::isnan(gains[i]) ? last : gains[i];
            last     = gains[i];
        }
        // Needed when the loop above is skipped, so that the next block still has a gain to hold;
        // an empty block keeps the old one.
        last = frames > 0 ? gains[frames - 1] : last;
    }
    // The gains go onto a copy, as the mix below still needs the delayed program untouched.
    float* wet = wet_.data();
    std::copy(delayed_.data(), delayed_.data() + frames * channels, wet);
    const bool midSide = link_ == Link::MidSide;
    if (midSide) {
        ToMidSide(wet, frames);
    }
    // A gain of exactly 1 leaves every sample's bits as they are (NaN payloads too).
    if (shared_) {
        ApplyShared(wet, channels, groups[0], frames);
    } else {
        ApplyEach(wet, channels, groups, frames);
    }
    if (midSide) {
        FromMidSide(wet, frames);
    }
    const std::size_t count = frames * channels;
    const float*      dry   = delayed_.data();
    // At either end the samples are copied, not computed, so they keep their exact bits. The dry
    // side is the delayed program too, so it stays in step with the wet one at every mix.
    if (mix_ == 1.0) {
        std::copy(wet, wet + count, output);
    } else if (mix_ == 0.0) {
        std::copy(dry, dry + count, output);
    } else {
        MixDry(wet, dry, mix_, output, count);
    }
}

} // namespace trevo::engine
