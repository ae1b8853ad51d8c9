// The editor's off-screen picture against the machine: its curve passes through the points
// `trevo curve` measures, at every size, and its other parts follow the ports.
#include <gtest/gtest.h>

#include <cairo/cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/machine_session.h"
#include "host/parameter_units.h"
#include "lv2/editor/editor_drawing.h"
#include "lv2/editor/editor_layout.h"
#include "lv2/editor/editor_model.h"
#include "tests/lv2/lv2_support.h"
#include "tests/support/built_machine.h"

namespace trevo::testing {
namespace {

// Fixed notation with six decimals, never an exponent, so that the text can go straight before a
// unit on the command line: -45.5 becomes "-45.500000".
std::string Decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.6f", value);
    return text;
}

// The gain law's controls in the ports' units, and the same for `trevo curve`.
struct CurveSetting {
    const char* name;
    float       thresholdDbfs, ratio, kneeDb, makeupDb;
};

// Knees are given as widths in dB, like the other fields, so one number serves both the editor
// model and the command line. The set covers hard and soft knees, with and without makeup gain.
const CurveSetting kCurveSettings[] = {
    {"Defaults", 0.0f, 2.5f, static_cast<float>(host::KneeWidthDb(60)), 0.0f},
    {"HardKnee", -20.0f, 4.0f, 0.0f, 0.0f},
    {"SoftKneeWithMakeup", -30.0f, 10.0f, static_cast<float>(host::KneeWidthDb(10)), 6.0f},
    {"GentleLowThreshold", -45.5f, 2.0f, static_cast<float>(host::KneeWidthDb(4)), 3.0f},
    {"Limiter", -3.0f, 25.0f, 0.0f, 0.0f},
};

// Only the number of entries is used, as the count of points a run must return. It has to match
// the span in `TrevoCurve`: -60 to 0 in steps of 15 gives five levels.
constexpr double kMeasuredLevels[] = {-60.0, -45.0, -30.0, -15.0, 0.0};

struct Measured {
    double inputDbfs;
    double outputDbfs;
};

// Runs the command-line host through the shell and reads back the CSV it writes. The program's own
// output is discarded, so a failure shows only in the exit status and in the points returned.
std::vector<Measured> TrevoCurve(const CurveSetting& setting) {
    const std::string csv     = TestFolder() + "curve.csv";
    const std::string command = std::string(TREVO_CLI_PROGRAM) + " --machine '" +
                                TREVO_MACHINE_PATH + "' curve --from -60 --to 0 --step 15" +
                                " --set Treshold=" + Decimal(setting.thresholdDbfs) + "dB" +
                                " --set Ratio=" + Decimal(setting.ratio) + ":1" +
                                " --set Knee=" + Decimal(setting.kneeDb) + "dB" +
                                " --set Gain=" + Decimal(setting.makeupDb) + "dB --csv '" + csv +
                                "' >/dev/null 2>&1";
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. After a failure the reading goes on, and a file that doesn't open yields no
    // points; the caller checks the count.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream         file(csv);
    std::string           line;
    std::vector<Measured> points;
    std::getline(file, line); // the header
    while (std::getline(file, line)) {
        Measured           point{};
        char               comma = 0;
        std::istringstream fields(line);
        // For a line such as "-30,-24.5" the first number stops at the comma, `comma` swallows it
        // and the second number follows. Any further columns are ignored.
        fields >> point.inputDbfs >> comma >> point.outputDbfs;
        points.push_back(point);
    }
    return points;
}

// Accepts a range of orange to yellow tones rather than one exact colour, so blended pixels count
// while they stay inside the limits. 0xffe0a040 passes with red 224, green 160 and blue 64; white
// fails on green and blue. Alpha is ignored.
bool IsCurveColour(const unsigned char* pixel) {
    // ARGB32 in native byte order: blue, green, red, alpha on little-endian machines.
    const std::uint32_t argb  = *reinterpret_cast<const std::uint32_t*>(pixel);
    const int           red   = (argb >> 16) & 0xff;
    const int           green = (argb >> 8) & 0xff;
    const int           blue  = argb & 0xff;
    return red > 170 && green > 100 && green < 210 && blue < 110;
}

// The middle of the curve-coloured run of column `x` nearest `y`, in pixel coordinates
// (a pixel's centre is at +0.5), or none.
std::optional<double> CurveRowNear(cairo_surface_t* image, int x, double y) {
    const unsigned char*  data   = cairo_image_surface_get_data(image);
    const int             stride = cairo_image_surface_get_stride(image);
    const int             height = cairo_image_surface_get_height(image);
    std::optional<double> best;
    // Walks the column from top to bottom and treats each unbroken stretch of curve-coloured
    // pixels as one candidate, since other marks in the same colour may share the column.
    for (int row = 0; row < height; ++row) {
        if (!IsCurveColour(data + row * stride + 4 * x)) {
            continue;
        }
        int end = row;
        while (end + 1 < height && IsCurveColour(data + (end + 1) * stride + 4 * x)) {
            ++end;
        }
        // The extra 0.5 turns row indices into pixel-centre coordinates: rows 10 to 12 give 11.5,
        // the centre of row 11, and rows 10 to 11 give 11.0, the edge between them.
        const double middle = 0.5 * (row + end) + 0.5;
        // The strict comparison keeps the upper run when two are equally far from `y`.
        if (!best || std::fabs(middle - y) < std::fabs(*best - y)) {
            best = middle;
        }
        // Continue below this run. Otherwise its lower part would be measured again as a shorter
        // run with another middle, which could lie closer to `y` and hide a misplaced line.
        row = end;
    }
    return best;
}

// Compares in two stages: first the model's curve with the measured points in dB, then the drawn
// pixels with the same points. A failure in the first stage is a fault in the gain law, one only
// in the second is a fault in the drawing.
TEST(EditorDrawing, CurvePassesThroughWhatTrevoCurveMeasuresAtEverySize) {
    if (*TREVO_CLI_PROGRAM == '\0') {
        GTEST_SKIP() << "the command-line host is not part of this build";
    }
    for (const CurveSetting& setting : kCurveSettings) {
        SCOPED_TRACE(setting.name);
        lv2::EditorModel model(Conversion());
        // The model takes the very numbers that `TrevoCurve` puts on the command line, so both
        // sides describe the same setting.
        model.SetControl(lv2::Control::Threshold, setting.thresholdDbfs);
        model.SetControl(lv2::Control::Ratio, setting.ratio);
        model.SetControl(lv2::Control::Knee, setting.kneeDb);
        model.SetControl(lv2::Control::Makeup, setting.makeupDb);
        const std::vector<Measured> measured = TrevoCurve(setting);
        // Fatal, because the loops below run over `measured` and would pass without checking
        // anything if it were empty.
        ASSERT_EQ(measured.size(), std::size(kMeasuredLevels));
        for (const Measured& point : measured) {
            EXPECT_NEAR(model.Curve().OutputDbfs(point.inputDbfs), point.outputDbfs, 0.1)
                << "at " << point.inputDbfs << " dBFS";
        }
        for (const auto& [width, height] :
             {std::pair{lv2::kPreferredWidth, lv2::kPreferredHeight},
              std::pair{lv2::kSmallestWidth, lv2::kSmallestHeight}, std::pair{1280, 900}}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            cairo_surface_t*        image = lv2::RenderEditor(model, width, height);
            // The layout must be built for the same size as the picture, as it supplies the
            // coordinates at which the curve is looked for.
            const lv2::EditorLayout layout(width, height);
            for (const Measured& point : measured) {
                const double x = layout.CurveX(point.inputDbfs);
                const double y = layout.CurveY(point.outputDbfs);
                // The column whose centre lies nearest the level.
                const int                   column = static_cast<int>(std::floor(x));
                const std::optional<double> row    = CurveRowNear(image, column, y);
                ASSERT_TRUE(row.has_value()) << "no curve in column " << column;
                // One pixel of tolerance takes in two small offsets: the column's centre can be
                // half a pixel away from `x`, and the middle of a run moves in steps of half a
                // row.
                EXPECT_NEAR(*row, y, 1.0) << "at " << point.inputDbfs << " dBFS";
            }
            cairo_surface_destroy(image);
        }
    }
}

TEST(EditorDrawing, FollowsTheMetersAndControls) {
    // Each report the ports give changes the picture; the same reports give the same picture.
    const auto render = [](const std::function<void(lv2::EditorModel&)>& change) {
        // A new model for every picture, so that no change carries over into the next one.
        lv2::EditorModel model(Conversion());
        change(model);
        cairo_surface_t*           image = lv2::RenderEditor(model, 700, 480);
        const auto*                data  = cairo_image_surface_get_data(image);
        // The pixels belong to the surface, so they are copied before it is destroyed. The 480
        // rows must match the height rendered above.
        std::vector<unsigned char> pixels(data, data + cairo_image_surface_get_stride(image) * 480);
        cairo_surface_destroy(image);
        return pixels;
    };
    const auto plain = render([](lv2::EditorModel&) {});
    // Two untouched models must give identical bytes; without that, the inequalities below would
    // prove nothing.
    EXPECT_EQ(render([](lv2::EditorModel&) {}), plain);
    const std::vector<std::pair<const char*, std::function<void(lv2::EditorModel&)>>> changes = {
        {"input level", [](lv2::EditorModel& m) { m.SetLevelIn(-12.0f); }},
        {"output level", [](lv2::EditorModel& m) { m.SetLevelOut(-12.0f); }},
        {"gain reduction", [](lv2::EditorModel& m) { m.SetGainReduction(6.0f); }},
        {"history",
         [](lv2::EditorModel& m) {
             m.SetGainReduction(6.0f);
             // The tick records the 6 dB in the history. The reduction then returns to 0, so what
             // still differs from the plain picture is the recorded trace and not the current
             // meter.
             m.Tick();
             m.SetGainReduction(0.0f);
         }},
        {"filter type", [](lv2::EditorModel& m) { m.SetControl(lv2::Control::FilterType, 2); }},
        {"cutoff", [](lv2::EditorModel& m) { m.SetControl(lv2::Control::Cutoff, 2000); }},
        {"attack", [](lv2::EditorModel& m) { m.SetControl(lv2::Control::Attack, 2); }},
        {"mode", [](lv2::EditorModel& m) { m.SetControl(lv2::Control::Mode, 2); }},
    };
    for (const auto& [name, change] : changes) {
        EXPECT_NE(render(change), plain) << name;
    }
}

// Checks the level the model works out, not the pixels of the dot. Above a hard knee the reduction
// is the overshoot times (1 - 1/ratio), so 12 dB at 4:1 means 12 / 0.75 = 16 dB over the
// threshold.
TEST(EditorDrawing, DotSitsOnTheCurveAtTheDetectorLevelBehindTheGainReduction) {
    lv2::EditorModel model(Conversion());
    model.SetControl(lv2::Control::Threshold, -30.0f);
    model.SetControl(lv2::Control::Ratio, 4.0f);
    model.SetControl(lv2::Control::Knee, 0.0f);
    // 12 dB of reduction at 4:1 over a hard knee at -30 dBFS: the detector is at -14 dBFS.
    model.SetGainReduction(12.0f);
    double level = 0.0;
    ASSERT_TRUE(model.DetectorLevel(&level));
    EXPECT_NEAR(level, -14.0, 0.01);
    model.SetGainReduction(0.0f);
    // With no reduction the law can't be inverted: every level up to the threshold gives 0 dB, so
    // there is no single detector level to report.
    EXPECT_FALSE(model.DetectorLevel(&level));
}

// The host's own controls of each plug-in: the ones its ports have, and only those.
struct HostControls {
    const char*         name;
    // A reference, not a copy: the variant must outlive the table, as the namespace-level ones
    // used here do.
    const lv2::Variant& variant;
    // Whether this variant has the Link control. The other two host controls are expected in every
    // variant.
    bool                link;
};

const HostControls kHostControls[] = {
    {"Stereo", lv2::kStereo, true},
    {"Mono", lv2::kMono, false},
    {"StereoSideChain", lv2::kStereoSideChain, true},
};

constexpr lv2::Control kHostSide[] = {lv2::Control::Link, lv2::Control::Lookahead,
                                      lv2::Control::Mix};

// Whether any pixel of `area` differs from the editor's background.
bool DrawnIn(cairo_surface_t* image, const lv2::Rect& area) {
    const unsigned char* data       = cairo_image_surface_get_data(image);
    const int            stride     = cairo_image_surface_get_stride(image);
    // The top-left pixel stands for the background, so nothing may be drawn in that corner. The
    // mask drops alpha, leaving only the colour to compare.
    const std::uint32_t  background = *reinterpret_cast<const std::uint32_t*>(data) & 0xffffff;
    // Bounds are cut to whole pixels and the end is excluded: y 10.6 with height 4 covers rows 10
    // to 13. There is no clipping, so `area` must lie inside the image.
    for (int y = static_cast<int>(area.y); y < static_cast<int>(area.y + area.h); ++y) {
        for (int x = static_cast<int>(area.x); x < static_cast<int>(area.x + area.w); ++x) {
            if ((*reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x) & 0xffffff) !=
                background) {
                return true;
            }
        }
    }
    return false;
}

TEST(EditorDrawing, ShowsTheHostControlsEachPluginHasWithTheirRowsFacts) {
    for (const HostControls& plugin : kHostControls) {
        SCOPED_TRACE(plugin.name);
        // The variant goes to both the model and the layout below; the two have to agree for the
        // areas to match the picture.
        const lv2::EditorModel model(Conversion(), plugin.variant);
        for (const auto& [width, height] : {std::pair{lv2::kPreferredWidth, lv2::kPreferredHeight},
                                            std::pair{lv2::kSmallestWidth, lv2::kSmallestHeight}}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            const lv2::EditorLayout layout(width, height, plugin.variant);
            cairo_surface_t*        image = lv2::RenderEditor(model, width, height);
            // Kept for a look: the picture a user gets at this size.
            cairo_surface_write_to_png(image, (TestFolder() + "editor-" + plugin.name + "-" +
                                               std::to_string(width) + ".png")
                                                  .c_str());
            for (lv2::Control control : kHostSide) {
                const host::ControlRow& row = host::RowOf(control);
                SCOPED_TRACE(row.portSymbol);
                const bool expected = control != lv2::Control::Link || plugin.link;
                EXPECT_EQ(layout.Shows(control), expected);
                EXPECT_EQ(model.Has(control), expected);
                if (!expected) {
                    // Probes a point 10 units below the Q row and 5 in from its left edge, where
                    // the first host control sits. Without a link that point must hit the
                    // lookahead.
                    EXPECT_EQ(layout.ControlAt(layout.ControlArea(lv2::Control::Q).row.x + 5.0,
                                               layout.ControlArea(lv2::Control::Q).row.y +
                                                   layout.ControlArea(lv2::Control::Q).row.h +
                                                   10.0),
                              lv2::Control::Lookahead)
                        << "the lookahead moves up into the link's place";
                    // A hidden control has no drawing or area of its own to check.
                    continue;
                }
                const lv2::ControlRect& area = layout.ControlArea(control);
                EXPECT_TRUE(DrawnIn(image, area.track)) << "its slider or choices";
                EXPECT_TRUE(DrawnIn(image, {area.row.x, area.row.y, 60.0, 14.0})) << "its label";
                // Hit testing has to agree with the layout: the centre of the track leads back to
                // the control that owns it.
                EXPECT_EQ(layout.ControlAt(area.track.x + area.track.w / 2.0,
                                           area.track.y + area.track.h / 2.0),
                          control);
                // Inside the window, clear of every other control's row.
                EXPECT_GE(area.row.x, 0.0);
                EXPECT_LE(area.row.x + area.row.w, width);
                EXPECT_LE(area.row.y + area.row.h, height);
                for (const host::ControlRow& other : host::ControlRows()) {
                    const lv2::Rect& r = layout.ControlArea(other.control).row;
                    // A row isn't compared with itself, and hidden controls are left out because
                    // their areas take no room in the window.
                    if (other.control != control && layout.Shows(other.control)) {
                        // Two rows are apart if one lies wholly beside, above or below the other.
                        // Touching edges are allowed: a row from 100 to 120 and one starting at
                        // 120 do not overlap.
                        const bool apart =
                            r.x >= area.row.x + area.row.w || area.row.x >= r.x + r.w ||
                            r.y >= area.row.y + area.row.h || area.row.y >= r.y + r.h;
                        EXPECT_TRUE(apart) << "overlaps " << other.portSymbol;
                    }
                }
            }
            cairo_surface_destroy(image);
        }
        // What the rows say: span, default, unit, choices.
        for (lv2::Control control : kHostSide) {
            const host::ControlRow& row = host::RowOf(control);
            SCOPED_TRACE(row.portSymbol);
            const lv2::ControlSpan& span = model.Span(control);
            EXPECT_EQ(span.lowest, row.lowest);
            EXPECT_EQ(span.highest, row.highest);
            // The row's default is narrowed to float so that both sides carry the same rounding.
            EXPECT_EQ(model.Value(control), static_cast<float>(row.defaultValue));
            if (row.law == host::Law::Choice) {
                EXPECT_EQ(span.choices, row.choiceCount);
                for (int i = 0; i < row.choiceCount; ++i) {
                    EXPECT_STREQ(lv2::EditorModel::ChoiceName(control, i),
                                 row.choices[static_cast<std::size_t>(i)].hostName);
                }
                // Expects a fresh model to show the first choice, which ties the row's default to
                // the choice at index 0.
                EXPECT_EQ(model.Text(control), row.choices[0].hostName);
            } else {
                EXPECT_EQ(span.choices, 0);
                const std::string text = model.Text(control);
                // Compares only the tail of the text with the unit. The text must be at least as
                // long as the unit, or the subtraction wraps round and `substr` throws.
                EXPECT_EQ(text.substr(text.size() - std::strlen(row.unit)), row.unit) << text;
            }
        }
    }
}

TEST(EditorDrawing, HostControlsFollowTheirValuesAndTheLatencyIsShown) {
    // Names the stereo variant explicitly, because the link case below needs a plug-in that has
    // that control.
    const auto render = [](const std::function<void(lv2::EditorModel&)>& change) {
        lv2::EditorModel model(Conversion(), lv2::kStereo);
        change(model);
        cairo_surface_t* image =
            lv2::RenderEditor(model, lv2::kPreferredWidth, lv2::kPreferredHeight);
        const auto*                data = cairo_image_surface_get_data(image);
        std::vector<unsigned char> pixels(data, data + cairo_image_surface_get_stride(image) *
                                                           lv2::kPreferredHeight);
        cairo_surface_destroy(image);
        return pixels;
    };
    const auto plain = render([](lv2::EditorModel&) {});
    const std::vector<std::pair<const char*, std::function<void(lv2::EditorModel&)>>> changes = {
        {"link", [](lv2::EditorModel& m) { m.SetControl(lv2::Control::Link, 2); }},
        {"lookahead", [](lv2::EditorModel& m) { m.SetControl(lv2::Control::Lookahead, 5); }},
        {"mix", [](lv2::EditorModel& m) { m.SetControl(lv2::Control::Mix, 40); }},
        {"latency", [](lv2::EditorModel& m) { m.SetLatency(221); }},
    };
    for (const auto& [name, change] : changes) {
        EXPECT_NE(render(change), plain) << name;
    }
    // The host controls leave the machine's curve alone.
    lv2::EditorModel model(Conversion(), lv2::kStereo);
    // Taken before any change and compared for exact equality afterwards: mix and lookahead must
    // not enter the curve's calculation at all, not even as a rounding difference.
    const double     before = model.Curve().OutputDbfs(-10.0);
    model.SetControl(lv2::Control::Mix, 0.0f);
    model.SetControl(lv2::Control::Lookahead, 20.0f);
    EXPECT_EQ(model.Curve().OutputDbfs(-10.0), before);

    // The latency's line: in frames, and in ms where the host gave its rate.
    struct LatencyCase {
        float       frames;
        double      rateHz;
        const char* text;
    };
    // 221 frames at 44100 Hz are 5.01 ms, shown as 5.0, and 960 at 48000 Hz are exactly 20. A rate
    // of 0 means unknown and drops the milliseconds; a latency of 0 or NaN gives no text.
    const LatencyCase latencies[] = {
        {0.0f, 44100.0, ""},
        {221.0f, 44100.0, "latency 221 frames (5.0 ms)"},
        {960.0f, 48000.0, "latency 960 frames (20.0 ms)"},
        {221.0f, 0.0, "latency 221 frames"},
        {NAN, 48000.0, ""},
    };
    for (const LatencyCase& latency : latencies) {
        lv2::EditorModel reported(Conversion(), lv2::kStereo);
        reported.SetLatency(latency.frames);
        // The rate arrives after the latency, so the text has to reflect both values however late
        // the second one comes.
        reported.SetHostRate(latency.rateHz);
        EXPECT_EQ(reported.LatencyText(), latency.text)
            << latency.frames << " at " << latency.rateHz;
    }

    // A picture with a lookahead and its latency, kept for a look.
    model.SetControl(lv2::Control::Lookahead, 5.0f);
    model.SetControl(lv2::Control::Link, 2.0f);
    // Matches the lookahead set above: 5 ms at 44100 Hz is 220.5 frames, or 221 in whole frames.
    model.SetLatency(221.0f);
    model.SetHostRate(44100.0);
    cairo_surface_t* image = lv2::RenderEditor(model, lv2::kPreferredWidth, lv2::kPreferredHeight);
    const lv2::EditorLayout layout(lv2::kPreferredWidth, lv2::kPreferredHeight, lv2::kStereo);
    // Shows only that something is drawn in the status area; the wording itself is covered by the
    // cases above.
    EXPECT_TRUE(DrawnIn(image, layout.StatusLine()));
    cairo_surface_write_to_png(image, (TestFolder() + "editor-latency.png").c_str());
    cairo_surface_destroy(image);
}

} // namespace
} // namespace trevo::testing
