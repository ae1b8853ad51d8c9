// What the editor shows: the plug-in's control values and meters as its ports last reported
// them (the machine's controls and the host's own: link, lookahead, mix), its latency, a few
// seconds of gain reduction, and what the controls mean (the raw values the plug-in would run,
// the static curve, the side-chain filter's response). Ports only: the editor never touches
// the plug-in instance, so it works in a process of its own.
#ifndef TREVO_LV2_EDITOR_EDITOR_MODEL_H
#define TREVO_LV2_EDITOR_EDITOR_MODEL_H

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "host/control_conversion.h"
#include "host/parameter_units.h"
#include "host/static_curve.h"
#include "lv2/port_layout.h"

namespace trevo::lv2 {

// Gain-reduction history: one value per tick of the editor's clock, the largest reported
// since the tick before.
constexpr int    kHistoryTicks    = 160;
constexpr double kHistoryTickHz   = 40.0; // 4 s of history
constexpr float  kSilentLevelDbfs = kLevelFloorDbfs;

// How a slider moves over a control's span.
struct ControlSpan {
    double lowest;
    double highest;
    bool   logarithmic;
    int    choices; // an enumeration's count, 0 for a slider
};

class EditorModel {
public:
    // `conversion` at the machine's rate: what the curve and the filter depend on does not
    // move with the rate. `variant`: the plug-in whose ports the editor shows.
    explicit EditorModel(const host::ControlConversion& conversion,
                         const Variant&                 variant = kStereo);

    const Variant& PluginVariant() const { return variant_; }
    // Whether the plug-in has the control's port (the mono one has no link).
    bool Has(Control control) const { return ControlPort(variant_, control) != kNoPort; }

    // A control's value as the plug-in's port reported it, or as the editor wrote it; at first
    // the row's default (the machine's for a machine control).
    void               SetControl(Control control, float value);
    float              Value(Control control) const { return values_[Slot(control)]; }
    const ControlSpan& Span(Control control) const { return spans_[Slot(control)]; }
    // The machine's controls alone, in port order.
    const host::ControlValues& Controls() const { return controls_; }

    // The latency the plug-in reports, in frames at the host's rate: none at first, as at the
    // default lookahead.
    void  SetLatency(float frames) { latencyFrames_ = std::isfinite(frames) ? frames : 0.0f; }
    float LatencyFrames() const { return latencyFrames_; }
    // The host's rate in Hz, when it tells the editor (0: not told): the latency in ms.
    void   SetHostRate(double hz) { hostRateHz_ = std::isfinite(hz) && hz > 0.0 ? hz : 0.0; }
    double HostRateHz() const { return hostRateHz_; }
    // "latency 221 frames (5.0 ms)", the ms where the host's rate is known; empty without
    // latency.
    std::string LatencyText() const;

    // The meters' reports.
    void  SetGainReduction(float db);
    void  SetLevelIn(float dbfs) { levelInDbfs_ = dbfs; }
    void  SetLevelOut(float dbfs) { levelOutDbfs_ = dbfs; }
    float GainReductionDb() const { return gainReductionDb_; }
    float LevelInDbfs() const { return levelInDbfs_; }
    float LevelOutDbfs() const { return levelOutDbfs_; }
    // Ends a history tick: the largest reduction reported during it joins the history.
    void Tick();
    // The reduction `ticksAgo` ticks ago (0 is the last tick).
    float HistoryDb(int ticksAgo) const;

    // The static curve of the current values, and the detector level behind the last reported
    // gain reduction (the level whose reduction it is), or none below the knee.
    const host::StaticCurve& Curve() const { return curve_; }
    bool                     DetectorLevel(double* dbfs) const;
    // The side-chain filter's gain in dB at `hz`, and whether there is a filter at all.
    double FilterGainDb(double hz) const;
    bool   Filtered() const;

    // A control's value as text in its unit ("-20.0 dB", "4.0:1", "High-pass", "5.0 ms").
    std::string Text(Control control) const;
    // The control's display name, and the name of an enumeration's choice (the control
    // table's, as the plug-in's ports show them).
    static const char* Name(Control control);
    static const char* ChoiceName(Control control, int index);

private:
    static std::size_t Slot(Control control) { return static_cast<std::size_t>(control); }
    void               Recompute();

    const host::ControlConversion&               conversion_;
    Variant                                      variant_;
    std::array<float, host::kControlCount>       values_{};
    host::ControlValues                          controls_{};
    host::MachineValues                          raw_{};
    std::array<ControlSpan, host::kControlCount> spans_{};
    float                                        latencyFrames_ = 0.0f;
    double                                       hostRateHz_    = 0.0;
    host::StaticCurve                            curve_;
    float                                        gainReductionDb_ = 0.0f;
    float                                        tickLargestDb_   = 0.0f;
    float                                        levelInDbfs_     = kSilentLevelDbfs;
    float                                        levelOutDbfs_    = kSilentLevelDbfs;
    std::array<float, kHistoryTicks>             history_{};
    int                                          historyEnd_ = 0;
};

} // namespace trevo::lv2

#endif
