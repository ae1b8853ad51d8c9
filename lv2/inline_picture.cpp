/*
 * Draws the static curve with a dot at the detector's level, and beside it a gain-reduction bar,
 * straight into a pixel buffer the object keeps. Column and Row turn levels into pixels for the
 * curve, the threshold and the dot alike, so these stay aligned. Later layers cover earlier ones,
 * so the drawing order matters. The surface returned points into the buffer, and the next Render
 * overwrites it.
 */
#include "lv2/inline_picture.h"

#include <algorithm>
#include <cmath>

#include "host/static_curve.h"
#include "lv2/port_layout.h"

namespace trevo::lv2 {
namespace {

constexpr std::uint32_t kBackground = 0xff121417;
constexpr std::uint32_t kGrid       = 0xff2e3238;
constexpr std::uint32_t kThreshold  = 0xff8cbff2;
constexpr double        kDotRadius  = 2.5;

struct Canvas {
    std::uint32_t* pixels;
    int            width;
    int            height;
    void           Put(int x, int y, std::uint32_t colour) const {
                  // Clips to the picture, so callers may pass places outside it, as a curve or dot
                  // beyond the level range does.
                  if (x >= 0 && x < width && y >= 0 && y < height) {
                      pixels[y * width + x] = colour;
        }
    }
    // A vertical run of rows [from, to] in column x, whatever their order.
    void Span(int x, int from, int to, std::uint32_t colour) const {
        for (int y = std::min(from, to); y <= std::max(from, to); ++y) {
            Put(x, y, colour);
        }
    }
};

} // namespace

// A tenth of the width, at least 3 columns. A width of 100 gives a bar of 10 and a curve of 89,
// with one background column between them.
int InlinePicture::BarWidth(int width) {
    return std::max(3, width / 10);
}

int InlinePicture::CurveWidth(int width) {
    return width - BarWidth(width) - 1;
}

double InlinePicture::Column(int width, double inputDbfs) {
    return CurveWidth(width) * (inputDbfs - kInlineLowDbfs) / (kInlineHighDbfs - kInlineLowDbfs);
}

// Rows count downwards, so kInlineHighDbfs falls on row 0 and kInlineLowDbfs on `height`, just
// past the last row.
double InlinePicture::Row(int height, double outputDbfs) {
    return height * (1.0 - (outputDbfs - kInlineLowDbfs) / (kInlineHighDbfs - kInlineLowDbfs));
}

LV2_Inline_Display_Image_Surface*
InlinePicture::Render(const InlineState& state, std::uint32_t width, std::uint32_t maxHeight) {
    const int  w = static_cast<int>(std::max<std::uint32_t>(width, 1));
    // Never taller than wide: a width of 100 with 300 rows on offer gives 100 rows. A zero in
    // either becomes 1.
    const int  h = static_cast<int>(std::clamp<std::uint32_t>(maxHeight, 1, std::max(width, 1u)));
    const auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // The buffer grows but never shrinks, so drawing again at the same size or smaller allocates
    // nothing.
    if (pixels_.size() < count) {
        pixels_.resize(count);
    }
    const Canvas canvas{pixels_.data(), w, h};
    std::fill(pixels_.begin(), pixels_.begin() + static_cast<std::ptrdiff_t>(count), kBackground);

    const host::StaticCurve curve(state.thresholdRaw, state.ratioRaw, state.kneeRaw, state.gainRaw);
    const int               curveW = CurveWidth(w);
    // The unity line and the threshold.
    for (int x = 0; x < curveW; ++x) {
        // The half takes the level at the column's centre.
        const double in = kInlineLowDbfs + (x + 0.5) / curveW * (kInlineHighDbfs - kInlineLowDbfs);
        canvas.Put(x, static_cast<int>(std::floor(Row(h, in))), kGrid);
    }
    const int thresholdX = static_cast<int>(std::floor(Column(w, curve.ThresholdDbfs())));
    canvas.Span(thresholdX, 0, h - 1, kThreshold);
    // The curve: each column joined to the one before.
    int previous = -1;
    for (int x = 0; x < curveW; ++x) {
        const double in  = kInlineLowDbfs + (x + 0.5) / curveW * (kInlineHighDbfs - kInlineLowDbfs);
        const int    row = static_cast<int>(std::floor(Row(h, curve.OutputDbfs(in))));
        // Filling from the last row to this one leaves no gaps where the curve is steep: from row
        // 20 to row 15, the column gets rows 15 to 20.
        canvas.Span(x, previous < 0 ? row : previous, row, kInlineCurveColour);
        previous = row;
    }
    // The detector's level: behind the gain reduction, or below the knee at most the input's
    // peak.
    double detector = 0.0;
    bool   shown    = false;
    // A reduction above 0 is traced back through the curve to its level. Without one, a peak above
    // the knee's lower end is held there, and a peak at or below kInlineLowDbfs shows no dot.
    if (state.gainReductionDb > 0.0f) {
        detector = curve.LevelForReductionDb(state.gainReductionDb);
        shown    = true;
    } else if (state.inputPeakDbfs > kInlineLowDbfs) {
        detector = std::min<double>(state.inputPeakDbfs, curve.KneeLowDbfs());
        shown    = true;
    }
    if (shown) {
        const double cx = Column(w, detector);
        const double cy = Row(h, curve.OutputDbfs(detector));
        for (int y = static_cast<int>(cy - kDotRadius); y <= static_cast<int>(cy + kDotRadius);
             ++y) {
            for (int x = static_cast<int>(cx - kDotRadius); x <= static_cast<int>(cx + kDotRadius);
                 ++x) {
                // Tests each pixel's centre against the circle, within the square around it.
                if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <=
                    kDotRadius * kDotRadius) {
                    canvas.Put(x, y, kInlineDotColour);
                }
            }
        }
    }
    // The gain-reduction bar, from the top, over the meter's span.
    const double share =
        std::clamp(static_cast<double>(state.gainReductionDb) / kGainReductionMeterTopDb, 0.0, 1.0);
    // A quarter of the meter's span on 40 rows fills 10; reductions past its top fill the whole
    // bar.
    const int barRows = static_cast<int>(std::lround(share * h));
    for (int y = 0; y < h; ++y) {
        for (int x = w - BarWidth(w); x < w; ++x) {
            canvas.Put(x, y, y < barRows ? kInlineBarColour : kGrid);
        }
    }
    surface_.data   = reinterpret_cast<unsigned char*>(pixels_.data());
    surface_.width  = w;
    surface_.height = h;
    // Rows are packed at this picture's width, 4 bytes a pixel, even when the buffer is larger
    // from an earlier call.
    surface_.stride = w * 4;
    return &surface_;
}

} // namespace trevo::lv2
