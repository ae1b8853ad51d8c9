// Where the editor puts everything at a given size, and what a point of it means: the curve's
// axes, the meters, the gain-reduction history, the filter's response, a row per control of
// the plug-in and a status line. The drawing, the pointer and the tests all read positions
// from here.
#ifndef TREVO_LV2_EDITOR_EDITOR_LAYOUT_H
#define TREVO_LV2_EDITOR_EDITOR_LAYOUT_H

#include <array>
#include <optional>

#include "lv2/editor/editor_model.h"

namespace trevo::lv2 {

// The curve's axes, input and output alike, in dBFS.
constexpr double kCurveLowDbfs  = -72.0;
constexpr double kCurveHighDbfs = 6.0;
// The meters' span: levels in dBFS, gain reduction in dB (the port's lv2:maximum).
constexpr double kMeterLowDbfs    = -60.0;
constexpr double kMeterHighDbfs   = 6.0;
constexpr double kReductionTopDb  = kGainReductionMeterTopDb;
constexpr double kResponseLowHz   = 20.0;
constexpr double kResponseHighHz  = 20000.0;
constexpr double kResponseLowDb   = -36.0;
constexpr double kResponseHighDb  = 12.0;
constexpr int    kSmallestWidth   = 640;
constexpr int    kSmallestHeight  = 440;
constexpr int    kPreferredWidth  = 820;
constexpr int    kPreferredHeight = 560;

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    bool   Contains(double px, double py) const {
          return px >= x && px < x + w && py >= y && py < y + h;
    }
};

// A control's row: its label and value on top, its track (a slider) or its choices below.
struct ControlRect {
    Rect row;
    Rect label; // where its name is written
    Rect value; // where its value is shown and typed
    Rect track; // the slider's track, or the strip of choices
};

class EditorLayout {
public:
    EditorLayout(int width, int height, const Variant& variant = kStereo);

    int Width() const { return width_; }
    int Height() const { return height_; }

    const Rect& CurvePanel() const { return curve_; }
    const Rect& HistoryPanel() const { return history_; }
    const Rect& InputMeter() const { return meters_[0]; }
    const Rect& ReductionMeter() const { return meters_[1]; }
    const Rect& OutputMeter() const { return meters_[2]; }
    const Rect& ResponsePanel() const { return response_; }
    // Where the panels' scales are written: the curve's levels left of it, the response's gains
    // left of it and its frequencies below it, each meter's name below it (0 in, 1 reduction,
    // 2 out).
    const Rect& CurveScale() const { return curveScale_; }
    const Rect& ResponseScale() const { return responseScale_; }
    const Rect& FrequencyScale() const { return frequencyScale_; }
    const Rect& MeterName(int meter) const { return meterNames_[static_cast<std::size_t>(meter)]; }
    // A control's row; an empty one for a control the plug-in lacks.
    const ControlRect& ControlArea(Control control) const {
        return controls_[static_cast<std::size_t>(control)];
    }
    bool Shows(Control control) const { return ControlArea(control).row.w > 0.0; }
    // Where a line of status (the latency) goes, below the detector's controls.
    const Rect& StatusLine() const { return status_; }

    // The curve panel's pixel of a level on each axis (the panel's edges at the axes' ends).
    double CurveX(double inputDbfs) const;
    double CurveY(double outputDbfs) const;
    // The response panel's pixel of a frequency and a gain.
    double ResponseX(double hz) const;
    double ResponseY(double db) const;

    // A slider's position (0 at the left end of its track, 1 at the right) for a value, and the
    // value at a pixel of its track.
    static double Position(const ControlSpan& span, double value);
    double        ValueAt(const ControlSpan& span, Control control, double x) const;
    // The choice under pixel x of a choice strip.
    int ChoiceAt(const ControlSpan& span, Control control, double x) const;
    // The control whose row holds the point, if any.
    std::optional<Control> ControlAt(double x, double y) const;

private:
    int                                          width_;
    int                                          height_;
    Rect                                         curve_;
    Rect                                         history_;
    std::array<Rect, 3>                          meters_;
    Rect                                         response_;
    Rect                                         curveScale_;
    Rect                                         responseScale_;
    Rect                                         frequencyScale_;
    std::array<Rect, 3>                          meterNames_;
    std::array<ControlRect, host::kControlCount> controls_{};
    Rect                                         status_;
};

} // namespace trevo::lv2

#endif
