/*
 * Draws the editor's whole picture with cairo from a layout, which says where things go, and a
 * model, which says what they show. DrawEditor() paints the background, then the curve, history,
 * meters, controls and response, and puts the texts on top. EditorTexts() only measures and places
 * the texts, so their positions can be had without drawing them; DrawEditor() then shows each in
 * the size it was measured at. RenderEditor() does the same into a new image. Nothing is kept
 * between calls, and functions that clip or change the font for long restore the context's state
 * before they return.
 */
#include "lv2/editor/editor_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace trevo::lv2 {
namespace {

// Colours are red, green and blue shares from 0 to 1, as cairo takes them.
constexpr double kBackground[3] = {0.12, 0.13, 0.15};
constexpr double kPanel[3]      = {0.07, 0.08, 0.09};
constexpr double kGrid[3]       = {0.24, 0.26, 0.29};
constexpr double kText[3]       = {0.86, 0.88, 0.90};
constexpr double kDimText[3]    = {0.55, 0.58, 0.62};
constexpr double kAccent[3]     = {0.30, 0.62, 0.92};
constexpr double kReduction[3]  = {0.92, 0.32, 0.28};
constexpr double kLevel[3]      = {0.35, 0.80, 0.45};
constexpr double kThreshold[3]  = {0.55, 0.75, 0.95};
constexpr double kDot[3]        = {1.0, 1.0, 1.0};
constexpr double kCurveStepDb   = 0.25; // the curve is drawn through a point every quarter dB
constexpr double kFontSize      = 11.0;
// A strip's choices are written smaller where its segments are too narrow for them at
// kFontSize, in steps of kFontStep px down to kSmallestFontSize.
constexpr double kSmallestFontSize = 8.0;
constexpr double kFontStep         = 0.5;
constexpr double kChoicePadding    = 2.0; // px clear on each side of a choice's name
// The history's height in px that leaves room for a label every 6 dB.
constexpr double kRoomForSixDbLabels = 120.0;
constexpr double kResponseGridHz[]   = {100.0, 1000.0, 10000.0};

// Taking the array by reference makes the compiler refuse anything but three components.
void Colour(cairo_t* cr, const double (&rgb)[3], double alpha = 1.0) {
    cairo_set_source_rgba(cr, rgb[0], rgb[1], rgb[2], alpha);
}

void FillRect(cairo_t* cr, const Rect& r, const double (&rgb)[3]) {
    Colour(cr, rgb);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

// A text placed at its baseline, or ending at x when aligned right, in the face at `sizePx`.
PlacedText Place(cairo_t* cr, std::string text, double x, double baseline, const Rect& box,
                 TextTone tone, double sizePx = kFontSize, bool alignRight = false) {
    PlacedText placed{std::move(text), x, baseline, sizePx, box, tone};
    // Cairo places text by its left origin, so right alignment has to measure first: with an
    // advance of 20 and x at 100 the text starts at 80. The font is selected before that because
    // cairo measures with the current one.
    if (alignRight) {
        SelectFont(cr, sizePx);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, placed.text.c_str(), &extents);
        placed.x = x - extents.x_advance;
    }
    return placed;
}

enum class Align { Left, Centre, Right };

// A line of text in a box, its ink in it: at the box's left, centred or at its right, its
// baseline where the face's ascent and descent are centred on the box's height.
PlacedText PlaceIn(cairo_t* cr, std::string text, const Rect& box, Align align, TextTone tone,
                   double sizePx = kFontSize) {
    SelectFont(cr, sizePx);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    cairo_text_extents_t ink;
    cairo_text_extents(cr, text.c_str(), &ink);
    // A negative bearing means ink left of the origin; with -1 the origin moves 1 px to the right
    // so that the ink starts at the box's edge. A positive bearing is left as it is.
    double x = box.x - std::min(0.0, ink.x_bearing);
    if (align == Align::Centre) {
        // Centres the ink, not the advance: in a box from 10 to 70, ink 20 wide with a bearing of
        // 1 gets its origin at 29 and covers 30 to 50.
        x = box.x + (box.w - ink.width) / 2.0 - ink.x_bearing;
    } else if (align == Align::Right) {
        // The larger of the advance and the ink's right end is used, so a last letter that leans
        // past its advance still stays in the box.
        x = box.x + box.w - std::max(ink.x_advance, ink.x_bearing + ink.width);
    }
    // For a box 14 high, an ascent of 10 and a descent of 3 the baseline lies 10.5 below the top,
    // leaving half a pixel above and below. Using the face's measures, not the ink's, keeps texts
    // in equal boxes on one line.
    const double baseline = box.y + (box.h + font.ascent - font.descent) / 2.0;
    return {std::move(text), x, baseline, sizePx, box, tone};
}

// Saves the state before clipping, so each call needs a cairo_restore() by the caller once the
// clipped drawing is done.
void Clip(cairo_t* cr, const Rect& r) {
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
}

std::string Decibels(double db) {
    char text[16];
    std::snprintf(text, sizeof(text), "%.0f", db);
    return text;
}

void DrawCurve(cairo_t* cr, const EditorLayout& layout, const EditorModel& model) {
    const Rect&              panel = layout.CurvePanel();
    const host::StaticCurve& curve = model.Curve();
    FillRect(cr, panel, kPanel);
    cairo_set_line_width(cr, 1.0);
    for (double db = -72.0; db <= kCurveHighDbfs; db += 12.0) {
        Colour(cr, kGrid);
        cairo_move_to(cr, std::round(layout.CurveX(db)) + 0.5, panel.y);
        cairo_line_to(cr, std::round(layout.CurveX(db)) + 0.5, panel.y + panel.h);
        cairo_move_to(cr, panel.x, std::round(layout.CurveY(db)) + 0.5);
        cairo_line_to(cr, panel.x + panel.w, std::round(layout.CurveY(db)) + 0.5);
        cairo_stroke(cr);
    }
    // The shapes below may reach past the panel, so they are cut at its edge until the restore at
    // the end, which also undoes the line width set meanwhile.
    Clip(cr, panel);
    // The unity line, the knee's extent and the threshold.
    Colour(cr, kGrid);
    cairo_move_to(cr, layout.CurveX(kCurveLowDbfs), layout.CurveY(kCurveLowDbfs));
    cairo_line_to(cr, layout.CurveX(kCurveHighDbfs), layout.CurveY(kCurveHighDbfs));
    cairo_stroke(cr);
    const double kneeLow  = layout.CurveX(curve.KneeLowDbfs());
    const double kneeHigh = layout.CurveX(curve.KneeHighDbfs());
    Colour(cr, kThreshold, 0.12);
    // A knee without width gives an empty rectangle here and two dashed lines in the same place
    // below.
    cairo_rectangle(cr, kneeLow, panel.y, std::max(0.0, kneeHigh - kneeLow), panel.h);
    cairo_fill(cr);
    const double dashes[] = {4.0, 3.0};
    cairo_set_dash(cr, dashes, 2, 0.0);
    Colour(cr, kThreshold, 0.8);
    for (double x : {kneeLow, kneeHigh}) {
        cairo_move_to(cr, x, panel.y);
        cairo_line_to(cr, x, panel.y + panel.h);
    }
    cairo_stroke(cr);
    // The dash pattern stays in the context until it is changed, so it is cleared before the solid
    // threshold line and the curve.
    cairo_set_dash(cr, nullptr, 0, 0.0);
    Colour(cr, kThreshold);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, layout.CurveX(curve.ThresholdDbfs()), panel.y);
    cairo_line_to(cr, layout.CurveX(curve.ThresholdDbfs()), panel.y + panel.h);
    cairo_stroke(cr);

    // The curve itself, from the machine's law.
    Colour(cr, kCurveColour);
    cairo_set_line_width(cr, 2.0);
    bool first = true;
    // The small allowance keeps the end point in the curve should the summed steps land a hair
    // above the upper limit.
    for (double in = kCurveLowDbfs; in <= kCurveHighDbfs + 1e-9; in += kCurveStepDb) {
        const double x = layout.CurveX(in);
        const double y = layout.CurveY(curve.OutputDbfs(in));
        if (first) {
            cairo_move_to(cr, x, y);
            first = false;
        } else {
            cairo_line_to(cr, x, y);
        }
    }
    cairo_stroke(cr);

    // The detector's level on the curve.
    // Without reduction the detector lies below the knee: at most the input's peak there.
    double detector = 0.0;
    // When the model gives no detector level, the input's level stands in, provided it is above
    // the curve's lower end; otherwise no dot is drawn.
    bool   shown    = model.DetectorLevel(&detector);
    if (!shown && model.LevelInDbfs() > kCurveLowDbfs) {
        // With the knee starting at -20, an input of -10 puts the dot at -20 and an input of -50
        // puts it at -50, so the dot never suggests a reduction that is not there.
        detector = std::min<double>(model.LevelInDbfs(), curve.KneeLowDbfs());
        shown    = true;
    }
    if (shown) {
        Colour(cr, kDot);
        // The stroke above emptied the path, so the arc begins a new one and no line joins it to
        // the curve. The dot's height comes from the same law as the curve, which keeps it on the
        // line.
        cairo_arc(cr, layout.CurveX(detector), layout.CurveY(curve.OutputDbfs(detector)), 4.5, 0,
                  2.0 * M_PI);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

// The history's lines and their labels: every 6 dB where the labels fit, else every 12, each
// on a pixel's middle.
double HistoryStepDb(const Rect& panel) {
    return panel.h >= kRoomForSixDbLabels ? 6.0 : 12.0;
}
// Depth grows downwards from the panel's top, where 0 dB lies. The grid and its labels both use
// this function and HistoryStepDb(), so they cannot drift apart.
double HistoryLineY(const Rect& panel, double db) {
    return std::round(panel.y + panel.h * db / kReductionTopDb) + 0.5;
}

void DrawHistory(cairo_t* cr, const EditorLayout& layout, const EditorModel& model) {
    const Rect& panel = layout.HistoryPanel();
    FillRect(cr, panel, kPanel);
    cairo_set_line_width(cr, 1.0);
    for (double db = 0.0; db <= kReductionTopDb; db += HistoryStepDb(panel)) {
        const double y = HistoryLineY(panel, db);
        Colour(cr, kGrid);
        cairo_move_to(cr, panel.x, y);
        cairo_line_to(cr, panel.x + panel.w, y);
        cairo_stroke(cr);
    }
    Clip(cr, panel);
    Colour(cr, kReduction, 0.85);
    // The samples are the posts and the steps the gaps between them, hence one less: sample 0, the
    // newest, lies on the right edge and the last on the left edge.
    const double step = panel.w / static_cast<double>(kHistoryTicks - 1);
    // The outline starts at the top right, follows the samples to the left and returns along the
    // top, so the filled area hangs down from 0 dB.
    cairo_move_to(cr, panel.x + panel.w, panel.y);
    for (int ago = 0; ago < kHistoryTicks; ++ago) {
        // A reduction deeper than the scale is drawn at the panel's lower edge.
        const double db = std::min<double>(model.HistoryDb(ago), kReductionTopDb);
        cairo_line_to(cr, panel.x + panel.w - ago * step, panel.y + panel.h * db / kReductionTopDb);
    }
    cairo_line_to(cr, panel.x, panel.y);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

// With a meter 100 high and a share of 0.25, the bar covers the top 25 px when it hangs from the
// top, else the bottom 25 px. The share is clamped here, so callers may pass one outside 0 to 1.
void DrawMeter(cairo_t* cr, const Rect& meter, double share, const double (&rgb)[3], bool fromTop) {
    FillRect(cr, meter, kPanel);
    share = std::clamp(share, 0.0, 1.0);
    Colour(cr, rgb);
    if (fromTop) {
        cairo_rectangle(cr, meter.x, meter.y, meter.w, meter.h * share);
    } else {
        cairo_rectangle(cr, meter.x, meter.y + meter.h * (1.0 - share), meter.w, meter.h * share);
    }
    cairo_fill(cr);
}

// Linear in dB: the scale's low end gives 0, its high end 1. Levels beyond the ends fall outside
// that range and are left to DrawMeter() to clamp.
double LevelShare(double dbfs) {
    return (dbfs - kMeterLowDbfs) / (kMeterHighDbfs - kMeterLowDbfs);
}

// Only for controls with choices: with none, the clamp's upper bound would lie below its lower
// one. Both callers test span.choices first.
int Selected(const EditorModel& model, Control control) {
    const ControlSpan& span = model.Span(control);
    return static_cast<int>(
        std::lround(std::clamp<double>(model.Value(control), 0.0, span.choices - 1)));
}

// The segment of choice `index` in a strip of `count`.
Rect ChoiceCell(const Rect& strip, int index, int count) {
    // A strip 100 wide with five choices has segments of 20; the second starts at 21 and is 18
    // wide, which leaves 2 px between neighbours. Drawing and texts share this function, so names
    // stay on their segments.
    const double width = strip.w / count;
    return {strip.x + index * width + 1.0, strip.y, width - 2.0, strip.h};
}

// The largest size, down to kSmallestFontSize, at which each of a strip's choices fits its
// segment: the same for the whole strip.
double ChoiceFontSize(cairo_t* cr, Control control, int count, const Rect& cell) {
    double size = kFontSize;
    // Tries 11, 10.5 and so on down to 8.5, and stops at the first size where all names fit. The
    // smallest size is not tested but taken as the last resort, even if a name is then too wide.
    for (; size > kSmallestFontSize; size -= kFontStep) {
        SelectFont(cr, size);
        bool fits = true;
        for (int i = 0; i < count && fits; ++i) {
            cairo_text_extents_t ink;
            cairo_text_extents(cr, EditorModel::ChoiceName(control, i), &ink);
            fits = ink.width <= cell.w - 2.0 * kChoicePadding && ink.height <= cell.h;
        }
        if (fits) {
            break;
        }
    }
    return std::max(size, kSmallestFontSize);
}

void ControlTexts(cairo_t* cr, const EditorLayout& layout, const EditorModel& model,
                  Control control, const TypedEntry& typing, std::vector<PlacedText>* texts) {
    const ControlRect& area = layout.ControlArea(control);
    const ControlSpan& span = model.Span(control);
    texts->push_back(
        PlaceIn(cr, EditorModel::Name(control), area.label, Align::Left, TextTone::Plain));
    if (span.choices > 0) {
        const int    selected = Selected(model, control);
        // All segments of a strip are equally wide, so measuring against the first one is enough.
        const double size =
            ChoiceFontSize(cr, control, span.choices, ChoiceCell(area.track, 0, span.choices));
        for (int i = 0; i < span.choices; ++i) {
            texts->push_back(PlaceIn(cr, EditorModel::ChoiceName(control, i),
                                     ChoiceCell(area.track, i, span.choices), Align::Centre,
                                     i == selected ? TextTone::OnAccent : TextTone::Plain, size));
        }
        return;
    }
    // While this control is being typed into, the typed text replaces the model's value, with an
    // underscore after it as a cursor.
    const bool typed = typing.control == control;
    texts->push_back(PlaceIn(cr, typed ? typing.text + "_" : model.Text(control), area.value,
                             Align::Right, typed ? TextTone::Typed : TextTone::Plain));
}

void DrawControl(cairo_t* cr, const EditorLayout& layout, const EditorModel& model,
                 Control control) {
    const ControlRect& area = layout.ControlArea(control);
    const ControlSpan& span = model.Span(control);
    // A control with choices has a segment for each and no slider; its names are added later by
    // ControlTexts(), on top of these fills.
    if (span.choices > 0) {
        const int selected = Selected(model, control);
        for (int i = 0; i < span.choices; ++i) {
            FillRect(cr, ChoiceCell(area.track, i, span.choices), i == selected ? kAccent : kPanel);
        }
        return;
    }
    const double p     = EditorLayout::Position(span, model.Value(control));
    const Rect&  track = area.track;
    FillRect(cr, track, kPanel);
    // The filled part runs from the track's left end to the value, and the handle drawn next is
    // centred on that point: 3 px wide and reaching 2 px above and below the track.
    FillRect(cr, {track.x, track.y, track.w * p, track.h}, kAccent);
    FillRect(cr, {track.x + track.w * p - 1.5, track.y - 2.0, 3.0, track.h + 4.0}, kText);
}

void DrawResponse(cairo_t* cr, const EditorLayout& layout, const EditorModel& model) {
    const Rect& panel = layout.ResponsePanel();
    FillRect(cr, panel, kPanel);
    cairo_set_line_width(cr, 1.0);
    for (double hz : kResponseGridHz) {
        Colour(cr, kGrid);
        cairo_move_to(cr, std::round(layout.ResponseX(hz)) + 0.5, panel.y);
        cairo_line_to(cr, std::round(layout.ResponseX(hz)) + 0.5, panel.y + panel.h);
        cairo_stroke(cr);
    }
    for (double db = kResponseLowDb; db <= kResponseHighDb; db += 12.0) {
        Colour(cr, kGrid);
        cairo_move_to(cr, panel.x, std::round(layout.ResponseY(db)) + 0.5);
        cairo_line_to(cr, panel.x + panel.w, std::round(layout.ResponseY(db)) + 0.5);
        cairo_stroke(cr);
    }
    Clip(cr, panel);
    Colour(cr, kAccent);
    cairo_set_line_width(cr, 1.5);
    // One point for every 2 px of width, and at least two, because the division by points - 1
    // below would otherwise be by zero on a very narrow panel.
    const int points = std::max(2, static_cast<int>(panel.w / 2.0));
    for (int i = 0; i < points; ++i) {
        // Equal steps in i are equal ratios in frequency: between 100 and 10000 Hz the middle
        // point would be 1000 Hz.
        const double hz = kResponseLowHz * std::pow(kResponseHighHz / kResponseLowHz,
                                                    static_cast<double>(i) / (points - 1));
        // Without a filter the detector's signal is unchanged, which shows as a flat line at 0 dB.
        const double db = model.Filtered() ? model.FilterGainDb(hz) : 0.0;
        // The lower limit lies 10 dB under the scale so that a deep cut runs out through the
        // panel's bottom, where the clip hides it, and does not lie along the edge. It also keeps
        // a gain of minus infinity at a finite height.
        const double y  = layout.ResponseY(std::clamp(db, kResponseLowDb - 10.0, kResponseHighDb));
        if (i == 0) {
            cairo_move_to(cr, layout.ResponseX(hz), y);
        } else {
            cairo_line_to(cr, layout.ResponseX(hz), y);
        }
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

// Returns a reference to a whole array, which Colour() needs for its three components. Plain
// leaves the switch and shares the last return with values outside the enumeration.
const double (&ToneColour(TextTone tone))[3] {
    switch (tone) {
    case TextTone::Dim:
        return kDimText;
    case TextTone::Typed:
        return kAccent;
    case TextTone::OnAccent:
        return kBackground;
    case TextTone::Plain:
        break;
    }
    return kText;
}

} // namespace

void SelectFont(cairo_t* cr, double sizePx) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, sizePx);
}

std::vector<PlacedText> EditorTexts(cairo_t* cr, const EditorLayout& layout,
                                    const EditorModel& model, const TypedEntry& typing) {
    // Measuring selects fonts in the caller's context, so the state is saved here and put back
    // before returning.
    cairo_save(cr);
    std::vector<PlacedText> texts;
    // The scales: a level every 12 dB left of the curve, the history's reduction every 6 dB
    // where they fit (else 12) inside it, the response's gain and frequencies beside it.
    for (double db = kCurveLowDbfs; db <= kCurveHighDbfs; db += 12.0) {
        texts.push_back(Place(cr, Decibels(db), layout.CurvePanel().x - 4.0,
                              layout.CurveY(db) + 4.0, layout.CurveScale(), TextTone::Dim,
                              kFontSize, true));
    }
    const Rect& history = layout.HistoryPanel();
    for (double db = 0.0; db <= kReductionTopDb; db += HistoryStepDb(history)) {
        const double y = HistoryLineY(history, db);
        // The 0 dB line lies at the panel's top, so its label goes below it; the others sit 2 px
        // above their lines.
        texts.push_back(Place(cr, Decibels(db), history.x + 3.0, y + (db == 0.0 ? 11.0 : -2.0),
                              history, TextTone::Dim));
    }
    const Rect& response = layout.ResponsePanel();
    for (double db = kResponseLowDb; db <= kResponseHighDb; db += 12.0) {
        texts.push_back(Place(cr, Decibels(db), response.x - 4.0, layout.ResponseY(db) + 4.0,
                              layout.ResponseScale(), TextTone::Dim, kFontSize, true));
    }
    for (double hz : kResponseGridHz) {
        // Gives \"100\", \"1k\" and \"10k\" for the three grid frequencies.
        texts.push_back(Place(cr, hz >= 1000.0 ? Decibels(hz / 1000.0) + "k" : Decibels(hz),
                              layout.ResponseX(hz) - 8.0, response.y + response.h + 11.0,
                              layout.FrequencyScale(), TextTone::Dim));
    }
    const char* const meterNames[] = {"in", "gr", "out"};
    // The names follow the layout's meter numbers: 0 is the input, 1 the reduction, 2 the output.
    for (int meter = 0; meter < 3; ++meter) {
        texts.push_back(
            PlaceIn(cr, meterNames[meter], layout.MeterName(meter), Align::Centre, TextTone::Dim));
    }

    const Rect& curve = layout.CurvePanel();
    texts.push_back(Place(cr, "out (dBFS)", curve.x + 6.0, curve.y + 14.0, curve, TextTone::Dim));
    texts.push_back(Place(cr, "in (dBFS)", curve.x + curve.w - 6.0, curve.y + curve.h - 6.0, curve,
                          TextTone::Dim, kFontSize, true));
    texts.push_back(Place(cr, "gain reduction, 4 s", history.x + history.w - 4.0,
                          history.y + history.h - 6.0, history, TextTone::Dim, kFontSize, true));
    texts.push_back(Place(cr, "what the detector hears", response.x + 4.0, response.y + 12.0,
                          response, TextTone::Dim));
    for (const host::ControlRow& row : host::ControlRows()) {
        // The layout decides which controls this plug-in variant has; DrawEditor() applies the
        // same test, so a name appears only with its control.
        if (layout.Shows(row.control)) {
            ControlTexts(cr, layout, model, row.control, typing, &texts);
        }
    }
    // What the plug-in reports of itself: its latency, when it has any (a lookahead).
    const std::string latency = model.LatencyText();
    if (!latency.empty()) {
        const Rect& line = layout.StatusLine();
        texts.push_back(PlaceIn(cr, latency, line, Align::Left, TextTone::Dim));
    }
    cairo_restore(cr);
    return texts;
}

// The order matters, as later parts cover earlier ones: the background paints over everything, and
// the texts come last because several lie inside panels that are filled first.
void DrawEditor(cairo_t* cr, const EditorLayout& layout, const EditorModel& model,
                const TypedEntry& typing) {
    cairo_save(cr);
    SelectFont(cr, kFontSize);
    Colour(cr, kBackground);
    cairo_paint(cr);
    DrawCurve(cr, layout, model);
    DrawHistory(cr, layout, model);
    DrawMeter(cr, layout.InputMeter(), LevelShare(model.LevelInDbfs()), kLevel, false);
    DrawMeter(cr, layout.ReductionMeter(), model.GainReductionDb() / kReductionTopDb, kReduction,
              true);
    DrawMeter(cr, layout.OutputMeter(), LevelShare(model.LevelOutDbfs()), kLevel, false);
    for (const host::ControlRow& row : host::ControlRows()) {
        if (layout.Shows(row.control)) {
            DrawControl(cr, layout, model, row.control);
        }
    }
    DrawResponse(cr, layout, model);
    for (const PlacedText& text : EditorTexts(cr, layout, model, typing)) {
        // The size has to be the one the text was measured with, or centred and right-aligned
        // texts would miss their places.
        SelectFont(cr, text.fontSize);
        Colour(cr, ToneColour(text.tone));
        cairo_move_to(cr, text.x, text.baseline);
        cairo_show_text(cr, text.text.c_str());
    }
    cairo_restore(cr);
}

// The caller owns the returned surface and releases it with cairo_surface_destroy(). The layout is
// made for the same width and height, so the picture fills the image.
cairo_surface_t* RenderEditor(const EditorModel& model, int width, int height,
                              const TypedEntry& typing) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t*         cr      = cairo_create(surface);
    DrawEditor(cr, EditorLayout(width, height, model.PluginVariant()), model, typing);
    // Destroying the context drops only its own reference to the surface. The flush then completes
    // pending drawing, so the pixels can be read directly.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

} // namespace trevo::lv2
