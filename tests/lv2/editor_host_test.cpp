// The editor in real hosts, on an X display (ctest runs this under Xvfb): a small suil host
// makes and frees it while the plug-in runs, moves its controls with the pointer and the
// keyboard, and changes its ports; jalv (GTK) shows it as its own picture.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <suil/suil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/machine_library.h"
#include "host/machine_session.h"
#include "lv2/editor/editor_drawing.h"
#include "lv2/editor/editor_layout.h"
#include "lv2/editor/editor_model.h"
#include "lv2/port_layout.h"

// Xlib after the project's headers: its macros would clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace trevo::testing {
namespace {

constexpr const char*   kStereoUri     = TREVO_LV2_STEREO_URI;
// Indexes into the plug-in's port list. Threshold is the one control the tests pass on to the
// running plug-in, so its index is needed both in the run thread and in the checks of the editor's
// writes.
constexpr std::uint32_t kThresholdPort = 3;
// Sizes the array of control values and is also the least number of defaults asked for, so the
// loop that copies the defaults never reads past the end of the vector.
constexpr int           kPorts         = 22; // the stereo plug-in's
constexpr std::uint32_t kInLeft = 12, kInRight = 13, kOutLeft = 14, kOutRight = 15;
constexpr int           kCycles = 20;

// The editor's URI is derived from the plug-in's by adding a suffix. The same string goes to suil
// and to jalv's -U option, so it has to match what the bundle describes.
std::string EditorUri(const char* plugin) {
    return std::string(plugin) + ":editor";
}

// Both objects are function-local statics, built at the first call and shared by the tests after
// it. The conversion is made after the library and so is destroyed before it, while the session is
// needed just to read the texts and ends with the lambda. The rate is the one the plug-in is
// instantiated at.
const host::ControlConversion& Conversion() {
    static const std::unique_ptr<host::MachineLibrary> library = [] {
        std::string error;
        auto        opened = host::MachineLibrary::Open(TREVO_MACHINE_PATH, &error);
        EXPECT_NE(opened, nullptr) << error;
        return opened;
    }();
    static const host::ControlConversion conversion = [] {
        host::MachineSession session(*library);
        std::string          error;
        return *host::ControlConversion::For(*library->Info(), host::TextsOf(session), 44100.0,
                                             &error);
    }();
    return conversion;
}

// The plug-in as lilv loads it from the bundle, with a thread that keeps calling run().
class RunningPlugin {
public:
    // Leaves instance_ null when the bundle does not hold the plug-in or it cannot be
    // instantiated; callers find out through Valid(), which the fixture asserts before each test
    // body. The slash at the end of the bundle path matters, since lilv takes a bundle's URI to be
    // a directory.
    RunningPlugin() {
        LilvNode* bundle = lilv_new_file_uri(world_, nullptr, TREVO_LV2_BUNDLE_DIR "/");
        lilv_world_load_bundle(world_, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world_, kStereoUri);
        plugin_       = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (plugin_ == nullptr) {
            return;
        }
        // lilv writes every port's default, as many as the bundle describes.
        std::vector<float> defaults(std::max<std::size_t>(lilv_plugin_get_num_ports(plugin_),
                                                          static_cast<std::size_t>(kPorts)));
        lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
        // A port without a default, such as an audio port, comes back as NaN. It becomes 0 here so
        // that no NaN is ever fed to the plug-in as a control value.
        for (int i = 0; i < kPorts; ++i) {
            controls_[i] = std::isnan(defaults[static_cast<std::size_t>(i)])
                               ? 0.0f
                               : defaults[static_cast<std::size_t>(i)];
        }
        instance_ = lilv_plugin_instantiate(plugin_, 44100.0, nullptr);
    }
    // The order matters: the thread must have stopped calling run() before the instance goes, and
    // the instance must go before the world that holds the plug-in's description.
    ~RunningPlugin() {
        Stop();
        if (instance_ != nullptr) {
            lilv_instance_free(instance_);
        }
        lilv_world_free(world_);
    }
    bool              Valid() const { return instance_ != nullptr; }
    const LilvPlugin* Plugin() const { return plugin_; }
    LilvWorld*        World() const { return world_; }

    // Starts the thread: blocks of loud noise through run(), the controls as last set.
    void Start() {
        // Ports 0 to 11 are controls, each tied to its own element of controls_. The plug-in keeps
        // the pointer, so a value changed there is seen by the next run() without connecting
        // again. Port 11 is an output: the plug-in writes its gain reduction into the element.
        for (std::uint32_t i = 0; i < kInLeft; ++i) {
            lilv_instance_connect_port(instance_, i, &controls_[i]);
        }
        // Ports 16 and 17 are the stereo plug-in's level meters. They lie behind the four audio
        // ports, so the loop above does not reach them.
        lilv_instance_connect_port(instance_, 16, &controls_[16]);
        lilv_instance_connect_port(instance_, 17, &controls_[17]);
        lilv_instance_connect_port(instance_, kInLeft, in_[0]);
        lilv_instance_connect_port(instance_, kInRight, in_[1]);
        lilv_instance_connect_port(instance_, kOutLeft, out_[0]);
        lilv_instance_connect_port(instance_, kOutRight, out_[1]);
        lilv_instance_activate(instance_);
        // Set before the thread starts; otherwise the loop could find it false and end without a
        // single block.
        running_ = true;
        thread_  = std::thread([this] {
            // The fixed seed gives the same noise in each test run, which keeps the measured
            // reduction repeatable. Nothing paces the loop, so blocks follow each other as fast as
            // the machine allows, not in real time.
            std::minstd_rand                      random(5);
            std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
            while (running_) {
                for (std::size_t i = 0; i < kBlock; ++i) {
                    in_[0][i] = noise(random);
                    in_[1][i] = noise(random);
                }
                // NaN means that nothing is waiting. Handing the value over through an atomic
                // leaves controls_ to this thread while it runs, so the plain floats that run()
                // reads need no lock and cannot change in the middle of a block.
                const float threshold = pendingThreshold_.load();
                if (!std::isnan(threshold)) {
                    controls_[kThresholdPort] = threshold;
                    pendingThreshold_         = NAN;
                }
                lilv_instance_run(instance_, kBlock);
                float reduction = 0.0f;
                for (std::size_t i = 0; i < kBlock; ++i) {
                    // Only the left output is counted, so the total is one per frame and not one
                    // per sample of both channels.
                    if (out_[0][i] != 0.0f) {
                        ++nonZero_;
                    }
                    reduction = controls_[11];
                }
                lastReduction_ = reduction;
                // Counted last, after the reduction and the non-zero frames are stored. Whoever
                // sees the new count therefore also sees the results of that block, which is what
                // WaitForRuns() relies on.
                ++runs_;
            }
        });
    }
    // May be called twice: a test stops the plug-in itself and the destructor calls this again,
    // finding running_ already false. The thread is joined before deactivate, because run() must
    // not be in progress then.
    void Stop() {
        if (running_) {
            running_ = false;
            thread_.join();
            lilv_instance_deactivate(instance_);
        }
    }
    // A control written by the editor, taken by the run thread before its next block.
    void  SetThreshold(float value) { pendingThreshold_ = value; }
    long  Runs() const { return runs_; }
    long  NonZeroFrames() const { return nonZero_; }
    float LastReduction() const { return lastReduction_; }

    // Waits until the run thread has made `more` further calls.
    void WaitForRuns(long more) const {
        const long until = runs_ + more;
        while (runs_ < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    // Frames per run() call, about 5.8 ms of sound at 44.1 kHz.
    static constexpr std::size_t kBlock    = 256;
    LilvWorld*                   world_    = lilv_world_new();
    const LilvPlugin*            plugin_   = nullptr;
    LilvInstance*                instance_ = nullptr;
    float                        controls_[kPorts]{};
    float                        in_[2][kBlock]{};
    float                        out_[2][kBlock]{};
    std::thread                  thread_;
    std::atomic<bool>            running_{false};
    std::atomic<long>            runs_{0};
    std::atomic<long>            nonZero_{0};
    // Starts as NaN, so the first block keeps the default threshold.
    std::atomic<float>           pendingThreshold_{NAN};
    std::atomic<float>           lastReduction_{0.0f};
};

// What the editor wrote to the plug-in's ports, as the suil host received it.
struct Written {
    // Kept in the order of arrival, so a test can count the writes of one gesture as well as look
    // at the last. Tests clear it between gestures to tell them apart.
    std::vector<std::pair<std::uint32_t, float>> writes;
    // Searches from the newest write back. After writes of -10 to port 3, 2 to port 4 and -20 to
    // port 3, Last(3) gives -20 and Last(7) gives nullopt, which is how a test tells "never
    // written" from a written 0.
    std::optional<float>                         Last(std::uint32_t port) const {
                                for (auto w = writes.rbegin(); w != writes.rend(); ++w) {
                                    if (w->first == port) {
                                        return w->second;
            }
        }
                                return std::nullopt;
    }
};

// suil calls this for each write of the editor, with the controller given to suil_instance_new(),
// here the test's Written. Protocol 0 is LV2's plain float control value; anything else is
// dropped. The value is recorded and goes no further: a test that wants the plug-in to hear it has
// to pass it on itself.
void WritePort(SuilController controller, std::uint32_t port, std::uint32_t size,
               std::uint32_t protocol, const void* buffer) {
    if (protocol == 0 && size == sizeof(float)) {
        float value = 0.0f;
        std::memcpy(&value, buffer, sizeof(float));
        static_cast<Written*>(controller)->writes.emplace_back(port, value);
    }
}

// The editor in a parent window of the test's own, through suil.
class SuilEditor {
public:
    // `more`: features of the host's besides the parent and the idle interface, null-ended.
    SuilEditor(Display* display, const RunningPlugin& plugin, Written* written,
               const char* pluginUri = kStereoUri, const LV2_Feature* const* more = nullptr)
        : display_(display) {
        // The editor is placed inside this window, so the window has to exist first. XSync() makes
        // the server process its creation before its id is handed on.
        parent_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                      lv2::kPreferredWidth, lv2::kPreferredHeight, 0, 0, 0);
        XMapWindow(display, parent_);
        XSync(display, False);
        host_ = suil_host_new(WritePort, nullptr, nullptr, nullptr);
        // For the parent feature the data is the window's id itself, cast to a pointer, not the
        // address of a variable holding it. The idle feature needs no data; its presence tells the
        // editor that the host will call its idle function.
        LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent_)};
        LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
        std::vector<const LV2_Feature*> features = {&parentFeature, &idleFeature};
        // The caller's list is copied up to its null end, and a null list adds nothing. The vector
        // gets an end of its own below. It points at local features, so these are good for the
        // instantiation call and not beyond this constructor.
        for (int i = 0; more != nullptr && more[i] != nullptr; ++i) {
            features.push_back(more[i]);
        }
        features.push_back(nullptr);
        const std::string ui     = EditorUri(pluginUri);
        const std::string binary = std::string(TREVO_LV2_BUNDLE_DIR) + "/trevo_lv2_ui.so";
        // The container type and the editor's type are both X11, so suil has nothing to wrap and
        // the widget it returns is the editor's own window id. `written` is passed as the
        // controller and comes back in WritePort().
        instance_ =
            suil_instance_new(host_, written, LV2_UI__X11UI, pluginUri, ui.c_str(), LV2_UI__X11UI,
                              TREVO_LV2_BUNDLE_DIR "/", binary.c_str(), features.data());
        (void)plugin;
        if (instance_ != nullptr) {
            // Without the idle interface the editor could neither take events nor paint in this
            // host, so Valid() requires it along with the window.
            idle_ = static_cast<const LV2UI_Idle_Interface*>(
                suil_instance_extension_data(instance_, LV2_UI__idleInterface));
            window_ = reinterpret_cast<Window>(suil_instance_get_widget(instance_));
        }
    }
    // The editor is freed while its parent still exists, because destroying the parent would take
    // the editor's window away from under it. The final XSync() has the server finish this before
    // the next editor is made.
    ~SuilEditor() {
        if (instance_ != nullptr) {
            suil_instance_free(instance_);
        }
        suil_host_free(host_);
        XDestroyWindow(display_, parent_);
        XSync(display_, False);
    }
    bool   Valid() const { return instance_ != nullptr && idle_ != nullptr && window_ != 0; }
    Window EditorWindow() const { return window_; }
    // A result other than 0 means that the editor wants to be closed; Settle() treats that as a
    // failure.
    int    Idle() { return idle_->idle(suil_instance_get_handle(instance_)); }
    // Idle calls until the editor has had time to take its events and paint (paints are at
    // most one a 60th of a second).
    void Settle() {
        // Pushes the test's pending requests, such as sent events or a resize, to the server so
        // that the editor finds them in its first idle call. Six rounds of 20 ms give about 120
        // ms, some seven paint intervals of 16.7 ms. The second sync comes before the pixels are
        // read.
        XSync(display_, False);
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(Idle(), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XSync(display_, False);
    }
    // Sends a value to the editor as a host does, in protocol 0. The window shows it after later
    // idle calls, so call Settle() before comparing pixels.
    void PortEvent(std::uint32_t port, float value) {
        suil_instance_port_event(instance_, port, sizeof(float), 0, &value);
    }
    // As a host resizes its container and the editor in it.
    void Resize(int width, int height) {
        // X does not resize a child along with its parent, so both windows are given the new size.
        // The requests may still wait in the client's buffer until the XSync() in Settle().
        XResizeWindow(display_, parent_, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        XResizeWindow(display_, window_, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    }

private:
    Display*                    display_;
    Window                      parent_   = 0;
    SuilHost*                   host_     = nullptr;
    SuilInstance*               instance_ = nullptr;
    const LV2UI_Idle_Interface* idle_     = nullptr;
    Window                      window_   = 0;
};

// The window's pixels against an off-screen picture of the same size: how many differ.
long DifferingPixels(Display* display, Window window, cairo_surface_t* picture, int x0 = 0,
                     int y0 = 0) {
    // The picture sets the size of the area compared, which starts at (x0, y0) in the window. The
    // area must lie inside the window, as XGetImage() refuses one that does not.
    const int width  = cairo_image_surface_get_width(picture);
    const int height = cairo_image_surface_get_height(picture);
    XImage*   image  = XGetImage(display, window, x0, y0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // With no image to compare, every pixel counts as different: a 640 x 480 picture gives 307200.
    // A check for 0 then fails instead of passing on nothing.
    if (image == nullptr) {
        return static_cast<long>(width) * height;
    }
    const unsigned char* data   = cairo_image_surface_get_data(picture);
    const int            stride = cairo_image_surface_get_stride(picture);
    long                 differ = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are reached through the stride, which cairo may make longer than 4 bytes times
            // the width. The mask keeps the three colour bytes, since the top byte holds alpha or
            // nothing of use and the window's pixels need not agree with it.
            const std::uint32_t drawn =
                *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x) & 0xffffff;
            const auto shown = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
            // The comparison yields 0 or 1. There is no tolerance: a difference of one step in one
            // colour counts as a whole pixel.
            differ += drawn != shown;
        }
    }
    XDestroyImage(image);
    return differ;
}

// Sends a made-up event to the window, with coordinates relative to it; the real pointer stays
// where it is. The mask has to fit the type, since the server delivers the event to clients that
// selected that mask.
void SendButton(Display* display, Window window, int type, int x, int y) {
    XEvent event{};
    event.type                = type;
    event.xbutton.window      = window;
    event.xbutton.x           = x;
    event.xbutton.y           = y;
    event.xbutton.button      = Button1;
    event.xbutton.same_screen = True;
    const long mask           = type == ButtonPress ? ButtonPressMask : ButtonReleaseMask;
    XSendEvent(display, window, True, mask, &event);
}

// The state field says that button 1 is held, which makes this a drag and not a mere hover. Send
// it between the press and the release of SendButton().
void SendMotion(Display* display, Window window, int x, int y) {
    XEvent event{};
    event.type                = MotionNotify;
    event.xmotion.window      = window;
    event.xmotion.x           = x;
    event.xmotion.y           = y;
    event.xmotion.state       = Button1Mask;
    event.xmotion.same_screen = True;
    XSendEvent(display, window, True, Button1MotionMask, &event);
}

// The keysym is turned into a keycode by the server's keyboard map, and the receiver translates it
// back. No modifier is set, so this suits keys that need no Shift, such as the digits, the period
// and Return used here. No release follows.
void SendKey(Display* display, Window window, KeySym key) {
    XEvent event{};
    event.type             = KeyPress;
    event.xkey.window      = window;
    event.xkey.keycode     = XKeysymToKeycode(display, key);
    event.xkey.same_screen = True;
    XSendEvent(display, window, True, KeyPressMask, &event);
}

// Each test gets a fresh connection to the display and a fresh plug-in, which stays idle unless
// the test calls Start(). Editors are locals of the test body, so they are gone before TearDown()
// closes the display they use.
class EditorHost : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        // A skip in SetUp() keeps the test body from running, so the tests can take display_ to be
        // non-null. TearDown() still runs and must check it.
        if (display_ == nullptr) {
            GTEST_SKIP() << "no X display (ctest runs these under Xvfb)";
        }
        ASSERT_TRUE(plugin_.Valid());
    }
    void TearDown() override {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    Display*      display_ = nullptr;
    RunningPlugin plugin_;
};

TEST_F(EditorHost, IsMadeAndFreedTwentyTimesWhileThePluginRuns) {
    plugin_.Start();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        Written written;
        {
            SuilEditor editor(display_, plugin_, &written);
            ASSERT_TRUE(editor.Valid());
            // One meter gets the real reduction and another a fixed level, so that each editor has
            // something to paint while the audio thread is busy.
            editor.PortEvent(11, plugin_.LastReduction());
            editor.PortEvent(16, -6.0f);
            editor.Settle();
        }
        // The plug-in's output keeps coming after each editor is gone.
        const long frames = plugin_.NonZeroFrames();
        // The inner block has already freed the editor. If freeing it had harmed the plug-in,
        // which lives in the same process, the count of non-zero frames would stop growing during
        // these blocks.
        plugin_.WaitForRuns(4);
        EXPECT_GT(plugin_.NonZeroFrames(), frames);
        // Values sent by the host must not come back as writes, or host and editor could keep
        // answering each other.
        EXPECT_TRUE(written.writes.empty()) << "nothing moved, nothing is written";
    }
    plugin_.Stop();
}

TEST_F(EditorHost, PointerAndKeysReachThePortAndTheSound) {
    plugin_.Start();
    Written    written;
    SuilEditor editor(display_, plugin_, &written);
    ASSERT_TRUE(editor.Valid());
    editor.Settle();
    // The same layout code that places the editor's controls, at the window's size, tells the test
    // where to point, so a changed layout moves the clicks with it.
    const lv2::EditorLayout layout(lv2::kPreferredWidth, lv2::kPreferredHeight);
    const lv2::Rect&        track = layout.ControlArea(lv2::Control::Threshold).track;
    const int               y     = static_cast<int>(track.y + track.h / 2.0);
    // A drag from the right end (0 dBFS) to a quarter of the track.
    SendButton(display_, editor.EditorWindow(), ButtonPress,
               static_cast<int>(track.x + track.w - 1.0), y);
    // Rounded down to a whole pixel, as events carry integers. The expected value is computed from
    // this rounded position and not from the exact quarter, so both sides work from the same
    // number.
    const int to = static_cast<int>(track.x + track.w / 4.0);
    // A step halfway first, so that the drag consists of several moves as a real one does. The
    // last write has to belong to the end point.
    SendMotion(display_, editor.EditorWindow(), (static_cast<int>(track.x + track.w) + to) / 2, y);
    SendMotion(display_, editor.EditorWindow(), to, y);
    SendButton(display_, editor.EditorWindow(), ButtonRelease, to, y);
    editor.Settle();
    const lv2::EditorModel model(Conversion());
    const double           expected =
        layout.ValueAt(model.Span(lv2::Control::Threshold), lv2::Control::Threshold, to);
    ASSERT_TRUE(written.Last(kThresholdPort).has_value());
    EXPECT_NEAR(*written.Last(kThresholdPort), expected, 1e-3);
    EXPECT_LT(*written.Last(kThresholdPort), -40.0f);

    // The value reaches the plug-in: loud noise that passed untouched is now reduced.
    // The value reaches the plug-in and its sound: the same noise is turned further down.
    plugin_.WaitForRuns(40);
    const float atDefaults = plugin_.LastReduction();
    // Written only records what the editor sent, so the test plays the host's part and carries the
    // value to the plug-in. The run thread takes it before its next block.
    plugin_.SetThreshold(*written.Last(kThresholdPort));
    plugin_.WaitForRuns(40);
    EXPECT_GT(plugin_.LastReduction(), atDefaults + 3.0f);

    // A value typed in its unit.
    const lv2::Rect& value = layout.ControlArea(lv2::Control::Ratio).value;
    // A click in the value field opens it for typing, and Return takes the text over. The point is
    // 5 pixels in from the left edge and halfway down, inside the field.
    SendButton(display_, editor.EditorWindow(), ButtonPress, static_cast<int>(value.x + 5),
               static_cast<int>(value.y + value.h / 2));
    SendButton(display_, editor.EditorWindow(), ButtonRelease, static_cast<int>(value.x + 5),
               static_cast<int>(value.y + value.h / 2));
    for (KeySym key : {XK_6, XK_period, XK_5, XK_Return}) {
        SendKey(display_, editor.EditorWindow(), key);
    }
    editor.Settle();
    ASSERT_TRUE(written.Last(4).has_value());
    // 6.5 has an exact float form, so the test can ask for equality. Port 4 is the ratio.
    EXPECT_EQ(*written.Last(4), 6.5f);
    plugin_.Stop();
}

TEST_F(EditorHost, ShowsWhatTheHostsPortsSay) {
    Written    written;
    SuilEditor editor(display_, plugin_, &written);
    ASSERT_TRUE(editor.Valid());
    editor.Settle();
    lv2::EditorModel model(Conversion());
    // The expected picture comes from the same drawing code, run off screen on a model at its
    // defaults. This checks that the editor in the host has the right state and paints all of it,
    // not whether the drawing itself is right.
    cairo_surface_t* defaults =
        lv2::RenderEditor(model, lv2::kPreferredWidth, lv2::kPreferredHeight);
    EXPECT_EQ(DifferingPixels(display_, editor.EditorWindow(), defaults), 0);
    // The host moves the threshold and the ratio: the editor shows them.
    editor.PortEvent(kThresholdPort, -36.0f);
    editor.PortEvent(4, 8.0f);
    editor.Settle();
    // The model gets by direct calls what the editor got through its ports, so the two pictures
    // can agree only if each port reached its control.
    model.SetControl(lv2::Control::Threshold, -36.0f);
    model.SetControl(lv2::Control::Ratio, 8.0f);
    cairo_surface_t* moved = lv2::RenderEditor(model, lv2::kPreferredWidth, lv2::kPreferredHeight);
    EXPECT_EQ(DifferingPixels(display_, editor.EditorWindow(), moved), 0);
    // Proves that the picture really changed. Without it, the check above would also pass if
    // neither the editor nor the model reacted to the new values.
    EXPECT_GT(DifferingPixels(display_, editor.EditorWindow(), defaults), 1000);
    cairo_surface_destroy(defaults);
    cairo_surface_destroy(moved);
    EXPECT_TRUE(written.writes.empty());
}

// The side-chain plug-in's meters follow its key inputs (level_in 18, level_out 19); its 16 and
// 17 are audio outputs, which the stereo plug-in's editor would read as its meters.
TEST_F(EditorHost, TheSideChainPluginsEditorFollowsItsOwnMeterPorts) {
    Written    written;
    SuilEditor editor(display_, plugin_, &written, TREVO_LV2_SIDECHAIN_URI);
    ASSERT_TRUE(editor.Valid());
    editor.Settle();
    // The values for 16 and 17 are decoys that differ from those for 18 and 19. The model below is
    // given only -6 and -12, so an editor that took its levels from 16 and 17 would show other
    // meters and fail the comparison.
    editor.PortEvent(16, -40.0f);
    editor.PortEvent(17, -50.0f);
    editor.PortEvent(18, -6.0f);
    editor.PortEvent(19, -12.0f);
    editor.Settle();
    lv2::EditorModel model(Conversion());
    model.SetLevelIn(-6.0f);
    model.SetLevelOut(-12.0f);
    cairo_surface_t* meters = lv2::RenderEditor(model, lv2::kPreferredWidth, lv2::kPreferredHeight);
    EXPECT_EQ(DifferingPixels(display_, editor.EditorWindow(), meters), 0);
    cairo_surface_destroy(meters);
}

// Each plug-in's editor writes the host's own controls (link, lookahead, mix) to that
// plug-in's ports, and shows what the host sends to them and its latency port.
struct PluginEditor {
    const char*         name;
    const char*         uri;
    // A reference, so the variant must outlive the table; the entries below refer to
    // namespace-level objects.
    const lv2::Variant& variant;
};

const PluginEditor kPluginEditors[] = {
    {"stereo", kStereoUri, lv2::kStereo},
    {"mono", TREVO_LV2_MONO_URI, lv2::kMono},
    {"stereo side-chain", TREVO_LV2_SIDECHAIN_URI, lv2::kStereoSideChain},
};

// Press and release at the same point, cut down to whole pixels.
void Click(Display* display, Window window, double x, double y) {
    SendButton(display, window, ButtonPress, static_cast<int>(x), static_cast<int>(y));
    SendButton(display, window, ButtonRelease, static_cast<int>(x), static_cast<int>(y));
}

TEST_F(EditorHost, HostControlsReachEachPluginsOwnPortsAndFollowTheHost) {
    for (const PluginEditor& plugin : kPluginEditors) {
        SCOPED_TRACE(plugin.name);
        Written    written;
        // The editor is made for the URI of the entry, while plugin_ remains the stereo one and is
        // not running. What is tested is the traffic between editor and host, which needs no
        // sound.
        SuilEditor editor(display_, plugin_, &written, plugin.uri);
        ASSERT_TRUE(editor.Valid());
        editor.Settle();
        const Window            window = editor.EditorWindow();
        const lv2::EditorLayout layout(lv2::kPreferredWidth, lv2::kPreferredHeight, plugin.variant);
        const lv2::EditorModel  defaults(Conversion(), plugin.variant);
        // Linking needs two channels, so the mono editor must not show that control and the link
        // steps below are left out for it.
        const bool              hasLink = plugin.variant.channels == 2;
        ASSERT_EQ(layout.Shows(lv2::Control::Link), hasLink);

        // A drag from the right end of each slider to a quarter of it.
        for (lv2::Control control : {lv2::Control::Lookahead, lv2::Control::Mix}) {
            const host::ControlRow& row = host::RowOf(control);
            SCOPED_TRACE(row.portSymbol);
            const lv2::Rect& track = layout.ControlArea(control).track;
            const int        y     = static_cast<int>(track.y + track.h / 2.0);
            const int        to    = static_cast<int>(track.x + track.w / 4.0);
            // Forgets earlier writes, so that the loop at the end sees those of this drag alone.
            written.writes.clear();
            SendButton(display_, window, ButtonPress, static_cast<int>(track.x + track.w - 1.0), y);
            SendMotion(display_, window, to, y);
            SendButton(display_, window, ButtonRelease, to, y);
            editor.Settle();
            const std::uint32_t port = lv2::HostControlPort(plugin.variant, control);
            ASSERT_TRUE(written.Last(port).has_value());
            EXPECT_NEAR(*written.Last(port), layout.ValueAt(defaults.Span(control), control, to),
                        1e-3);
            EXPECT_GE(*written.Last(port), row.lowest);
            // A looser check that does not depend on ValueAt(): a quarter of the track has to land
            // in the lowest third. For a range of 0 to 100 the limit is 33.3.
            EXPECT_LE(*written.Last(port), row.lowest + (row.highest - row.lowest) / 3.0);
            // Looks at the writes made on the way too, not just the last: each has to go to this
            // control's port and stay within its range.
            for (const auto& [to_port, value] : written.writes) {
                EXPECT_EQ(to_port, port) << "a write of " << value << " to another port";
                EXPECT_GE(value, row.lowest);
                EXPECT_LE(value, row.highest);
            }
        }

        // The link's choices clicked one after another, and back to the first.
        if (hasLink) {
            const host::ControlRow& row   = host::RowOf(lv2::Control::Link);
            const lv2::Rect&        strip = layout.ControlArea(lv2::Control::Link).track;
            const std::uint32_t     port = lv2::HostControlPort(plugin.variant, lv2::Control::Link);
            // One step more than there are choices, with the remainder bringing it back to the
            // first. Three choices are clicked as 0, 1, 2, 0, so the first one is also reached
            // from another.
            for (int step = 0; step <= row.choiceCount; ++step) {
                const int choice = step % row.choiceCount;
                SCOPED_TRACE(row.choices[static_cast<std::size_t>(choice)].hostName);
                written.writes.clear();
                // Aims at the middle of a choice's share of the strip. With three choices these
                // are 1/6, 3/6 and 5/6 of its width, well away from the borders between them.
                Click(display_, window, strip.x + strip.w * (choice + 0.5) / row.choiceCount,
                      strip.y + strip.h / 2.0);
                editor.Settle();
                // Exactly one write per click, so neither the press nor the release may send a
                // second. The port's value is the index of the choice. The size is asserted first,
                // because the lines below read element 0.
                ASSERT_EQ(written.writes.size(), 1u);
                EXPECT_EQ(written.writes[0].first, port);
                EXPECT_EQ(written.writes[0].second, static_cast<float>(choice));
            }
        }

        // The mix typed in percent.
        written.writes.clear();
        const lv2::Rect& value = layout.ControlArea(lv2::Control::Mix).value;
        Click(display_, window, value.x + 5.0, value.y + value.h / 2.0);
        for (KeySym key : {XK_5, XK_0, XK_Return}) {
            SendKey(display_, window, key);
        }
        editor.Settle();
        const std::uint32_t mixPort = lv2::HostControlPort(plugin.variant, lv2::Control::Mix);
        // Just one write after three keys: the digits alone send nothing, so the port does not
        // pass through 5 on its way to 50.
        ASSERT_EQ(written.writes.size(), 1u);
        EXPECT_EQ(written.writes[0].first, mixPort);
        EXPECT_EQ(written.writes[0].second, 50.0f);

        // The host moves them and reports a latency: the editor shows just that.
        lv2::EditorModel moved(Conversion(), plugin.variant);
        editor.PortEvent(lv2::HostControlPort(plugin.variant, lv2::Control::Lookahead), 12.5f);
        moved.SetControl(lv2::Control::Lookahead, 12.5f);
        editor.PortEvent(mixPort, 30.0f);
        moved.SetControl(lv2::Control::Mix, 30.0f);
        if (hasLink) {
            editor.PortEvent(lv2::HostControlPort(plugin.variant, lv2::Control::Link), 1.0f);
            moved.SetControl(lv2::Control::Link, 1.0f);
        }
        // 551 frames fit the lookahead just set: 12.5 ms at 44.1 kHz are 551.25 frames. This host
        // gives no sample rate, and the model gets none either.
        editor.PortEvent(lv2::LatencyPort(plugin.variant), 551.0f);
        moved.SetLatency(551.0f);
        editor.Settle();
        cairo_surface_t* expected =
            lv2::RenderEditor(moved, lv2::kPreferredWidth, lv2::kPreferredHeight);
        cairo_surface_t* unmoved =
            lv2::RenderEditor(defaults, lv2::kPreferredWidth, lv2::kPreferredHeight);
        EXPECT_EQ(DifferingPixels(display_, window, expected), 0);
        EXPECT_GT(DifferingPixels(display_, window, unmoved), 100);
        cairo_surface_destroy(expected);
        cairo_surface_destroy(unmoved);
    }
}

// A host's URID map and its options, the sample rate among them as one atom type or another.
class HostOptions {
public:
    // The option holds a pointer to the value, not the value, so the rate is copied into the
    // object's own storage. Number has to match the atom type named by `type` and fit in 8 bytes,
    // which a double just fills. The members are already set up when the body runs, so Map() can
    // be used here.
    template <typename Number> HostOptions(const char* type, Number rate) {
        std::memcpy(rate_, &rate, sizeof(Number));
        options_[0] = {LV2_OPTIONS_INSTANCE, 0,         Map(LV2_PARAMETERS__sampleRate),
                       sizeof(Number),       Map(type), rate_};
        // An option with key 0 and no value ends the array for the reader.
        options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    }
    // The features point into the object: it stays where it was made.
    HostOptions(const HostOptions&)                         = delete;
    HostOptions&              operator=(const HostOptions&) = delete;
    const LV2_Feature* const* Features() const { return features_; }

private:
    // An id is the URI's place in the list plus 1, because 0 is reserved in LV2 for "no URID". The
    // first URI gets 1, the second 2, and asking for the first again gives 1. Strings are only
    // appended, so ids given out stay valid when the editor maps more URIs later.
    static LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri) {
        auto&      uris  = *static_cast<std::vector<std::string>*>(handle);
        const auto found = std::find(uris.begin(), uris.end(), uri);
        if (found != uris.end()) {
            return static_cast<LV2_URID>(found - uris.begin() + 1);
        }
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    LV2_URID Map(const char* uri) { return MapUri(&uris_, uri); }

    std::vector<std::string> uris_;
    LV2_URID_Map             map_{&uris_, MapUri};
    // Aligned to 8 so that the editor may read a double straight through the pointer.
    alignas(8) unsigned char rate_[8]{};
    LV2_Options_Option options_[2]{};
    LV2_Feature        mapFeature_{LV2_URID__map, &map_};
    LV2_Feature        optionsFeature_{LV2_OPTIONS__options, options_};
    // Ended by a null pointer, as LV2 feature lists are and as the loop in SuilEditor expects.
    const LV2_Feature* features_[3] = {&mapFeature_, &optionsFeature_, nullptr};
};

TEST_F(EditorHost, ShowsTheLatencyInMsAtTheRateTheHostGives) {
    struct RateCase {
        const char* name;
        HostOptions options;
        double      rateHz;
        float       latencyFrames;
    };
    // HostOptions cannot be copied, so each one is built directly in its place in the array, and
    // its inner pointers stay right. The latencies come to 5 ms (240 / 48000), about 5.01 ms (221
    // / 44100) and 20 ms (1920 / 96000).
    const RateCase cases[] = {
        {"float", HostOptions(LV2_ATOM__Float, 48000.0f), 48000.0, 240.0f},
        {"double", HostOptions(LV2_ATOM__Double, 44100.0), 44100.0, 221.0f},
        {"int", HostOptions(LV2_ATOM__Int, std::int32_t{96000}), 96000.0, 1920.0f},
    };
    for (const RateCase& rate : cases) {
        SCOPED_TRACE(rate.name);
        Written    written;
        SuilEditor editor(display_, plugin_, &written, kStereoUri, rate.options.Features());
        ASSERT_TRUE(editor.Valid());
        editor.PortEvent(lv2::LatencyPort(lv2::kStereo), rate.latencyFrames);
        editor.Settle();
        lv2::EditorModel model(Conversion(), lv2::kStereo);
        model.SetLatency(rate.latencyFrames);
        cairo_surface_t* framesOnly =
            lv2::RenderEditor(model, lv2::kPreferredWidth, lv2::kPreferredHeight);
        // Set between the two pictures, so they differ in nothing but what the known rate adds.
        model.SetHostRate(rate.rateHz);
        cairo_surface_t* withMs =
            lv2::RenderEditor(model, lv2::kPreferredWidth, lv2::kPreferredHeight);
        EXPECT_EQ(DifferingPixels(display_, editor.EditorWindow(), withMs), 0);
        // The added text may cover few pixels, so any difference is enough. It shows that the
        // match above depends on the rate the host gave, read from the atom type in question.
        EXPECT_GT(DifferingPixels(display_, editor.EditorWindow(), framesOnly), 0);
        cairo_surface_destroy(framesOnly);
        cairo_surface_destroy(withMs);
    }
}

TEST_F(EditorHost, ResizesWithItsWindow) {
    Written    written;
    SuilEditor editor(display_, plugin_, &written);
    ASSERT_TRUE(editor.Valid());
    editor.Settle();
    const lv2::EditorModel model(Conversion());
    // Both sizes are given to the same editor one after the other, so the second step also checks
    // a change from a size other than the one it started with.
    for (const auto& [width, height] :
         {std::pair{1100, 760}, std::pair{lv2::kSmallestWidth, lv2::kSmallestHeight}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        editor.Resize(width, height);
        editor.Settle();
        cairo_surface_t* picture = lv2::RenderEditor(model, width, height);
        EXPECT_EQ(DifferingPixels(display_, editor.EditorWindow(), picture), 0);
        cairo_surface_destroy(picture);
    }
}

// A child process, ended with SIGTERM (and waited for) when it goes out of scope, or when
// this process ends in any way (a test killed at its time limit leaves no server behind).
class Child {
public:
    // The strings are taken by value, so the pointers collected in argv stay good until execv()
    // has used them. The list ends with a null pointer as execv() requires. The first entry must
    // be a path, since execv() does not search PATH.
    explicit Child(std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // Read before the fork, for the child to compare with. If this process ended before the
        // child's prctl() took effect, the death signal would never come; the child would then
        // have another parent and leaves at once.
        const pid_t parent = getpid();
        pid_               = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) {
                _exit(1);
            }
            // Input and output go to /dev/null to keep the test's output readable. Standard error
            // is left open, so messages of a program that fails still appear.
            const int quiet = open("/dev/null", O_RDWR);
            dup2(quiet, 0);
            dup2(quiet, 1);
            execv(argv[0], argv.data());
            // Reached only if execv() failed. _exit() and not exit(), so the child does not run
            // this process's exit handlers or flush its copied output buffers a second time.
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            // Waits until the program has really ended, which also clears it from the process
            // table. What follows can count on its windows being on their way out.
            waitpid(pid_, &status, 0);
        }
    }
    // Says that the fork worked, not that the program could be executed; a failed execv() shows up
    // later, when the expected window or socket does not appear.
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The first window named `name` below `under`, or 0.
Window FindWindow(Display* display, Window under, const char* name) {
    char* found = nullptr;
    // Checks the window itself before its children, so an outer window wins over an inner one of
    // the same name. Many windows have no name, and then the search just goes on below. The string
    // belongs to Xlib and is freed before returning.
    if (XFetchName(display, under, &found) != 0 && found != nullptr) {
        const bool same = std::strcmp(found, name) == 0;
        XFree(found);
        if (same) {
            return under;
        }
    }
    Window       root = 0, parent = 0;
    Window*      children = nullptr;
    unsigned int count    = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) {
        return 0;
    }
    Window result = 0;
    // Depth first, and the loop ends with the first hit. The list of children is freed after it on
    // both outcomes.
    for (unsigned int i = 0; i < count && result == 0; ++i) {
        result = FindWindow(display, children[i], name);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return result;
}

// Polls for a window: hosts take their time to start (a deadline for starting, not a speed
// check).
Window WaitForWindow(Display* display, const char* name) {
    constexpr auto kLongestStart = std::chrono::seconds(40);
    const auto     deadline      = std::chrono::steady_clock::now() + kLongestStart;
    // Walks the whole window tree every 100 ms. A result of 0 means the time ran out, so callers
    // must check it before using the window.
    while (std::chrono::steady_clock::now() < deadline) {
        if (Window window = FindWindow(display, DefaultRootWindow(display), name)) {
            return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// The pixels of `window` that differ from the editor's picture of `model` at the same size,
// once the window has settled (or the deadline passed).
long SettledDifference(Display* display, Window window, const lv2::EditorModel& model, int width,
                       int height) {
    cairo_surface_t* picture  = lv2::RenderEditor(model, width, height);
    long             differ   = 0;
    const auto       deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits before the first look and compares at least once. It returns 0 as soon as the window
    // matches, so a slow start costs only the time it needs; a real difference is reported after
    // the deadline, with the last count.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        differ = DifferingPixels(display, window, picture);
    } while (differ != 0 && std::chrono::steady_clock::now() < deadline);
    cairo_surface_destroy(picture);
    return differ;
}

// The same at the plug-in's defaults.
long SettledDifference(Display* display, Window window, int width, int height) {
    return SettledDifference(display, window, lv2::EditorModel(Conversion()), width, height);
}

// A JACK server of the test's own on the dummy driver at 44.1 kHz, for jalv, in `jack`.
void StartDummyJack(std::optional<Child>* jack) {
    // The process id in the name keeps servers of tests that run at the same time apart. The
    // variables are set in this process before the fork, so both jackd and the jalv started later
    // inherit them.
    const std::string server = "trevo-editor-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    setenv("JACK_NO_START_SERVER", "1", 1); // jalv must find this server, never start its own
    jack->emplace(std::vector<std::string>{TREVO_JACKD, "-n", server, "-d", "dummy", "-r", "44100",
                                           "-p", "256"});
    // An ASSERT in a helper leaves the helper alone, not the test. Callers therefore wrap this
    // function in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE((*jack)->Started());
    // The server is up once its socket exists (a deadline for starting, not a speed check).
    const std::string socket = "/dev/shm/jack_" + server + "_" + std::to_string(getuid()) + "_0";
    const auto        ready  = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (access(socket.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(access(socket.c_str(), F_OK), 0) << "jackd did not start";
}

TEST_F(EditorHost, JalvShowsTheEditorAsItsOwnPictureAndNotItsGenericControls) {
    if (*TREVO_JALV == '\0' || *TREVO_JACKD == '\0') {
        GTEST_SKIP() << "jalv.gtk3 or jackd is not installed";
    }
    if (*TREVO_SANITIZER_RUNTIME != '\0') {
        // jalv is not instrumented and does not start with the sanitizer's runtime preloaded;
        // the suil host above is this build's test of the editor under the sanitizer.
        GTEST_SKIP() << "not in sanitizer builds";
    }
    // Declared before jalv, so it is destroyed after it: the client ends first and the server it
    // plays through last.
    std::optional<Child> jack;
    ASSERT_NO_FATAL_FAILURE(StartDummyJack(&jack));

    const std::string editorUri = EditorUri(kStereoUri);
    {
        // The block ends this jalv before the next one starts. The second part looks for the
        // absence of an editor window, which one left over from here would spoil.
        Child jalv({TREVO_JALV, "-U", editorUri, kStereoUri});
        ASSERT_TRUE(jalv.Started());
        const Window editor = WaitForWindow(display_, "trevo editor");
        ASSERT_NE(editor, 0u) << "jalv showed no editor";
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, editor, &attributes);
        EXPECT_GE(attributes.width, lv2::kSmallestWidth);
        EXPECT_GE(attributes.height, lv2::kSmallestHeight);
        // Compared at the size jalv gave the window, whatever that is, because the picture is
        // drawn to fit.
        EXPECT_EQ(SettledDifference(display_, editor, attributes.width, attributes.height), 0);
    }
    {
        Child jalv({TREVO_JALV, "-g", kStereoUri});
        ASSERT_TRUE(jalv.Started());
        const Window window = WaitForWindow(display_, "trevo Stereo");
        ASSERT_NE(window, 0u) << "jalv showed no window";
        std::this_thread::sleep_for(std::chrono::seconds(2)); // its controls drawn
        EXPECT_EQ(FindWindow(display_, DefaultRootWindow(display_), "trevo editor"), 0u);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        // Limited to the window's own size, because XGetImage() cannot read beyond it, and to the
        // editor's preferred size.
        const int width  = std::min(attributes.width, lv2::kPreferredWidth);
        const int height = std::min(attributes.height, lv2::kPreferredHeight);
        ASSERT_GT(width * height, 0);
        const lv2::EditorModel model(Conversion());
        cairo_surface_t*       picture = lv2::RenderEditor(model, width, height);
        // Two unlike pictures may share some background, so the check asks for more than half of
        // the pixels to differ and not for all of them.
        EXPECT_GT(DifferingPixels(display_, window, picture), static_cast<long>(width) * height / 2)
            << "the generic controls look like the editor";
        cairo_surface_destroy(picture);
    }
}

// jalv sets the plug-in's own controls from its command line, passes them, the latency and
// its rate to the editor: the editor shows the host's values.
TEST_F(EditorHost, JalvGivesTheEditorTheHostControlsTheLatencyAndTheRate) {
    if (*TREVO_JALV == '\0' || *TREVO_JACKD == '\0') {
        GTEST_SKIP() << "jalv.gtk3 or jackd is not installed";
    }
    if (*TREVO_SANITIZER_RUNTIME != '\0') {
        GTEST_SKIP() << "not in sanitizer builds"; // as the test above
    }
    std::optional<Child> jack;
    ASSERT_NO_FATAL_FAILURE(StartDummyJack(&jack));
    Child jalv({TREVO_JALV, "-c", "lookahead=5", "-c", "link=2", "-c", "mix=40", "-U",
                EditorUri(kStereoUri), kStereoUri});
    ASSERT_TRUE(jalv.Started());
    const Window editor = WaitForWindow(display_, "trevo editor");
    ASSERT_NE(editor, 0u) << "jalv showed no editor";
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, editor, &attributes);
    lv2::EditorModel model(Conversion(), lv2::kStereo);
    // The same values as on jalv's command line; link=2 is the index of a choice, as in the clicks
    // on the link strip.
    model.SetControl(lv2::Control::Lookahead, 5.0f);
    model.SetControl(lv2::Control::Link, 2.0f);
    model.SetControl(lv2::Control::Mix, 40.0f);
    model.SetLatency(221.0f); // 5 ms at 44.1 kHz, to the nearest frame
    // The rate jackd was started with, which jalv passes on to the editor.
    model.SetHostRate(44100.0);
    // Values may reach the editor only after its window has appeared, so the comparison is
    // repeated until the picture matches or the deadline passes.
    EXPECT_EQ(SettledDifference(display_, editor, model, attributes.width, attributes.height), 0);
}

} // namespace
} // namespace trevo::testing
