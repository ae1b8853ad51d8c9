// The editor's picture, drawn with cairo: the same function paints the window and the
// off-screen images the tests compare with it.
#ifndef TREVO_LV2_EDITOR_EDITOR_DRAWING_H
#define TREVO_LV2_EDITOR_EDITOR_DRAWING_H

#include <cairo/cairo.h>

#include <optional>
#include <string>
#include <vector>

#include "lv2/editor/editor_layout.h"
#include "lv2/editor/editor_model.h"

namespace trevo::lv2 {

// The curve's colour, (red, green, blue) in 0..1: tests find the curve by it.
constexpr double kCurveColour[3] = {0.98, 0.70, 0.15};

// A value being typed into a control, shown in place of its value.
struct TypedEntry {
    std::optional<Control> control;
    std::string            text;
};

// How a text is coloured: the plain one of names and values, the dim one of captions and
// status, the one of a value being typed, and the one on a selected choice.
enum class TextTone { Plain, Dim, Typed, OnAccent };

// A line of text the editor writes: its baseline's start, its font size in px and the box it
// has to stay inside (a row's label or value, a choice's segment, a panel, the status line).
struct PlacedText {
    std::string text;
    double      x        = 0.0;
    double      baseline = 0.0;
    double      fontSize = 0.0;
    Rect        box;
    TextTone    tone = TextTone::Plain;
};

// Sets the editor's face at `sizePx` on `cr`: what every text is written and measured in.
void SelectFont(cairo_t* cr, double sizePx);

// The texts of the controls' rows, their choices, the panels' captions and the status line, as
// DrawEditor writes them for `model` at the layout's size (measured on `cr`).
std::vector<PlacedText> EditorTexts(cairo_t* cr, const EditorLayout& layout,
                                    const EditorModel& model, const TypedEntry& typing = {});

// Paints the whole editor for `model` at the layout's size.
void DrawEditor(cairo_t* cr, const EditorLayout& layout, const EditorModel& model,
                const TypedEntry& typing = {});

// The editor off-screen: a new ARGB32 image surface of `width` x `height` holding it (the
// caller destroys it).
cairo_surface_t* RenderEditor(const EditorModel& model, int width, int height,
                              const TypedEntry& typing = {});

} // namespace trevo::lv2

#endif
