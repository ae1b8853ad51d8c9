// The inline display as a host draws it: render() on an instance lilv made, at several sizes,
// showing the curve of the controls and the gain reduction, without allocating once a size
// has been drawn. In the allocation-counting executable.
#include <gtest/gtest.h>

#include <lilv/lilv.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "host/control_conversion.h"
#include "host/machine_session.h"
#include "host/static_curve.h"
#include "lv2/inline_display.h"
#include "lv2/inline_picture.h"
#include "tests/lv2/lv2_support.h"
#include "tests/support/built_machine.h"
#include "tests/support/counting_allocator.h"

namespace trevo::testing {
namespace {

int  queuedDraws = 0;
void QueueDraw(LV2_Inline_Display_Handle) {
    ++queuedDraws;
}

// Reads four bytes with memcpy, so the image data needs no particular alignment. The stride counts
// bytes, not pixels: with a stride of 240, column 2 of row 1 starts at byte 248. Nothing is
// checked here, so the caller must keep x and y inside the image.
std::uint32_t Pixel(const LV2_Inline_Display_Image_Surface& image, int x, int y) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, image.data + y * image.stride + 4 * x, sizeof(pixel));
    return pixel;
}

// Whether a row within one of `row` in column `x` has the curve's colour (or the level dot's,
// which sits on the curve).
bool CurveNear(const LV2_Inline_Display_Image_Surface& image, int x, double row) {
    // A row of 29.7 floors to 29, so rows 28, 29 and 30 are tried. Rows outside the picture are
    // skipped before Pixel() would read beyond the image.
    for (int y = static_cast<int>(std::floor(row)) - 1; y <= static_cast<int>(std::floor(row)) + 1;
         ++y) {
        if (y >= 0 && y < image.height &&
            (Pixel(image, x, y) == lv2::kInlineCurveColour ||
             Pixel(image, x, y) == lv2::kInlineDotColour)) {
            return true;
        }
    }
    return false;
}

// Runs the plug-in on loud noise until it reduces the gain, works out the expected curve through
// the host's own conversion, then compares the rendered pixels with that curve.
TEST(InlineDisplay, RenderShowsTheCurveAndTheReductionAndAllocatesNothingOnceASizeIsDrawn) {
    LilvWorld* world  = lilv_world_new();
    // lilv wants the URI of a bundle to end in a slash. Loading just this bundle keeps plug-ins
    // installed on the system out of the test.
    LilvNode*  bundle = lilv_new_file_uri(world, nullptr, (BundleDir() + "/").c_str());
    lilv_world_load_bundle(world, bundle);
    LilvNode*         uri    = lilv_new_uri(world, StereoUri());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    LilvNode* queueDraw = lilv_new_uri(world, TREVO_INLINEDISPLAY__queue_draw);
    EXPECT_TRUE(lilv_plugin_has_feature(plugin, queueDraw)) << "declared as optional";
    LilvNode* extension = lilv_new_uri(world, TREVO_INLINEDISPLAY__interface);
    EXPECT_TRUE(lilv_plugin_has_extension_data(plugin, extension));

    // The handle can be null because QueueDraw ignores it and only counts its calls.
    LV2_Inline_Display display{nullptr, QueueDraw};
    LV2_Feature        feature{TREVO_INLINEDISPLAY__queue_draw, &display};
    const LV2_Feature* features[] = {&feature, nullptr};
    LilvInstance*      instance   = lilv_plugin_instantiate(plugin, 44100.0, features);
    ASSERT_NE(instance, nullptr);
    const auto* inlineDisplay = static_cast<const LV2_Inline_Display_Interface*>(
        lilv_instance_get_extension_data(instance, TREVO_INLINEDISPLAY__interface));
    ASSERT_NE(inlineDisplay, nullptr);

    // Loud noise over a hard knee at -30 dBFS, 4:1, 6 dB makeup.
    ControlValues controls = {4, 1000, 0.7f, -30, 4, 0, 1, 100, 6, kCompress};
    float         enabled = 1.0f, reduction = 0.0f, levels[2] = {};
    // Ports hold addresses, not values, so the arrays and floats connected here must outlive the
    // last run() call.
    for (std::uint32_t i = 0; i < kControlCount; ++i) {
        lilv_instance_connect_port(instance, i, &controls[i]);
    }
    lilv_instance_connect_port(instance, kEnabledPort, &enabled);
    lilv_instance_connect_port(instance, kGainReductionPort, &reduction);
    // Ports 16 and 17 are the level meters: the audio ports start at 12 and two channels take four
    // of them.
    lilv_instance_connect_port(instance, 16, &levels[0]);
    lilv_instance_connect_port(instance, 17, &levels[1]);
    std::vector<float> in[2]  = {std::vector<float>(1024), std::vector<float>(1024)};
    std::vector<float> out[2] = {std::vector<float>(1024), std::vector<float>(1024)};
    for (int c = 0; c < 2; ++c) {
        lilv_instance_connect_port(instance, kFirstAudioPort + c, in[c].data());
        lilv_instance_connect_port(instance, kFirstAudioPort + 2 + c, out[c].data());
    }
    lilv_instance_activate(instance);
    std::minstd_rand                      random(3);
    std::uniform_real_distribution<float> noise(-0.8f, 0.8f);
    // 20 calls of 1024 frames are 20480 frames, about 0.46 s at 44.1 kHz. That is well beyond the
    // 1 ms attack and the 100 ms decay, so the reduction has settled.
    for (int call = 0; call < 20; ++call) {
        for (int c = 0; c < 2; ++c) {
            for (float& sample : in[c]) {
                sample = noise(random);
            }
        }
        lilv_instance_run(instance, 1024);
    }
    // The bar checks below need a real reduction; 3 dB is an eighth of the bar's 24 dB.
    ASSERT_GT(reduction, 3.0f);
    EXPECT_GT(queuedDraws, 0);

    // The curve the picture must show: the same raw values the plug-in runs.
    host::MachineSession session(MachineLibrary());
    std::string          error;
    const auto           conversion = host::ControlConversion::For(*MachineLibrary().Info(),
                                                                   host::TextsOf(session), 44100.0, &error);
    ASSERT_TRUE(conversion.has_value()) << error;
    const host::MachineValues raw = conversion->ToRaw(controls);
    // Looks a raw value up by the conversion's index, so nothing here depends on the order of the
    // raw values.
    const auto                of  = [&](host::Control control) {
        return raw[static_cast<std::size_t>(conversion->Index(control))];
    };
    const host::StaticCurve curve(of(host::Control::Threshold), of(host::Control::Ratio),
                                  of(host::Control::Knee), of(host::Control::Makeup));

    // 60 x 60 comes back after two other sizes, so returning to a size drawn before is covered as
    // well as growing and shrinking.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {60, 60}, {120, 300}, {200, 100}, {60, 60}, {40, 40}};
    for (const auto& [width, maxHeight] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(maxHeight));
        const LV2_Inline_Display_Image_Surface* first =
            inlineDisplay->render(lilv_instance_get_handle(instance), width, maxHeight);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width, static_cast<int>(width));
        EXPECT_LE(first->height, static_cast<int>(maxHeight));
        EXPECT_GE(first->stride, 4 * first->width);
        // A copy, because later render() calls may draw into the same memory. It is made before
        // the counter starts, so its own allocation is not counted.
        const std::vector<unsigned char> pixels(first->data,
                                                first->data + first->stride * first->height);
        {
            // The first render() at a size may allocate; the ten repeats must not, and must give
            // the same bytes.
            AllocationCount again;
            for (int i = 0; i < 10; ++i) {
                const LV2_Inline_Display_Image_Surface* image =
                    inlineDisplay->render(lilv_instance_get_handle(instance), width, maxHeight);
                ASSERT_NE(image, nullptr);
                EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), image->data));
            }
            EXPECT_EQ(again.Count(), 0);
        }
        const LV2_Inline_Display_Image_Surface& image = *first;
        // Two levels below the threshold, one on it and two above. With -30 dBFS, 4:1 and 6 dB
        // makeup, -54 should come out near -48, and -18 near -30 + 12 / 4 + 6 = -21.
        for (double in : {-54.0, -42.0, -30.0, -18.0, -6.0}) {
            const double x = lv2::InlinePicture::Column(image.width, in);
            const double y = lv2::InlinePicture::Row(image.height, curve.OutputDbfs(in));
            EXPECT_TRUE(CurveNear(image, static_cast<int>(std::floor(x)), y)) << "at " << in;
        }
        // The bar: filled from the top to the reduction's share of 24 dB, empty below.
        const int barX = image.width - 1;
        EXPECT_EQ(Pixel(image, barX, 0), lv2::kInlineBarColour);
        // A peak of 0.8 is about -2 dBFS, 28 dB over the threshold; at 4:1 it loses about 21 dB.
        // That is less than 24 dB, so the bar's last row stays empty.
        EXPECT_NE(Pixel(image, barX, image.height - 1), lv2::kInlineBarColour);
    }

    // The instance goes before the world, whose plug-in data it was made from, and the nodes are
    // freed while the world still exists.
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    for (LilvNode* node : {bundle, uri, queueDraw, extension}) {
        lilv_node_free(node);
    }
    lilv_world_free(world);
}

} // namespace
} // namespace trevo::testing
