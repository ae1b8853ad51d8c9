#include "lv2/editor/editor_layout.h"

#include <algorithm>
#include <cmath>

namespace trevo::lv2 {
namespace {

constexpr double kMargin      = 10.0;
constexpr double kGap         = 8.0;
constexpr double kMeterWidth  = 18.0;
constexpr double kTopShare    = 0.52; // of the height: curve, history, response and meters
constexpr double kLabelHeight = 16.0;
constexpr double kAxisLabels  = 24.0; // left of a panel, for its level labels
constexpr double kBelowLabels = 12.0; // below the response, for its frequency labels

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

ControlRect RowAt(double x, double y, double w, double h) {
    ControlRect area;
    area.row   = {x, y, w, h};
    area.label = {x, y, 0.55 * w, kLabelHeight};
    area.value = {x + 0.55 * w, y, 0.45 * w, kLabelHeight};
    area.track = {x, y + kLabelHeight + 2.0, w, std::max(6.0, h - kLabelHeight - 6.0)};
    return area;
}

} // namespace

EditorLayout::EditorLayout(int width, int height, const Variant& variant)
    : width_(std::max(width, 1)), height_(std::max(height, 1)) {
    const double w    = width_;
    const double h    = height_;
    const double topH = std::floor(h * kTopShare) - kMargin;
    // The curve: a square, input and output on the same scale.
    const double side     = std::max(10.0, topH - kMargin);
    curve_                = {kMargin + 24.0, kMargin, side, side};
    const double metersW  = 3.0 * kMeterWidth + 2.0 * kGap;
    const double historyX = curve_.x + curve_.w + 2.0 * kGap;
    meters_[0]            = {w - kMargin - metersW, kMargin, kMeterWidth, side};
    meters_[1]            = {meters_[0].x + kMeterWidth + kGap, kMargin, kMeterWidth, side};
    meters_[2]            = {meters_[1].x + kMeterWidth + kGap, kMargin, kMeterWidth, side};
    // The history above the filter's response, between the curve and the meters.
    const double historyW  = std::max(10.0 + kAxisLabels, meters_[0].x - kGap - historyX);
    const double historyH  = std::floor(0.5 * (side - kGap - kBelowLabels));
    history_               = {historyX, kMargin, historyW, historyH};
    const double responseY = kMargin + historyH + kGap;
    response_              = {historyX + kAxisLabels, responseY, historyW - kAxisLabels,
                              std::max(10.0, kMargin + side - kBelowLabels - responseY)};

    const double bottomY = kMargin + side + 2.0 * kGap + 6.0;
    const double bottomH = h - bottomY - kMargin;
    const double columnW = (w - 2.0 * kMargin - 2.0 * kGap) / 2.0;
    const double rightX  = kMargin + columnW + 2.0 * kGap;
    const double rowH    = bottomH / static_cast<double>(std::size(kRightColumn));
    for (std::size_t i = 0; i < std::size(kRightColumn); ++i) {
        controls_[static_cast<std::size_t>(kRightColumn[i])] =
            RowAt(rightX, bottomY + static_cast<double>(i) * rowH, columnW, rowH - 4.0);
    }
    double row = 0.0;
    for (Control control : kLeftColumn) {
        if (ControlPort(variant, control) != kNoPort) {
            controls_[static_cast<std::size_t>(control)] =
                RowAt(kMargin, bottomY + row * rowH, columnW, rowH - 4.0);
            row += 1.0;
        }
    }
    status_ = {kMargin, bottomY + row * rowH, columnW, std::min(rowH - 4.0, kLabelHeight)};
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
