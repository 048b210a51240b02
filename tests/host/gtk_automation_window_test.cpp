// The product window's native automation operations under a real X server (Xvfb) with
// openbox as the EWMH window manager: another window active, the main window made active
// with keyboard focus in its web view; the probe's snapshot and mode changes as the window
// manager's _NET_WM_STATE shows them.
#include "host/gtk_automation_window.h"

// Before Xlib, whose macros (None, Bool, Status) would rename gtest's names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "support/xvfb_display.h"

const quorvane::host::StaticPageAssets& window_test_page();

namespace quorvane::host {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the GTK loop until `done` holds or `limit` passes.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

std::optional<Window> active_window() {
  Display* d = x_display();
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<Window> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0,
                         1, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
      n == 1) {
    out = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return out;
}

bool wm_state_has(Window w, const char* state) {
  Display* d = x_display();
  const Atom wanted = XInternAtom(d, state, False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                         &type, &format, &n, &after, &data) == Success) {
    for (unsigned long i = 0; i < n; ++i) {
      if (reinterpret_cast<unsigned long*>(data)[i] == wanted) found = true;
    }
  }
  if (data) XFree(data);
  return found;
}

Window xid(GtkWidget* w) { return gdk_x11_window_get_xid(gtk_widget_get_window(w)); }

// Whether the window manager lists `w` among the windows it manages.
bool managed(Window w) {
  Display* d = x_display();
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0,
                         1024, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success) {
    for (unsigned long i = 0; i < n; ++i) {
      if (reinterpret_cast<unsigned long*>(data)[i] == w) found = true;
    }
  }
  if (data) XFree(data);
  return found;
}

class GtkAutomationWindowTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    quorvane::testing::ensure_test_display();
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
    auto wm = platform::spawn_process(
        {"openbox", "--sm-disable"},
        {platform::StreamMode::Null, platform::StreamMode::Null, platform::StreamMode::Null});
    ASSERT_TRUE(wm) << "openbox did not start";
    wm_ = new platform::Child(std::move(*wm));
    // openbox runs once it owns the manager selection and has set its check window.
    ASSERT_TRUE(pump_until([] {
      Display* d = x_display();
      return XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)) != None;
    }));
    // openbox takes the selection before it handles map requests, and a window mapped in
    // between is never managed: probe windows are mapped until one is.
    bool ready = false;
    for (int attempt = 0; attempt < 20 && !ready; ++attempt) {
      GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_widget_show(probe);
      ready = pump_until([&] { return gtk_widget_get_mapped(probe) && managed(xid(probe)); },
                         std::chrono::milliseconds(500));
      gtk_widget_destroy(probe);
    }
    ASSERT_TRUE(ready) << "openbox manages no window";
  }
  static void TearDownTestSuite() {
    if (wm_) {
      // The next suite's openbox finds the selection free only once this one has gone.
      wm_->kill(15);
      (void)wm_->wait();
      delete wm_;
      wm_ = nullptr;
    }
  }

  void SetUp() override {
    host = std::make_unique<GtkWindowHost>([](shell::Invoke) {}, window_test_page());
    ASSERT_TRUE(host->open_window("main", "/index.html"));
    main = GTK_WIDGET(host->gtk_window("main"));
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(main); }));
    other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(other), 200, 150);
    gtk_widget_show_all(other);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(other); }));
  }
  void TearDown() override {
    gtk_widget_destroy(other);
    host.reset();
  }

  // Makes the other window the active one.
  void activate_other() {
    gtk_window_present_with_time(GTK_WINDOW(other),
                                 gdk_x11_get_server_time(gtk_widget_get_window(other)));
    ASSERT_TRUE(pump_until([&] { return active_window() == xid(other); }));
  }

  static inline platform::Child* wm_ = nullptr;
  std::unique_ptr<GtkWindowHost> host;
  GtkWidget* main = nullptr;
  GtkWidget* other = nullptr;
  GtkAutomationWindow window{[this] { return host.get(); }};
};

TEST_F(GtkAutomationWindowTest, MainWindowBecomesActiveWithTheWebViewFocused) {
  activate_other();
  auto before = window.focus_state();
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->native);
  ASSERT_TRUE(window.restore());
  // Posted closures run on the GTK main thread, which owns the main context there only.
  std::optional<bool> on_main;
  ASSERT_TRUE(GtkAutomationWindow::post([&] { on_main = window.check_ui_thread().has_value(); }));
  ASSERT_TRUE(pump_until([&] { return on_main.has_value(); }));
  EXPECT_TRUE(*on_main);
  std::string elsewhere;
  std::thread([&] { elsewhere = GtkAutomationWindow::check_ui_thread().error(); }).join();
  EXPECT_EQ(elsewhere.rfind("Windows focus task ran on thread ", 0), 0u) << elsewhere;
  EXPECT_NE(elsewhere.find(", but the main window belongs to " + std::to_string(::getpid())),
            std::string::npos);
  auto active = window.native_active();
  ASSERT_TRUE(active) << active.error();
  EXPECT_FALSE(*active);
  ASSERT_TRUE(window.present());
  auto direct = window.await_active(Clock::now() + std::chrono::seconds(2));
  if (!direct || !*direct) {
    // openbox may refuse a plain present as focus stealing: the second attempt.
    ASSERT_TRUE(window.raise_and_activate());
    direct = window.await_active(Clock::now() + std::chrono::seconds(2));
  }
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_TRUE(*direct);
  EXPECT_EQ(active_window(), xid(main));
  ASSERT_TRUE(window.focus_web_view());
  EXPECT_TRUE(gtk_widget_is_focus(GTK_WIDGET(host->web_view("main"))));
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(main)); }));
  auto after = window.focus_state();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->native);
  EXPECT_TRUE(after->framework);
}

TEST_F(GtkAutomationWindowTest, RaiseAndActivateTakesTheFocusFromAnotherWindow) {
  activate_other();
  ASSERT_TRUE(window.raise_and_activate());
  auto active = window.await_active(Clock::now() + std::chrono::seconds(3));
  ASSERT_TRUE(active) << active.error();
  EXPECT_TRUE(*active);
}

TEST_F(GtkAutomationWindowTest, MinimisedWindowIsRestoredAndSnapshotsFollowTheModes) {
  gtk_window_iconify(GTK_WINDOW(main));
  ASSERT_TRUE(pump_until([&] { return wm_state_has(xid(main), "_NET_WM_STATE_HIDDEN"); }));
  ASSERT_TRUE(pump_until([&] {
    auto s = window.probe_snapshot();
    return s && s->isMinimized;
  }));
  ASSERT_TRUE(window.restore());
  ASSERT_TRUE(pump_until([&] { return !wm_state_has(xid(main), "_NET_WM_STATE_HIDDEN"); }));

  ASSERT_TRUE(window.set_fullscreen(true));
  ASSERT_TRUE(pump_until([&] {
    auto s = window.probe_snapshot();
    return s && s->isFullscreen && wm_state_has(xid(main), "_NET_WM_STATE_FULLSCREEN");
  }));
  auto full = window.probe_snapshot();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->mode, records::WindowProbeMode::fullscreen);
  EXPECT_EQ(full->outerSizePhysical.width, 1280u);  // the whole screen
  EXPECT_FALSE(full->occlusionVisible.has_value());

  ASSERT_TRUE(window.set_fullscreen(false));
  ASSERT_TRUE(window.set_maximized(true));
  ASSERT_TRUE(pump_until([&] {
    auto s = window.probe_snapshot();
    return s && !s->isFullscreen && s->isMaximized &&
           wm_state_has(xid(main), "_NET_WM_STATE_MAXIMIZED_VERT");
  }));
  ASSERT_TRUE(window.set_maximized(false));
  ASSERT_TRUE(pump_until([&] {
    auto s = window.probe_snapshot();
    return s && s->mode == records::WindowProbeMode::windowed;
  }));
}

TEST_F(GtkAutomationWindowTest, NoMainWindowIsUnavailable) {
  host.reset();
  for (auto error : {window.restore().error(), window.native_active().error(),
                     window.focus_state().error()}) {
    EXPECT_EQ(error, "main window is unavailable");
  }
  EXPECT_EQ(window.probe_snapshot().error(), "read fullscreen state: main window is unavailable");
}

// A closure posted from another thread runs on the thread that runs the main context, also
// when no loop iteration holds the context at that moment.
TEST_F(GtkAutomationWindowTest, PostedClosureWaitsForTheMainThread) {
  std::optional<std::thread::id> ran_on;
  std::thread([&] {
    EXPECT_TRUE(GtkAutomationWindow::post([&] { ran_on = std::this_thread::get_id(); }));
  }).join();
  EXPECT_FALSE(ran_on.has_value());
  ASSERT_TRUE(pump_until([&] { return ran_on.has_value(); }));
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvane::host
