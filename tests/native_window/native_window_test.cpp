// The native canvas end to end in the product window under a real X server (Xvfb): the page
// switches native presentation on, places its canvas and sends one 640 x 360 frame through
// the raw-body command; the editor presenter draws it on the software Vulkan driver and GTK
// paints it under the page, read back from the X server. Switching off joins the presenter
// thread and leaves the area painting nothing. The Canvas Output window's fullscreen switch
// runs under a window manager (openbox), which makes the change after the request.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "gpu/context/readback.h"
#include "host/gtk_window_controls.h"
#include "host/gtk_window_host.h"
#include "host/web_view_script.h"
#include "json/record.h"
#include "native_present/diagnostics_commands.h"
#include "native_present/frame_commands.h"
#include "native_present/lifecycle.h"
#include "native_present/session_commands.h"
#include "platform/process.h"
#include "shell/dispatcher.h"
#include "shell/invoke_admission.h"
#include "support/software_gpu_leaks.h"
#include "support/thread_count.h"
#include "test_paths.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include "host/window_pixels.h"

#include <X11/Xatom.h>

const quorvane::host::StaticPageAssets& native_window_test_page();

namespace {

// The presenter draws on the software Vulkan driver, whose first compile of a program may
// take long on a loaded machine.
const bool kDriverChosen = [] {
  setenv("VK_ICD_FILENAMES", QV_LAVAPIPE_ICD, 0);
  setenv("VK_DRIVER_FILES", QV_LAVAPIPE_ICD, 0);
  quorvane::gpu::set_gpu_readback_wait_limit(std::chrono::minutes(5));
  return true;
}();

}  // namespace

extern "C" const char* __lsan_default_options() {
  return QV_SOFTWARE_GPU_LSAN_OPTIONS;
}

// The driver, the dynamic loader, GTK, fontconfig, WebKit and OpenSSL keep one-time
// allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return QV_SOFTWARE_GPU_LSAN_SUPPRESSIONS
      "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk\nleak:libjavascriptcore\n"
      "leak:libfontconfig\nleak:libgobject-2.0\nleak:libgio-2.0\n"
      "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libatk\nleak:libgmodule\n"
      "leak:libdbus\nleak:libatspi\nleak:libEGL\nleak:libGLX\nleak:libsoup-3\nleak:libX11\n"
      "leak:libxkbcommon\nleak:libcrypto.so\nleak:_dl_map_object_deps\n";
}

namespace quorvane::native_present {
namespace {

using host::testing::run_script;
using host::testing::spin_until;
using test_support::thread_count;

constexpr std::uint32_t page_colour = 0x203040;
constexpr std::uint32_t red = 0xff0000;
constexpr std::uint32_t green = 0x00ff00;
constexpr std::uint32_t white = 0xffffff;
constexpr std::uint32_t black = 0x000000;
// The canvas's place in the window (the page leaves it transparent) and the frame's halves.
constexpr int canvas_x = 100, canvas_y = 80, canvas_width = 640, canvas_height = 360;
constexpr int right_half_x = canvas_x + canvas_width / 2;

class NativeCanvasWindowTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(host::testing::start_gtk()) << "no X display"; }

  void SetUp() override {
    register_native_present_frame_commands(dispatcher, native_presentation());
    register_native_present_session_commands(dispatcher, native_present_sessions());
    windows = std::make_unique<host::GtkWindowHost>(
        [this](shell::Invoke i) { router.submit(std::move(i)); }, native_window_test_page());
    native_present_sessions().set_window_surfaces(
        [this](std::string_view label)
            -> std::expected<output_presenter::PresentSurface*, std::string> {
          return windows->native_present_surface(label);
        });
    ASSERT_TRUE(windows->open_window("main", "/index.html"));
    window = windows->gtk_window("main");
    view = windows->web_view("main");
    ASSERT_TRUE(spin_until([&] { return pixel(160, 140) == red; }, 20000))
        << "the page never painted its red element; at "
        << (webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "no address")
        << (webkit_web_view_is_loading(view) ? ", still loading" : ", loaded");
  }
  void TearDown() override {
    // The presenter is gone before the window whose surface it draws on.
    (void)native_present_sessions().set_enabled(false, "main");
    native_present_sessions().set_window_surfaces({});
    router.shutdown();
    dispatcher.shutdown();
    windows.reset();
  }

  std::uint32_t pixel(int x, int y) const { return host::testing::window_pixel(window, x, y); }
  std::uint32_t await_pixel(int x, int y, std::uint32_t rgb) const {
    return host::testing::await_window_pixel(window, x, y, rgb, 20000);
  }

  // The lifecycle record a page script answers (the enable command, or the lifecycle query).
  NativePresentLifecycle lifecycle_from_page(const std::string& script) {
    auto text = run_script(view, script, 60000);
    EXPECT_TRUE(text) << script << " did not finish";
    if (!text) return {};
    auto lifecycle = json::from_text<NativePresentLifecycle>(*text);
    EXPECT_TRUE(lifecycle) << *text;
    return lifecycle ? *lifecycle : NativePresentLifecycle{};
  }
  NativePresentLifecycle set_enabled(bool enabled) {
    return lifecycle_from_page(std::string("return await nativeCanvas.setEnabled(") +
                               (enabled ? "true" : "false") + ");");
  }

  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
  shell::InvokeRouter router{dispatcher};
  std::unique_ptr<host::GtkWindowHost> windows;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

TEST_F(NativeCanvasWindowTest, ThePagesFrameShowsUnderThePageUntilSwitchedOff) {
  // Where the page is transparent and nothing was presented, the window's own background.
  const std::uint32_t empty = pixel(canvas_x + 200, canvas_y + 200);
  ASSERT_NE(empty, page_colour);

  // The first install starts what lives for the process (the presentation worker, the GPU
  // device and its driver's threads); the thread count is taken after it.
  ASSERT_TRUE(set_enabled(true).initialized);
  ASSERT_FALSE(set_enabled(false).initialized);
  // Threads that the GPU device starts from a presenter thread carry its name too.
  const std::size_t threads_before = thread_count();
  const std::size_t named_before = test_support::settled_thread_count("quorvane-window");

  const NativePresentLifecycle enabled = set_enabled(true);
  ASSERT_TRUE(enabled.initialized);
  ASSERT_NE(enabled.session, 0u);
  EXPECT_FALSE(enabled.revealed);
  EXPECT_EQ(enabled.presentSequence, 0u);
  EXPECT_EQ(thread_count("quorvane-window"), named_before + 1);  // the presenter thread

  ASSERT_EQ(run_script(view, "await nativeCanvas.show(" + std::to_string(enabled.session) +
                                 "); return true;",
                       60000),
            "true");
  ASSERT_EQ(await_pixel(canvas_x + 200, canvas_y + 200, green), green);
  struct Probe {
    int x, y;
    std::uint32_t rgb;
  };
  for (const Probe& p : {
           Probe{canvas_x, canvas_y, green},  // the opaque half's corners
           Probe{right_half_x - 1, canvas_y, green},
           Probe{canvas_x, canvas_y + canvas_height - 1, green},
           Probe{right_half_x - 1, canvas_y + canvas_height - 1, green},
           Probe{150, 130, red},  // the page's element over the frame
           Probe{169, 149, red},
           Probe{170, 150, green},
           Probe{canvas_x - 1, 200, page_colour},  // the page around the canvas
           Probe{canvas_x + canvas_width, 200, page_colour},
           Probe{300, canvas_y - 1, page_colour},
           Probe{300, canvas_y + canvas_height, page_colour},
       }) {
    EXPECT_EQ(pixel(p.x, p.y), p.rgb) << "at (" << p.x << ", " << p.y << ")";
  }
  // The transparent half shows the checkerboard: both of its colours and nothing else.
  for (int y : {canvas_y, canvas_y + canvas_height / 2, canvas_y + canvas_height - 1}) {
    std::set<std::uint32_t> seen;
    for (int x = right_half_x; x < canvas_x + canvas_width; ++x) seen.insert(pixel(x, y));
    EXPECT_EQ(seen, (std::set<std::uint32_t>{black, white})) << "row " << y;
  }

  // The one frame was presented and revealed the native canvas.
  NativePresentLifecycle shown;
  ASSERT_TRUE(spin_until(
      [&] {
        shown = lifecycle_from_page("return await nativeCanvas.lifecycle();");
        return shown.revealed;
      },
      20000));
  EXPECT_EQ(shown.session, enabled.session);
  EXPECT_TRUE(shown.initialized);
  EXPECT_EQ(shown.presentSequence, 1u);
  EXPECT_EQ(shown.handoffNonce, 1u);

  // Switching off uninstalls: the presenter thread is joined before the answer, and the area
  // paints nothing while the page stays.
  EXPECT_FALSE(set_enabled(false).initialized);
  EXPECT_TRUE(test_support::thread_count_reaches("quorvane-window", named_before))
      << thread_count("quorvane-window") << " threads named after the presenter";
  // The count is back at most at its value before. The web view's own pool threads come and go by
  // themselves, so threads that were there before may have ended meanwhile.
  EXPECT_TRUE(spin_until([&] { return thread_count() <= threads_before; }, 10000))
      << thread_count() << " threads against " << threads_before << " before the enable";
  EXPECT_EQ(await_pixel(canvas_x + 200, canvas_y + 200, empty), empty);
  EXPECT_EQ(pixel(canvas_x + 500, canvas_y + 200), empty);
  EXPECT_EQ(pixel(160, 140), red);
  EXPECT_EQ(pixel(50, 50), page_colour);
  EXPECT_FALSE(lifecycle_from_page("return await nativeCanvas.lifecycle();").initialized);
}

}  // namespace
}  // namespace quorvane::native_present

// The Canvas Output window's fullscreen switch as the product wires it (the GTK window's own
// controls), under a window manager: the window manager makes the change after the request,
// and the command answers the state the window reached.
namespace quorvane::native_present {
namespace {

class CanvasOutputFullscreenWindowTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(host::testing::start_gtk()) << "no X display";
    auto wm = platform::spawn_process(
        {"openbox", "--sm-disable"},
        {platform::StreamMode::Null, platform::StreamMode::Null, platform::StreamMode::Null});
    ASSERT_TRUE(wm) << "openbox did not start";
    wm_ = new platform::Child(std::move(*wm));
    // openbox manages the windows mapped once it owns the manager selection.
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Atom selection = XInternAtom(display, "WM_S0", False);
    ASSERT_TRUE(spin_until([&] { return XGetSelectionOwner(display, selection) != 0; }, 20000))
        << "openbox never took the window manager selection";
    // It takes the selection before it handles map requests, and a window mapped in between
    // is never managed: probe windows are mapped until one is.
    bool ready = false;
    for (int attempt = 0; attempt < 20 && !ready; ++attempt) {
      GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_widget_show(probe);
      ready = spin_until([&] { return gtk_widget_get_mapped(probe) && managed(probe); }, 500);
      gtk_widget_destroy(probe);
    }
    ASSERT_TRUE(ready) << "openbox manages no window";
  }
  // Whether the window manager lists `widget`'s window among the windows it manages.
  static bool managed(GtkWidget* widget) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr) return false;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const Window id = GDK_WINDOW_XID(gdk);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success) {
      for (unsigned long i = 0; i < count; ++i) {
        if (reinterpret_cast<unsigned long*>(data)[i] == id) found = true;
      }
    }
    if (data != nullptr) XFree(data);
    return found;
  }
  static void TearDownTestSuite() {
    if (wm_ == nullptr) return;
    // The next suite finds the screen without a window manager, as it expects.
    wm_->kill(15);
    (void)wm_->wait();
    delete wm_;
    wm_ = nullptr;
  }

  void SetUp() override {
    windows = std::make_unique<host::GtkWindowHost>(
        [this](shell::Invoke i) { router.submit(std::move(i)); }, native_window_test_page());
    fullscreen.set_control(
        {.set = [this](std::string_view label, bool on) -> std::expected<void, std::string> {
           return host::GtkWindowControls(*windows).apply(label,
                                                          {host::WindowAction::set_fullscreen, on});
         },
         .read = [this](std::string_view label) -> std::expected<bool, std::string> {
           auto facts = host::GtkWindowControls(*windows).facts(label);
           if (!facts) return std::unexpected(std::move(facts.error()));
           return facts->fullscreen;
         }});
    ASSERT_TRUE(windows->open_window(std::string(kCanvasOutputLabel), "/index.html"));
    window = windows->gtk_window(std::string(kCanvasOutputLabel));
    ASSERT_TRUE(spin_until([&] { return managed(GTK_WIDGET(window)); }, 20000))
        << "openbox never managed the Canvas Output window";
  }
  void TearDown() override {
    router.shutdown();
    dispatcher.shutdown();
    windows.reset();
  }

  // The command's answer, asked from another thread while this one runs the main loop, as
  // the product's invoke thread asks it.
  std::expected<bool, std::string> set(bool on) {
    auto answer = std::async(std::launch::async, [this, on] {
      return fullscreen.set_fullscreen(kCanvasOutputLabel, on);
    });
    EXPECT_TRUE(spin_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        20000));
    return answer.get();
  }
  bool is_fullscreen() const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }

  static inline platform::Child* wm_ = nullptr;
  shell::Dispatcher dispatcher{shell::DispatcherOptions{1}};
  shell::InvokeRouter router{dispatcher};
  std::unique_ptr<host::GtkWindowHost> windows;
  GtkWindow* window = nullptr;
  CanvasOutputFullscreen fullscreen;
};

TEST_F(CanvasOutputFullscreenWindowTest, AnswersTheStateTheWindowManagerGaveTheWindow) {
  ASSERT_FALSE(is_fullscreen());
  auto on = set(true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(*on) << "answered before the window manager made the window fullscreen";
  EXPECT_TRUE(spin_until([&] { return is_fullscreen(); }, 5000)) << "never fullscreen";
  auto off = set(false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(*off) << "answered before the window manager restored the window";
  EXPECT_TRUE(spin_until([&] { return !is_fullscreen(); }, 5000));
  // Asking for the state the window is in answers it at once.
  auto again = set(false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace quorvane::native_present
