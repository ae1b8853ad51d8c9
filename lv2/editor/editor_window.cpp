/*
 * Runs the editor as an X11 window on a display connection of its own, driven by the host's idle
 * calls. Pointer and keyboard input ends in Write, which clamps a value, stores it in the model
 * and sends it to the port; PortEvent brings the host's values into the same model. Neither draws:
 * they set dirty_, and Idle paints later from the model's state. The methods use the display and
 * the model without checks, so an object is usable only once Create has returned it.
 */
#include "lv2/editor/editor_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/machine_format.h"
#include "lv2/bundle_machine.h"
#include "lv2/editor/editor_layout.h"

// Xlib last: its macros (None, Status, ...) would clash with the project's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo/cairo-xlib.h>

namespace trevo::lv2 {
namespace {

// No more repaints than a screen shows.
constexpr std::chrono::microseconds kShortestFrame{1000000 / 60};
// At 40 ticks a second this is 25000 microseconds.
constexpr std::chrono::microseconds kHistoryTick{static_cast<long>(1e6 / kHistoryTickHz)};
constexpr const char*               kWindowName   = "trevo editor";
constexpr std::size_t               kLongestTyped = 12;

} // namespace

// Each early return destroys the half-built editor, so the destructor has to cope with handles
// that were not yet made.
std::unique_ptr<EditorWindow> EditorWindow::Create(const std::string& bundlePath,
                                                   const Variant& variant, unsigned long parent,
                                                   PortWriter writer, std::string* error) {
    // The controls' meaning comes from the machine in the bundle, as the plug-in's does.
    std::optional<BundleMachine> machine =
        OpenBundleMachine(bundlePath, host::kMachineRateHz, error);
    if (!machine) {
        return nullptr;
    }
    std::unique_ptr<EditorWindow> editor(new EditorWindow(
        std::move(machine->library), machine->conversion, variant, std::move(writer)));
    editor->display_ = XOpenDisplay(nullptr);
    if (editor->display_ == nullptr) {
        *error = "no X display";
        return nullptr;
    }
    Display*   display = editor->display_;
    const int  screen  = DefaultScreen(display);
    // A parent of 0 puts the window under the root, where the window manager treats it as
    // top-level.
    const auto under   = parent != 0 ? static_cast<Window>(parent) : RootWindow(display, screen);
    editor->window_ =
        XCreateSimpleWindow(display, under, 0, 0, static_cast<unsigned>(editor->width_),
                            static_cast<unsigned>(editor->height_), 0, BlackPixel(display, screen),
                            BlackPixel(display, screen));
    XStoreName(display, editor->window_, kWindowName);
    XSizeHints hints{};
    hints.flags       = PMinSize | PBaseSize;
    hints.min_width   = kSmallestWidth;
    hints.min_height  = kSmallestHeight;
    hints.base_width  = kPreferredWidth;
    hints.base_height = kPreferredHeight;
    XSetWMNormalHints(display, editor->window_, &hints);
    // With this protocol set, the window manager's close button sends a ClientMessage instead of
    // cutting the connection; HandleEvent turns it into closed_.
    editor->closeAtom_ = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom close         = static_cast<Atom>(editor->closeAtom_);
    XSetWMProtocols(display, editor->window_, &close, 1);
    // HandleEvent sees only what is selected here: StructureNotifyMask brings the configure, map
    // and unmap events, and Button1MotionMask reports motion only while the first button is held.
    // A new case there may need its mask here.
    XSelectInput(display, editor->window_,
                 ExposureMask | StructureNotifyMask | VisibilityChangeMask | ButtonPressMask |
                     ButtonReleaseMask | Button1MotionMask | KeyPressMask);
    // Cairo does not follow the window's size by itself; the ConfigureNotify case passes on each
    // change.
    editor->windowSurface_ = cairo_xlib_surface_create(
        display, editor->window_, DefaultVisual(display, screen), editor->width_, editor->height_);
    XMapWindow(display, editor->window_);
    // Xlib buffers requests; without this the server might not know the window yet when the host
    // uses its id.
    XFlush(display);
    return editor;
}

// The model keeps a reference to conversion_, the member and not the parameter. So conversion_
// must stay declared before model_, and the object must stay where it is.
EditorWindow::EditorWindow(std::unique_ptr<host::MachineLibrary> library,
                           const host::ControlConversion& conversion, const Variant& variant,
                           PortWriter writer)
    : library_(std::move(library)), conversion_(conversion),
      model_(std::make_unique<EditorModel>(conversion_, variant)), variant_(variant),
      writer_(std::move(writer)), lastTick_(std::chrono::steady_clock::now()) {}

// The order matters: the window's surface goes before the window it draws on, and the connection
// that both need goes last.
EditorWindow::~EditorWindow() {
    if (picture_ != nullptr) {
        cairo_surface_destroy(picture_);
    }
    if (windowSurface_ != nullptr) {
        cairo_surface_destroy(windowSurface_);
    }
    if (display_ != nullptr) {
        if (window_ != 0) {
            XDestroyWindow(display_, window_);
        }
        XCloseDisplay(display_);
    }
}

// Tries the control ports first, then the meters and the latency. A port that is none of these
// returns early and causes no repaint.
void EditorWindow::PortEvent(std::uint32_t port, float value) {
    if (const std::optional<Control> control = ControlOfPort(port)) {
        // The pointer's own control keeps following the pointer.
        if (dragging_ != control) {
            model_->SetControl(*control, value);
        }
    } else if (port == kGainReductionPort) {
        model_->SetGainReduction(value);
    } else if (port == LevelInPort(variant_)) {
        model_->SetLevelIn(value);
    } else if (port == LevelOutPort(variant_)) {
        model_->SetLevelOut(value);
    } else if (port == LatencyPort(variant_)) {
        model_->SetLatency(value);
    } else {
        return;
    }
    dirty_ = true;
}

void EditorWindow::SetHostRate(double hz) {
    model_->SetHostRate(hz);
    dirty_ = true;
}

bool EditorWindow::Idle() {
    // XNextEvent blocks on an empty queue, which would stall the host's UI thread, so XPending is
    // asked before each one.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        HandleEvent(event);
    }
    const auto now = std::chrono::steady_clock::now();
    // Catches up after a late call and keeps the remainder: 60 ms after the last tick, two ticks
    // of 25 ms run and 10 ms count towards the next.
    while (now - lastTick_ >= kHistoryTick) {
        model_->Tick();
        lastTick_ += kHistoryTick;
        dirty_ = true;
    }
    // When the window is hidden or the last frame too recent, dirty_ stays set, so the change is
    // painted by a later call rather than lost.
    if (dirty_ && mapped_ && !obscured_ && now - lastPaint_ >= kShortestFrame) {
        Paint();
        lastPaint_ = now;
    }
    return !closed_;
}

void EditorWindow::HandleEvent(const XEvent& event) {
    switch (event.type) {
    case Expose:
        dirty_ = true;
        break;
    case ConfigureNotify:
        // This event also comes when the window merely moves; only a new size needs a repaint.
        if (event.xconfigure.width != width_ || event.xconfigure.height != height_) {
            width_  = event.xconfigure.width;
            height_ = event.xconfigure.height;
            cairo_xlib_surface_set_size(windowSurface_, width_, height_);
            dirty_ = true;
        }
        break;
    case MapNotify:
        mapped_ = true;
        dirty_  = true;
        break;
    case UnmapNotify:
        mapped_ = false;
        break;
    case VisibilityNotify:
        obscured_ = event.xvisibility.state == VisibilityFullyObscured;
        dirty_    = true;
        break;
    case ButtonPress:
        if (event.xbutton.button == Button1) {
            Press(event.xbutton.x, event.xbutton.y);
        }
        break;
    case MotionNotify:
        Drag(event.xmotion.x);
        break;
    case ButtonRelease:
        dragging_.reset();
        break;
    case KeyPress: {
        XKeyEvent key     = event.xkey;
        char      text[8] = {};
        KeySym    keysym  = 0;
        // The copy is needed because XLookupString takes a non-const event. Keys that give no
        // single character pass 0, and Key then goes by the keysym.
        const int length  = XLookupString(&key, text, sizeof(text) - 1, &keysym, nullptr);
        Key(keysym, length == 1 ? text[0] : '\0');
    } break;
    case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == closeAtom_) {
            closed_ = true;
        }
        break;
    default:
        break;
    }
}

// A press anywhere drops an unfinished entry without writing it. A choice is written at once, a
// value's text opens for typing, and elsewhere on a slider's control the value jumps to the
// pointer and follows it.
void EditorWindow::Press(int x, int y) {
    const EditorLayout           layout(width_, height_, variant_);
    const std::optional<Control> control = layout.ControlAt(x, y);
    typing_                              = {};
    dirty_                               = true;
    if (!control) {
        return;
    }
    const ControlSpan& span = model_->Span(*control);
    const ControlRect& area = layout.ControlArea(*control);
    if (span.choices > 0) {
        if (area.track.Contains(x, y)) {
            Write(*control, layout.ChoiceAt(span, *control, x));
        }
    } else if (area.value.Contains(x, y)) {
        // A value typed in its unit, ended by Return.
        typing_.control = control;
        // Key events go to the window with the focus, which an embedded window may not have; when
        // it goes away, the focus returns to its parent.
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    } else {
        dragging_ = control;
        Drag(x);
    }
}

// Motion also arrives when the press began on a choice or beside the controls; dragging_ is empty
// then.
void EditorWindow::Drag(int x) {
    if (!dragging_) {
        return;
    }
    const EditorLayout layout(width_, height_, variant_);
    Write(*dragging_, layout.ValueAt(model_->Span(*dragging_), *dragging_, x));
}

void EditorWindow::Key(unsigned long key, char typed) {
    if (!typing_.control) {
        return;
    }
    if (key == XK_Return || key == XK_KP_Enter) {
        char*        end   = nullptr;
        const double value = std::strtod(typing_.text.c_str(), &end);
        // strtod reads as far as the text makes a number: "4.0-" gives 4, while "-" alone moves
        // `end` nowhere and is dropped. "1e999" overflows to infinity and is refused.
        if (end != typing_.text.c_str() && std::isfinite(value)) {
            Write(*typing_.control, value);
        }
        typing_ = {};
    } else if (key == XK_Escape) {
        typing_ = {};
    } else if (key == XK_BackSpace) {
        if (!typing_.text.empty()) {
            typing_.text.pop_back();
        }
    } else if (typed != '\0' && typing_.text.size() < kLongestTyped &&
               std::string("0123456789.-+eE").find(typed) != std::string::npos) {
        typing_.text += typed;
    }
    dirty_ = true;
}

std::optional<Control> EditorWindow::ControlOfPort(std::uint32_t port) const {
    for (const host::ControlRow& row : host::ControlRows()) {
        if (ControlPort(variant_, row.control) == port) {
            return row.control;
        }
    }
    return std::nullopt;
}

// The way out for every change made in the editor. The model is set first, so the picture shows
// the new value without waiting for the host to report it back.
void EditorWindow::Write(Control control, double value) {
    const ControlSpan& span    = model_->Span(control);
    const auto         clamped = static_cast<float>(std::clamp(value, span.lowest, span.highest));
    model_->SetControl(control, clamped);
    writer_(ControlPort(variant_, control), clamped);
    dirty_ = true;
}

void EditorWindow::Paint() {
    // The off-screen picture is kept between paints and made anew only when the window's size has
    // changed.
    if (picture_ == nullptr || cairo_image_surface_get_width(picture_) != width_ ||
        cairo_image_surface_get_height(picture_) != height_) {
        if (picture_ != nullptr) {
            cairo_surface_destroy(picture_);
        }
        picture_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    }
    cairo_t* cr = cairo_create(picture_);
    DrawEditor(cr, EditorLayout(width_, height_, variant_), *model_, typing_);
    cairo_destroy(cr);
    cairo_surface_flush(picture_);
    cairo_t* window = cairo_create(windowSurface_);
    // SOURCE replaces the window's pixels instead of blending the picture over the old ones.
    cairo_set_operator(window, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(window, picture_, 0, 0);
    cairo_paint(window);
    cairo_destroy(window);
    // Two buffers to empty: cairo's pending drawing first, then Xlib's requests to the server.
    cairo_surface_flush(windowSurface_);
    XFlush(display_);
    dirty_ = false;
}

} // namespace trevo::lv2
