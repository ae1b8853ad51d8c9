// The editor's window: an Xlib window (inside the host's, when it gives a parent) painted with
// the editor's picture, with the pointer and the keyboard on the controls. Everything runs on
// the host's UI thread, in its idle calls; the plug-in is reached through its ports only.
#ifndef TREVO_LV2_EDITOR_EDITOR_WINDOW_H
#define TREVO_LV2_EDITOR_EDITOR_WINDOW_H

#include <cairo/cairo.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/control_conversion.h"
#include "host/machine_library.h"
#include "lv2/editor/editor_drawing.h"
#include "lv2/editor/editor_model.h"
#include "lv2/port_layout.h"

// Xlib's types, declared as Xlib does, so that its macros stay out of the project's headers.
struct _XDisplay;
union _XEvent;

namespace trevo::lv2 {

class EditorWindow {
public:
    // Writes a control's new value to the plug-in's port.
    using PortWriter = std::function<void(std::uint32_t port, float value)>;

    // A window of the plug-in `variant` on the machine in `bundlePath`, inside `parent`
    // (0: a top-level window), or null with the reason in `error`.
    static std::unique_ptr<EditorWindow> Create(const std::string& bundlePath,
                                                const Variant& variant, unsigned long parent,
                                                PortWriter writer, std::string* error);
    ~EditorWindow();
    EditorWindow(const EditorWindow&)            = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    unsigned long WindowId() const { return window_; }
    // A port's value as the host reports it.
    void PortEvent(std::uint32_t port, float value);
    // The host's sample rate, when it gives it: the latency is shown in ms too.
    void SetHostRate(double hz);
    // Handles the window's events, advances the history and repaints when something changed
    // and the window is visible: at most once a call, so at most at the host's idle rate.
    // False once the window is closed.
    bool Idle();

    const EditorModel& Model() const { return *model_; }

private:
    EditorWindow(std::unique_ptr<host::MachineLibrary> library,
                 const host::ControlConversion& conversion, const Variant& variant,
                 PortWriter writer);
    void HandleEvent(const _XEvent& event);
    void Press(int x, int y);
    void Drag(int x);
    // A key typed: its keysym and, for a printable one, its character (else 0).
    void Key(unsigned long keysym, char typed);
    // The control whose port is `port`, if any.
    std::optional<Control> ControlOfPort(std::uint32_t port) const;
    void                   Write(Control control, double value);
    void                   Paint();

    std::unique_ptr<host::MachineLibrary> library_;
    host::ControlConversion               conversion_;
    std::unique_ptr<EditorModel>          model_;
    Variant                               variant_;
    PortWriter                            writer_;

    _XDisplay*       display_       = nullptr;
    unsigned long    window_        = 0; // an Xlib Window
    unsigned long    closeAtom_     = 0; // an Xlib Atom
    cairo_surface_t* windowSurface_ = nullptr;
    cairo_surface_t* picture_       = nullptr; // drawn off-screen, then copied in one go
    int              width_         = kPreferredWidth;
    int              height_        = kPreferredHeight;
    bool             mapped_        = false;
    bool             obscured_      = false;
    bool             dirty_         = true;
    bool             closed_        = false;

    std::optional<Control> dragging_;
    TypedEntry             typing_;

    std::chrono::steady_clock::time_point lastTick_;
    std::chrono::steady_clock::time_point lastPaint_;
};

} // namespace trevo::lv2

#endif
