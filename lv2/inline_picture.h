// The plug-in's picture in a host's mixer strip: the static curve with the detector's level
// as a dot, and a gain-reduction bar, drawn by hand into a buffer the picture keeps, so that
// drawing allocates nothing once a size has been drawn.
#ifndef TREVO_LV2_INLINE_PICTURE_H
#define TREVO_LV2_INLINE_PICTURE_H

#include <cstdint>
#include <vector>

#include "lv2/inline_display.h"

namespace trevo::lv2 {

// What the picture shows, as run() last left it.
struct InlineState {
    std::int32_t thresholdRaw    = 0;
    std::int32_t ratioRaw        = 0;
    std::int32_t kneeRaw         = 0;
    std::int32_t gainRaw         = 0;
    float        gainReductionDb = 0.0f;
    float        inputPeakDbfs   = -90.0f;
};

// The curve's axes in dBFS, and the colours (ARGB) tests find things by.
constexpr double        kInlineDrawsPerSecond = 30.0; // of audio: a mixer strip's rate
constexpr double        kInlineLowDbfs        = -60.0;
constexpr double        kInlineHighDbfs       = 6.0;
constexpr std::uint32_t kInlineCurveColour    = 0xfffab226;
constexpr std::uint32_t kInlineBarColour      = 0xffeb5247;
constexpr std::uint32_t kInlineDotColour      = 0xffffffff;

class InlinePicture {
public:
    // Draws `state` at most `width` x `maxHeight` (square where the height allows).
    LV2_Inline_Display_Image_Surface* Render(const InlineState& state, std::uint32_t width,
                                             std::uint32_t maxHeight);

    // Where the curve's area ends (the bar lies to its right) for a picture `width` wide, and a
    // level's column and row in a picture of that width and `height`.
    static int    CurveWidth(int width);
    static double Column(int width, double inputDbfs);
    static double Row(int height, double outputDbfs);
    static int    BarWidth(int width);

private:
    std::vector<std::uint32_t>       pixels_; // grows only for a larger picture
    LV2_Inline_Display_Image_Surface surface_{};
};

} // namespace trevo::lv2

#endif
