#include "lv2/editor/editor_layout.h"

#include <algorithm>
#include <cmath>

namespace trevo::lv2 {
namespace {

constexpr double kMargin      = 10.0;
constexpr double kGap         = 8.0;
constexpr double kMeterWidth  = 18.0;
constexpr double kTopShare    = 0.52; // of the height: curve, history, response and meters
constexpr double kAxisLabels  = 24.0; // left of a panel, for its level labels
constexpr double kBelowLabels = 12.0; // below the response, for its frequency labels
constexpr double kBelowPanels = 2.0 * kGap + 6.0; // below the panels, for the meters' names
// The history and the response at their narrowest, in px: room for their captions.
constexpr double kNarrowestHistory = 180.0;
// A control's row, in px: a line of text (its name and value), then below it its track or its
// strip of choices (a line of text high), which grow by up to kTrackGrowth where there is room.
constexpr double kLabelHeight  = 15.0;
constexpr double kTrackGap     = 2.0;
constexpr double kTrackHeight  = 6.0;
constexpr double kChoiceHeight = 16.0;
constexpr double kTrackGrowth  = 4.0;
constexpr double kRowGap       = 3.0;
constexpr double kMostRowShare = 12.0; // a row's height beyond its least, at most: rows stay close
constexpr double kLabelShare   = 0.55; // of a row's width, its name's; the value has the rest

// The controls in the two columns: what the detector hears and how the channels share it on
// the left (the side-chain filter, the link, the lookahead, the mix), the gain's on the right.
// A control the plug-in lacks leaves no gap.
constexpr Control kLeftColumn[]  = {Control::FilterType, Control::Cutoff,    Control::Q,
                                    Control::Link,       Control::Lookahead, Control::Mix};
constexpr Control kRightColumn[] = {Control::Threshold, Control::Ratio, Control::Knee,
                                    Control::Attack,    Control::Decay, Control::Makeup,
                                    Control::Mode};

double Along(double low, double high, double value) {
    return (value - low) / (high - low);
}

bool IsChoice(Control control) {
    return (host::RowOf(control).hints & host::kEnumeration) != 0;
}

// A row's height at its least, without the gap below it.
double LeastRowHeight(Control control) {
    return kLabelHeight + kTrackGap + (IsChoice(control) ? kChoiceHeight : kTrackHeight);
}

// The height a column of these rows (those the plug-in has) needs at least, with a status line
// below them where `status`.
template <std::size_t N>
double LeastColumnHeight(const Control (&controls)[N], const Variant& variant, bool status) {
    double height = status ? kLabelHeight : 0.0;
    for (Control control : controls) {
        if (ControlPort(variant, control) != kNoPort) {
            height += LeastRowHeight(control) + kRowGap;
        }
    }
    return height;
}

// Lays the rows the plug-in has of a column out from `top` down, sharing the height the
// column has beyond its least among them, up to kMostRowShare each (the rows tile the column
// from the top, a gap between them); returns where the rows end.
template <std::size_t N>
double LayColumn(const Control (&controls)[N], const Variant& variant, bool status, double x,
                 double top, double w, double h,
                 std::array<ControlRect, host::kControlCount>* areas) {
    double rows = 0.0;
    for (Control control : controls) {
        rows += ControlPort(variant, control) != kNoPort ? 1.0 : 0.0;
    }
    const double share =
        std::clamp((h - LeastColumnHeight(controls, variant, status)) / rows, 0.0, kMostRowShare);
    const double growth = std::min(share, kTrackGrowth);
    const double labelW = kLabelShare * w;
    double       y      = top;
    for (Control control : controls) {
        if (ControlPort(variant, control) == kNoPort) {
            continue;
        }
        const double least = LeastRowHeight(control);
        ControlRect& area  = (*areas)[static_cast<std::size_t>(control)];
        area.row           = {x, y, w, least + share};
        area.label         = {x, y, labelW, kLabelHeight};
        area.value         = {x + labelW, y, w - labelW, kLabelHeight};
        area.track         = {x, y + kLabelHeight + kTrackGap, w,
                              least - kLabelHeight - kTrackGap + growth};
        y += least + share + kRowGap;
    }
    return y;
}

} // namespace

EditorLayout::EditorLayout(int width, int height, const Variant& variant)
    : width_(std::max(width, 1)), height_(std::max(height, 1)) {
    const double w    = width_;
    const double h    = height_;
    const double topH = std::floor(h * kTopShare) - kMargin;
    // The curve: a square, input and output on the same scale, as large as the share of the
    // height allows while the history keeps its width and the controls their height.
    const double metersW   = 3.0 * kMeterWidth + 2.0 * kGap;
    const double curveX    = kMargin + kAxisLabels;
    const double widthLeft = w - curveX - 2.0 * kGap - kNarrowestHistory - kGap - metersW - kMargin;
    const double controlsH = std::max(LeastColumnHeight(kLeftColumn, variant, true),
                                      LeastColumnHeight(kRightColumn, variant, false));
    const double heightLeft = h - 2.0 * kMargin - kBelowPanels - controlsH;
    const double side       = std::max(10.0, std::min({topH - kMargin, widthLeft, heightLeft}));
    curve_                  = {curveX, kMargin, side, side};
    const double historyX   = curve_.x + curve_.w + 2.0 * kGap;
    meters_[0]              = {w - kMargin - metersW, kMargin, kMeterWidth, side};
    meters_[1]              = {meters_[0].x + kMeterWidth + kGap, kMargin, kMeterWidth, side};
    meters_[2]              = {meters_[1].x + kMeterWidth + kGap, kMargin, kMeterWidth, side};
    // The history above the filter's response, between the curve and the meters.
    const double historyW  = std::max(10.0 + kAxisLabels, meters_[0].x - kGap - historyX);
    const double historyH  = std::floor(0.5 * (side - kGap - kBelowLabels));
    history_               = {historyX, kMargin, historyW, historyH};
    const double responseY = kMargin + historyH + kGap;
    response_              = {historyX + kAxisLabels, responseY, historyW - kAxisLabels,
                              std::max(10.0, kMargin + side - kBelowLabels - responseY)};

    // The scales: the strips left of the curve and the response down to the gap above the
    // controls (a level's label sits on its line, half a line below the panel's lowest one),
    // the frequencies' strip under the response, the meters' names under them.
    curveScale_     = {kMargin, kMargin, kAxisLabels - 2.0, side + kGap};
    responseScale_  = {historyX, responseY - kGap, kAxisLabels - 2.0, response_.h + 2.0 * kGap};
    frequencyScale_ = {response_.x, response_.y + response_.h, response_.w, kBelowLabels};
    for (std::size_t i = 0; i < meters_.size(); ++i) {
        meterNames_[i] = {meters_[i].x - kGap / 2.0, kMargin + side, kMeterWidth + kGap,
                          kBelowPanels - kGap};
    }

    const double bottomY = kMargin + side + kBelowPanels;
    const double bottomH = h - bottomY - kMargin;
    const double columnW = (w - 2.0 * kMargin - 2.0 * kGap) / 2.0;
    const double rightX  = kMargin + columnW + 2.0 * kGap;
    LayColumn(kRightColumn, variant, false, rightX, bottomY, columnW, bottomH, &controls_);
    const double statusY =
        LayColumn(kLeftColumn, variant, true, kMargin, bottomY, columnW, bottomH, &controls_);
    status_ = {kMargin, statusY, columnW, kLabelHeight};
}

double EditorLayout::CurveX(double inputDbfs) const {
    return curve_.x + curve_.w * Along(kCurveLowDbfs, kCurveHighDbfs, inputDbfs);
}

double EditorLayout::CurveY(double outputDbfs) const {
    return curve_.y + curve_.h * (1.0 - Along(kCurveLowDbfs, kCurveHighDbfs, outputDbfs));
}

double EditorLayout::ResponseX(double hz) const {
    return response_.x +
           response_.w * Along(std::log(kResponseLowHz), std::log(kResponseHighHz), std::log(hz));
}

double EditorLayout::ResponseY(double db) const {
    return response_.y + response_.h * (1.0 - Along(kResponseLowDb, kResponseHighDb, db));
}

double EditorLayout::Position(const ControlSpan& span, double value) {
    if (span.highest <= span.lowest) {
        return 0.0;
    }
    const double p = span.logarithmic ? Along(std::log(span.lowest), std::log(span.highest),
                                              std::log(std::max(value, span.lowest)))
                                      : Along(span.lowest, span.highest, value);
    return std::clamp(p, 0.0, 1.0);
}

double EditorLayout::ValueAt(const ControlSpan& span, Control control, double x) const {
    const Rect&  track = ControlArea(control).track;
    const double p     = std::clamp((x - track.x) / track.w, 0.0, 1.0);
    if (span.logarithmic) {
        return std::exp(std::log(span.lowest) +
                        p * (std::log(span.highest) - std::log(span.lowest)));
    }
    return span.lowest + p * (span.highest - span.lowest);
}

int EditorLayout::ChoiceAt(const ControlSpan& span, Control control, double x) const {
    const Rect& track = ControlArea(control).track;
    const int   index = static_cast<int>(std::floor((x - track.x) / track.w * span.choices));
    return std::clamp(index, 0, span.choices - 1);
}

std::optional<Control> EditorLayout::ControlAt(double x, double y) const {
    for (const host::ControlRow& row : host::ControlRows()) {
        if (ControlArea(row.control).row.Contains(x, y)) {
            return row.control;
        }
    }
    return std::nullopt;
}

} // namespace trevo::lv2
