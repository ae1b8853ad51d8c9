// The inline-display extension that Ardour's mixer strip uses: the plug-in draws a small
// picture on request. Declared here from its public documentation (no Debian package ships a
// header for it); the URIs and the layout of these structs are the extension's.
#ifndef TREVO_LV2_INLINE_DISPLAY_H
#define TREVO_LV2_INLINE_DISPLAY_H

#include <lv2/core/lv2.h>

#include <cstdint>

#define TREVO_INLINEDISPLAY_URI "http://harrisonconsoles.com/lv2/inlinedisplay"
#define TREVO_INLINEDISPLAY__interface TREVO_INLINEDISPLAY_URI "#interface"
#define TREVO_INLINEDISPLAY__queue_draw TREVO_INLINEDISPLAY_URI "#queue_draw"

extern "C" {

// An image the plug-in owns: 32-bit premultiplied ARGB in native byte order (cairo's
// CAIRO_FORMAT_ARGB32), `stride` bytes a row.
typedef struct {
    unsigned char* data;
    int            width;
    int            height;
    int            stride;
} LV2_Inline_Display_Image_Surface;

// The plug-in's extension data: render() returns a picture at most `w` wide and `max_h` high,
// valid until the next call. The host calls it outside the audio thread, but concurrently with
// run(); it must not block.
typedef struct {
    LV2_Inline_Display_Image_Surface* (*render)(LV2_Handle instance, std::uint32_t w,
                                                std::uint32_t max_h);
} LV2_Inline_Display_Interface;

// The host's feature: the plug-in asks for a new picture; callable from run().
typedef void* LV2_Inline_Display_Handle;
typedef struct {
    LV2_Inline_Display_Handle handle;
    void (*queue_draw)(LV2_Inline_Display_Handle handle);
} LV2_Inline_Display;
}

#endif
