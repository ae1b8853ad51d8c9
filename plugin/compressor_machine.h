// The compressor machine: the contract's fields, flat and in the contract's order.
#ifndef TREVO_PLUGIN_COMPRESSOR_MACHINE_H
#define TREVO_PLUGIN_COMPRESSOR_MACHINE_H

#include <cstddef>
#include <cstdint>

#include "dsp/block_processing.h"
#include "dsp/coefficient_table.h"
#include "dsp/stereo_frame.h"
#include "dsp/units.h"
#include "plugin/machine_interface.h"

namespace trevo::plugin {

// Keeps its working values as flat public fields because their offsets are part of what hosts may
// rely on. Reordering, inserting or resizing a field breaks the assertions below; the nested dsp
// structures serve only as temporary views.
class CompressorMachine final : public AdapterMachine {
public:
    // Acquires the shared table; `table` must be complete (CreateMachine checks for null).
    explicit CompressorMachine(const dsp::CoefficientTable* table);
    // The host adapter is deleted by ~AdapterMachine; the shared table is left alone.
    ~CompressorMachine() override = default;

    void         UpdateParameters() override; // op 2
    const char*  FormatValue(std::int32_t parameterIndex,
                             std::int32_t value) override; // op 14
    AdapterLink* GetAdapterLink() override;                // op 19
    void         Operation20(void* argument) override;     // op 20
    bool ProcessMono(float* samples, std::int32_t frameCount, std::int32_t workMode) override;
    bool ProcessStereo(float* samples, std::int32_t frameCount, std::int32_t workMode) override;
    void AdapterStart(void* argument) override; // op 23
    void Operation24(void* argument) override;  // op 24

    // Block processing and parameter update work on these views and write back what changed.
    dsp::CompressorSettings Settings() const;
    void                    StoreSettings(const dsp::CompressorSettings& settings);
    dsp::CompressorState    State() const;
    void                    StoreState(const dsp::CompressorState& state);

    // Holds the raw parameter value, which the value texts label 0 Envelope, 1 Off and 2 On.
    std::int32_t                 bypassMode;
    const dsp::CoefficientTable* coefficientTable;
    float                        designA1; // work area of the table build (kept for layout)
    float                        designA2;
    float                        designB0;
    float                        designB1;
    float                        designB2;
    // Points into the entries of `coefficientTable`, at type * kEntriesPerSlice, so the table must
    // outlive the machine. Under Passthrough it stays on the last filtering type's slice.
    const dsp::CoefficientEntry* activeSlice;
    std::int32_t                 filterType;
    float                        leftZ1;
    float                        leftZ2;
    float                        rightZ1;
    float                        rightZ2;
    // Cutoff and resonance are fractions of the raw range: raw 64 gives 64 / 127, about 0.504.
    float                        cutoff;
    float                        resonance;
    // The reciprocal of the ratio: raw 30 is 4.0:1, so the slope is 0.25.
    double                       slope;
    // Linear level, stored with its reciprocal; both change together. Raw 108 is -10 dB, which
    // gives about 0.316 and 3.162.
    double                       thresholdLevel;
    double                       inverseThreshold;
    // Per-sample step of the follower. Raw 100 is 10 ms or 441 samples, giving 1 - e^(-3/441),
    // about 0.0068; raw 0 divides by zero in floating point and ends at exactly 1, an immediate
    // step.
    double                       attackCoefficient;
    double                       decayCoefficient;
    double                       envelope;
    // Half-width w in nepers, with kneeFloor = e^-w: raw 10 gives 1.0 and about 0.368.
    double                       kneeWidth;
    double                       kneeFloor;
    // Coefficients of a x^2 + b x + c, derived from slope and knee width. For slope 0.25 and width
    // 1 they are -0.1875, 0.625 and -0.1875, which gives -1 at x = -1 and 0.25 at x = 1.
    double                       kneeA;
    double                       kneeB;
    double                       kneeC;
    float                        makeupGain;
    // The base class's `parameterBlock` points here.
    ParameterBlock               parameters;
    dsp::StereoFrame             scratch[dsp::kMaxFramesPerBlock];
};

// Hosts may rely on the object's layout on x86-64: pin it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(MachineBase, parameterBlock) == 8);
static_assert(offsetof(MachineBase, hostServices) == 40);
static_assert(offsetof(AdapterMachine, hostAdapter) == 48);
static_assert(offsetof(AdapterMachine, adapterLink) == 56);
// The link fills the 16 bytes from 56; four bytes of padding follow bypassMode, as the table
// pointer needs 8-byte alignment.
static_assert(offsetof(CompressorMachine, bypassMode) == 72);
static_assert(offsetof(CompressorMachine, coefficientTable) == 80);
static_assert(offsetof(CompressorMachine, designA1) == 88);
static_assert(offsetof(CompressorMachine, designB2) == 104);
static_assert(offsetof(CompressorMachine, activeSlice) == 112);
static_assert(offsetof(CompressorMachine, filterType) == 120);
static_assert(offsetof(CompressorMachine, leftZ1) == 124);
static_assert(offsetof(CompressorMachine, rightZ2) == 136);
static_assert(offsetof(CompressorMachine, cutoff) == 140);
static_assert(offsetof(CompressorMachine, resonance) == 144);
// Resonance ends at 148, so four bytes of padding precede the first double.
static_assert(offsetof(CompressorMachine, slope) == 152);
static_assert(offsetof(CompressorMachine, thresholdLevel) == 160);
static_assert(offsetof(CompressorMachine, inverseThreshold) == 168);
static_assert(offsetof(CompressorMachine, attackCoefficient) == 176);
static_assert(offsetof(CompressorMachine, decayCoefficient) == 184);
static_assert(offsetof(CompressorMachine, envelope) == 192);
static_assert(offsetof(CompressorMachine, kneeWidth) == 200);
static_assert(offsetof(CompressorMachine, kneeFloor) == 208);
static_assert(offsetof(CompressorMachine, kneeA) == 216);
static_assert(offsetof(CompressorMachine, kneeC) == 232);
static_assert(offsetof(CompressorMachine, makeupGain) == 240);
static_assert(offsetof(CompressorMachine, parameters) == 244);
static_assert(offsetof(CompressorMachine, scratch) == 256);
#pragma GCC diagnostic pop
// Also fixes the room for `scratch`: 2048 bytes from offset 256, so a change to kMaxFramesPerBlock
// or StereoFrame shows up here.
static_assert(sizeof(CompressorMachine) == 2304);

} // namespace trevo::plugin

#endif
