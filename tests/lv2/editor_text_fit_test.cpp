// Every text the editor writes fits the box it belongs to, measured in the face and size the
// drawing writes it in, for each plug-in at the sizes a host can give its window; the panels and
// the controls' rows stay apart and inside the window. The texts are the control table's and
// the model's own, at the values that make them longest.
#include <gtest/gtest.h>

#include <cairo/cairo.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/machine_session.h"
#include "lv2/editor/editor_drawing.h"
#include "lv2/editor/editor_layout.h"
#include "lv2/editor/editor_model.h"
#include "tests/lv2/lv2_support.h"
#include "tests/support/built_machine.h"

namespace trevo::testing {
namespace {

// Smaller than this a text is no longer read at a glance, in px.
constexpr double kSmallestReadableFontPx = 8.0;

// The name shows up only in failure traces. Width and height drive the layout and also name the
// saved picture, so two entries with the same pair would write to the same file.
struct WindowSize {
    const char* name;
    int         width;
    int         height;
};

// Besides sizes that grow both ways, two entries stretch one axis while the other stays at its
// smallest, so a layout that derives a width from the height, or the reverse, is tried at both
// extremes.
const WindowSize kWindowSizes[] = {
    {"smallest", lv2::kSmallestWidth, lv2::kSmallestHeight},
    {"a little larger", 680, 470},
    {"between", 740, 500},
    {"preferred", lv2::kPreferredWidth, lv2::kPreferredHeight},
    {"large", 1280, 900},
    {"wide but short", 1600, lv2::kSmallestHeight},
    {"tall but narrow", lv2::kSmallestWidth, 1000},
};

// Pointers to the variants themselves; all three tests run over this list, so a variant added here
// is covered by each of them.
const lv2::Variant* const kPlugins[] = {&lv2::kMono, &lv2::kStereo, &lv2::kStereoSideChain};

// Every control at one end of its span (the choices at their last), or at its default; with
// the longest latency line the plug-in can report (20 ms of lookahead at 192 kHz).
struct ValueSetting {
    const char*                                    name;
    // Maps a control's span to the value to set. An empty function means that no control is set
    // and the model keeps the values it was constructed with.
    std::function<double(const lv2::ControlSpan&)> value;
};

// The entry with nullptr has a second role: the first test saves its pictures for that setting
// alone, so without such an entry no picture is written.
const ValueSetting kValueSettings[] = {
    {"lowest", [](const lv2::ControlSpan& span) { return span.lowest; }},
    {"highest", [](const lv2::ControlSpan& span) { return span.highest; }},
    {"default", nullptr},
};

// Builds a fresh model for one variant and one setting. The values go in through SetControl, so
// the texts read later come from the model's own formatting and not from strings kept in this
// test.
lv2::EditorModel ModelAt(const lv2::Variant& variant, const ValueSetting& setting) {
    lv2::EditorModel model(Conversion(), variant);
    if (setting.value) {
        // Runs over the whole control table, including rows the variant may not show; callers ask
        // the layout which of them count.
        for (const host::ControlRow& row : host::ControlRows()) {
            model.SetControl(row.control,
                             static_cast<float>(setting.value(model.Span(row.control))));
        }
    }
    // 3840 samples at 192000 samples a second are 3840 / 192000 = 0.02 s, the 20 ms named above.
    // Latency and rate have to be changed together to keep that length.
    model.SetLatency(3840.0f);
    model.SetHostRate(192000.0);
    return model;
}

// Formats a rectangle for failure messages, rounded to one decimal. An overlap of a few hundredths
// of a pixel can therefore fail a check while the printed numbers seem to touch exactly.
std::string Show(const lv2::Rect& r) {
    char text[96];
    std::snprintf(text, sizeof(text), "(%.1f, %.1f) %.1f x %.1f", r.x, r.y, r.w, r.h);
    return text;
}

// Shared edges count as inside: a box from 10 to 30 lies inside another from 10 to 30. The small
// tolerance absorbs floating-point error in sums such as x + w, and is far below anything visible.
bool Inside(const lv2::Rect& inner, const lv2::Rect& outer) {
    constexpr double kRounding = 1e-9;
    return inner.x >= outer.x - kRounding && inner.y >= outer.y - kRounding &&
           inner.x + inner.w <= outer.x + outer.w + kRounding &&
           inner.y + inner.h <= outer.y + outer.h + kRounding;
}

// True as soon as one side of either rectangle clears the other. Touching is allowed: with a from
// 0 to 10 and b starting at 10, b.x >= a.x + a.w holds. Unlike Inside there is no tolerance, so
// neighbours have to meet exactly or leave a gap.
bool Apart(const lv2::Rect& a, const lv2::Rect& b) {
    return a.x >= b.x + b.w || b.x >= a.x + a.w || a.y >= b.y + b.h || b.y >= a.y + a.h;
}

// The pixels a text inks, where the drawing writes it, in its face and size.
lv2::Rect Inked(cairo_t* cr, const lv2::PlacedText& text) {
    // Cairo measures with the font currently set on the context, so this has to come before the
    // extents are taken, and again for each text because sizes differ.
    lv2::SelectFont(cr, text.fontSize);
    cairo_text_extents_t ink;
    cairo_text_extents(cr, text.text.c_str(), &ink);
    // Bearings are offsets from the pen position to the ink's top left corner, and y_bearing is
    // negative for ink above the baseline. With a baseline at 100, a y_bearing of -9 and a height
    // of 11, the ink runs from 91 to 102, descenders included.
    return {text.x + ink.x_bearing, text.baseline + ink.y_bearing, ink.width, ink.height};
}

TEST(EditorTextFit, EveryTextFitsItsBoxForEachPluginAtEverySize) {
    // The surface is there only to give cairo a context to measure text with; its 8 x 8 pixels do
    // not limit the extents.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t*         cr      = cairo_create(surface);
    for (const lv2::Variant* plugin : kPlugins) {
        SCOPED_TRACE(plugin->name);
        for (const WindowSize& size : kWindowSizes) {
            SCOPED_TRACE(std::string(size.name) + " " + std::to_string(size.width) + " x " +
                         std::to_string(size.height));
            const lv2::EditorLayout layout(size.width, size.height, *plugin);
            for (const ValueSetting& setting : kValueSettings) {
                SCOPED_TRACE(setting.name);
                const lv2::EditorModel             model = ModelAt(*plugin, setting);
                const std::vector<lv2::PlacedText> texts = lv2::EditorTexts(cr, layout, model);

                // What has to be written: every shown control's name, a slider's value, each
                // choice of a strip, and the latency.
                std::map<std::string, int> expected;
                for (const host::ControlRow& row : host::ControlRows()) {
                    if (!layout.Shows(row.control)) {
                        continue;
                    }
                    // Texts are counted, not just collected, because two controls can show the
                    // same string. If two sliders both read the same value, that string has to be
                    // written twice.
                    ++expected[lv2::EditorModel::Name(row.control)];
                    const lv2::ControlSpan& span = model.Span(row.control);
                    // A span with no choices is a slider, which has one value text; the loop below
                    // then runs zero times. A strip takes the other path and has every choice
                    // written, not just the selected one.
                    if (span.choices == 0) {
                        ++expected[model.Text(row.control)];
                    }
                    for (int i = 0; i < span.choices; ++i) {
                        ++expected[lv2::EditorModel::ChoiceName(row.control, i)];
                    }
                }
                ++expected[model.LatencyText()];
                std::map<std::string, int> written;
                for (const lv2::PlacedText& text : texts) {
                    ++written[text.text];
                }
                for (const auto& [text, count] : expected) {
                    // At least, not exactly: a heading or scale may use the same string as a
                    // control. A text that was never written reads as 0 from the map and fails
                    // here.
                    EXPECT_GE(written[text], count) << "\"" << text << "\" is not written";
                }

                std::vector<lv2::Rect> inked;
                for (const lv2::PlacedText& text : texts) {
                    SCOPED_TRACE("\"" + text.text + "\"");
                    EXPECT_GE(text.fontSize, kSmallestReadableFontPx);
                    const lv2::Rect ink = Inked(cr, text);
                    EXPECT_TRUE(Inside(ink, text.box))
                        << "inks " << Show(ink) << ", its box is " << Show(text.box);
                    // Together with the check above, this keeps the ink itself inside the window.
                    EXPECT_TRUE(Inside(text.box, {0.0, 0.0, static_cast<double>(size.width),
                                                  static_cast<double>(size.height)}))
                        << Show(text.box);
                    // Compares with the earlier texts only, so each pair is tested once. One
                    // rectangle is pushed per text, in order, which is what lets index i name the
                    // matching entry of texts; skipping a text in this loop would break that.
                    for (std::size_t i = 0; i < inked.size(); ++i) {
                        EXPECT_TRUE(Apart(ink, inked[i])) << "overlaps \"" << texts[i].text << "\"";
                    }
                    inked.push_back(ink);
                }
                if (setting.value == nullptr) {
                    // Kept for a look: the picture a user gets at this size.
                    cairo_surface_t* image = lv2::RenderEditor(model, size.width, size.height);
                    cairo_surface_write_to_png(image,
                                               (TestFolder() + "editor-" + plugin->uriSuffix + "-" +
                                                std::to_string(size.width) + "x" +
                                                std::to_string(size.height) + ".png")
                                                   .c_str());
                    // The surface returned by RenderEditor is released here, once per plug-in and
                    // size.
                    cairo_surface_destroy(image);
                }
            }
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(EditorTextFit, RowsAndPanelsStayApartAndInsideTheWindowForEachPluginAtEverySize) {
    for (const lv2::Variant* plugin : kPlugins) {
        SCOPED_TRACE(plugin->name);
        // One model at its defaults is enough, since the layout is built from the size and the
        // variant alone; the model only tells which controls exist and which are sliders.
        const lv2::EditorModel model(Conversion(), *plugin);
        for (const WindowSize& size : kWindowSizes) {
            SCOPED_TRACE(std::string(size.name) + " " + std::to_string(size.width) + " x " +
                         std::to_string(size.height));
            const lv2::EditorLayout layout(size.width, size.height, *plugin);
            const lv2::Rect         window = {0.0, 0.0, static_cast<double>(size.width),
                                              static_cast<double>(size.height)};
            std::vector<std::pair<std::string, lv2::Rect>> parts = {
                {"curve", layout.CurvePanel()},
                {"history", layout.HistoryPanel()},
                {"response", layout.ResponsePanel()},
                {"input meter", layout.InputMeter()},
                {"reduction meter", layout.ReductionMeter()},
                {"output meter", layout.OutputMeter()},
                {"status line", layout.StatusLine()},
                {"curve's scale", layout.CurveScale()},
                {"response's scale", layout.ResponseScale()},
                {"frequencies", layout.FrequencyScale()},
                {"input meter's name", layout.MeterName(0)},
                {"reduction meter's name", layout.MeterName(1)},
                {"output meter's name", layout.MeterName(2)},
            };
            for (const host::ControlRow& row : host::ControlRows()) {
                // Layout and model each decide which controls a variant has, and the two have to
                // agree for every row, hidden ones included.
                EXPECT_EQ(layout.Shows(row.control), model.Has(row.control)) << row.portSymbol;
                if (!layout.Shows(row.control)) {
                    continue;
                }
                SCOPED_TRACE(row.portSymbol);
                const lv2::ControlRect& area = layout.ControlArea(row.control);
                // Only the whole row joins the list. Label, track and value are checked to lie
                // within it, so rows that stay apart keep their contents apart too.
                parts.emplace_back(row.portSymbol, area.row);
                EXPECT_TRUE(Inside(area.label, area.row)) << Show(area.label);
                EXPECT_TRUE(Inside(area.track, area.row)) << Show(area.track);
                EXPECT_TRUE(Apart(area.label, area.track));
                // Only a slider has its value box checked; a strip writes its choices within the
                // track.
                if (model.Span(row.control).choices == 0) {
                    EXPECT_TRUE(Inside(area.value, area.row)) << Show(area.value);
                    EXPECT_TRUE(Apart(area.label, area.value));
                    EXPECT_TRUE(Apart(area.value, area.track));
                }
            }
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const auto& [name, rect] = parts[i];
                // A rectangle collapsed to zero width or height could still pass Inside, so a
                // positive size is required separately.
                EXPECT_GT(rect.w, 0.0) << name;
                EXPECT_GT(rect.h, 0.0) << name;
                EXPECT_TRUE(Inside(rect, window)) << name << " at " << Show(rect);
                // Each pair is compared once; the 13 fixed parts alone give 13 * 12 / 2 = 78
                // pairs, before the controls' rows are added.
                for (std::size_t j = 0; j < i; ++j) {
                    EXPECT_TRUE(Apart(rect, parts[j].second))
                        << name << " at " << Show(rect) << " overlaps " << parts[j].first << " at "
                        << Show(parts[j].second);
                }
            }
        }
    }
}

// Ties the drawing to the pointer handling: the place where a choice's name is written, given back
// to ChoiceAt, has to return that choice's index.
TEST(EditorTextFit, EachChoiceIsWrittenInTheSegmentThePointerPicksIt) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t*         cr      = cairo_create(surface);
    for (const lv2::Variant* plugin : kPlugins) {
        SCOPED_TRACE(plugin->name);
        const lv2::EditorModel model(Conversion(), *plugin);
        for (const WindowSize& size : kWindowSizes) {
            SCOPED_TRACE(size.name);
            const lv2::EditorLayout            layout(size.width, size.height, *plugin);
            const std::vector<lv2::PlacedText> texts = lv2::EditorTexts(cr, layout, model);
            for (const host::ControlRow& row : host::ControlRows()) {
                const lv2::ControlSpan& span = model.Span(row.control);
                if (!layout.Shows(row.control) || span.choices == 0) {
                    continue;
                }
                const lv2::Rect& strip = layout.ControlArea(row.control).track;
                for (int i = 0; i < span.choices; ++i) {
                    const std::string name = lv2::EditorModel::ChoiceName(row.control, i);
                    SCOPED_TRACE(name);
                    int found = 0;
                    for (const lv2::PlacedText& text : texts) {
                        // Name and place both have to match, so the same word in another control's
                        // strip or in a heading is passed over.
                        if (text.text != name || !Inside(text.box, strip)) {
                            continue;
                        }
                        ++found;
                        // Probes the middle of the text's box: a box at x = 100 with a width of 40
                        // is tested at 120. The segments' edges are not probed.
                        EXPECT_EQ(layout.ChoiceAt(span, row.control, text.box.x + 0.5 * text.box.w),
                                  i);
                    }
                    // Without this count a choice that is missing from its strip would pass, as
                    // the check in the loop would never run. A count of 2 would mean a repeated
                    // name within one strip.
                    EXPECT_EQ(found, 1) << "written once in its strip";
                }
            }
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

} // namespace
} // namespace trevo::testing
