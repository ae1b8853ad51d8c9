// The editor's picture, drawn with cairo: the same function paints the window and the
// off-screen images the tests compare with it.
#ifndef TREVO_LV2_EDITOR_EDITOR_DRAWING_H
#define TREVO_LV2_EDITOR_EDITOR_DRAWING_H

#include <cairo/cairo.h>

#include <optional>
#include <string>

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

// Paints the whole editor for `model` at the layout's size.
void DrawEditor(cairo_t* cr, const EditorLayout& layout, const EditorModel& model,
                const TypedEntry& typing = {});

// The editor off-screen: a new ARGB32 image surface of `width` x `height` holding it (the
// caller destroys it).
cairo_surface_t* RenderEditor(const EditorModel& model, int width, int height,
                              const TypedEntry& typing = {});

} // namespace trevo::lv2

#endif
