/*
 * Drives and inspects the main window from outside its page: raises, focuses and resizes it, and
 * reads its state back from GTK and from the X server. Work reaches the GTK thread through `post`;
 * the other methods call GTK directly without testing the thread, which a task can do with
 * `check_ui_thread`. The window is looked up anew through `windows_` on every call, so no pointer
 * is kept between calls. Changes are only requested here, and an activation is confirmed
 * afterwards with `await_active` or `native_active`.
 */
#include "host/gtk_automation_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace quorvane::host {
namespace {

std::string unavailable() { return std::string(kMainWindowUnavailableText); }

// The X display and window of a realized GTK window, or the reason there is none.
struct XTarget {
  Display* display = nullptr;
  Window window = 0;
  Window root = 0;
};

// The display is borrowed from GDK and must not be closed. A window has no XID until it is
// realized, hence the separate error for that case.
std::expected<XTarget, std::string> x_target(GtkWindow* window) {
  GdkDisplay* gdk_display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!GDK_IS_X11_DISPLAY(gdk_display)) return std::unexpected(std::string(kNoX11WindowText));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) return std::unexpected(std::string("the main window is not realized"));
  XTarget t;
  t.display = gdk_x11_display_get_xdisplay(gdk_display);
  t.window = gdk_x11_window_get_xid(gdk);
  t.root = DefaultRootWindow(t.display);
  return t;
}

// The root's _NET_ACTIVE_WINDOW, or nothing when no EWMH window manager keeps it.
std::optional<Window> ewmh_active_window(const XTarget& t) {
  const Atom active = XInternAtom(t.display, "_NET_ACTIVE_WINDOW", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<Window> out;
  // Asks for one 32-bit item. Xlib hands format 32 data back as C longs, 8 bytes apiece on 64-bit
  // Linux, so the value is read as `unsigned long` rather than as a 32-bit integer.
  if (XGetWindowProperty(t.display, t.root, active, 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
    out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  }
  // Xlib may allocate the buffer even when the type or format did not match, so it is freed on
  // both paths.
  if (data != nullptr) XFree(data);
  return out;
}

bool window_manager_runs(const XTarget& t) {
  const Atom check = XInternAtom(t.display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(t.display, t.root, check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data) == Success &&
                     type == XA_WINDOW && count == 1;
  if (data != nullptr) XFree(data);
  return found;
}

// Under a window manager its property alone decides, and a missing property counts as not active.
// Without one nobody maintains that property, so the server's input focus is compared instead.
bool active_now(const XTarget& t) {
  if (window_manager_runs(t)) {
    auto active = ewmh_active_window(t);
    return active && *active == t.window;
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(t.display, &focus, &revert);
  return focus == t.window;
}

}  // namespace

// Success means only that the task is queued; whatever the task finds out has to come back by its
// own means.
std::expected<void, std::string> GtkAutomationWindow::post(std::function<void()> task) {
  // Always queued on the main context: invoking it would run the closure on the calling
  // thread whenever that thread can take the context, as while no main loop runs.
  auto* held = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority and would wait behind GTK's pending events and redraws.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto& t = *static_cast<std::function<void()>*>(data);
        t();
        // Drops the closure's captures as soon as it has run, on the main thread. The destroy
        // notify then frees the holder, also when the source is removed without having run.
        t = nullptr;
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return {};
}

std::expected<void, std::string> GtkAutomationWindow::check_ui_thread() {
  // A thread owns the context only while it iterates it, so this holds inside a task run by the
  // main loop. In the error text the process id serves as the first thread's id, since Linux gives
  // both the same number.
  if (g_main_context_is_owner(g_main_context_default())) return {};
  // GTK's main context belongs to the process's first thread.
  return std::unexpected("Windows focus task ran on thread " +
                         std::to_string(::syscall(SYS_gettid)) +
                         ", but the main window belongs to " + std::to_string(::getpid()));
}

std::expected<GtkWindow*, std::string> GtkAutomationWindow::main_window() const {
  GtkWindowHost* windows = windows_ ? windows_() : nullptr;
  GtkWindow* window = windows != nullptr ? windows->gtk_window("main") : nullptr;
  if (window == nullptr) return std::unexpected(unavailable());
  return window;
}

// `framework` is GTK's own belief and `native` is what the X server shows; the two can differ
// while focus events are still on their way.
std::expected<GtkAutomationWindow::Focus, std::string> GtkAutomationWindow::focus_state() const {
  auto window = main_window();
  if (!window) return std::unexpected(std::move(window.error()));
  Focus f;
  f.framework = gtk_window_is_active(*window) != FALSE;
  auto t = x_target(*window);
  if (!t) return std::unexpected("failed to read main window handle: " + t.error());
  f.native = active_now(*t);
  return f;
}

std::expected<void, std::string> GtkAutomationWindow::restore() const {
  auto window = main_window();
  if (!window) return std::unexpected(std::move(window.error()));
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(*window)))) {
    return std::unexpected(std::string(kNoX11WindowText));
  }
  // Showing realizes the window if needed, so unlike `x_target` this accepts one that is not
  // realized yet. Neither call raises it or gives it focus.
  gtk_widget_show(GTK_WIDGET(*window));
  gtk_window_deiconify(*window);
  return {};
}

std::expected<bool, std::string> GtkAutomationWindow::native_active() const {
  auto window = main_window();
  if (!window) return std::unexpected(std::move(window.error()));
  auto t = x_target(*window);
  if (!t) return std::unexpected(std::move(t.error()));
  return active_now(*t);
}

// Blocks the calling thread. The window is read before the clock, so a deadline already past still
// gets one reading, and the last one may fall slightly late: with 2 ms left, the 5 ms sleep ends
// about 3 ms after `until`.
std::expected<bool, std::string> GtkAutomationWindow::await_active(
    std::chrono::steady_clock::time_point until) const {
  for (;;) {
    auto window = main_window();
    if (!window) return std::unexpected(std::move(window.error()));
    auto t = x_target(*window);
    if (!t) return std::unexpected(std::move(t.error()));
    // Pushes out buffered requests and waits until the server has handled them. False keeps the
    // events received meanwhile in the queue for GDK; True would discard them.
    XSync(t->display, False);
    if (active_now(*t)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    // The window manager answers on its own time; the property is read again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::expected<void, std::string> GtkAutomationWindow::present() const {
  auto window = main_window();
  if (!window) return std::unexpected(std::move(window.error()));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(*window));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return std::unexpected(std::string(kNoX11WindowText));
  // Window managers compare this time with the user's last action and may refuse focus to an older
  // one, so a fresh time is taken from the server.
  gtk_window_present_with_time(*window, gdk_x11_get_server_time(gdk));
  return {};
}

std::expected<void, std::string> GtkAutomationWindow::raise_and_activate() const {
  auto window = main_window();
  if (!window) return std::unexpected(std::move(window.error()));
  auto t = x_target(*window);
  if (!t) return std::unexpected(std::move(t.error()));
  XWindowChanges changes{};
  changes.stack_mode = Above;
  // The mask names only the stacking mode, so the zeroed position and size in `changes` are
  // ignored.
  XConfigureWindow(t->display, t->window, CWStackMode, &changes);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(*window));
  const Time now = gdk_x11_get_server_time(gdk);
  if (window_manager_runs(*t)) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = t->window;
    event.xclient.message_type = XInternAtom(t->display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source indication: a pager, which the manager obeys
    event.xclient.data.l[1] = static_cast<long>(now);
    // The requestor's own active window; zero means none.
    event.xclient.data.l[2] = 0;
    // EWMH has activation requests sent to the root with these two masks, which is how the window
    // manager receives them.
    XSendEvent(t->display, t->root, False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
  } else {
    XSetInputFocus(t->display, t->window, RevertToParent, now);
  }
  // Sends the requests without waiting for their effect.
  XFlush(t->display);
  return {};
}

// Moves the focus within the window, so that keys reach the page; it does not activate the window
// itself.
std::expected<void, std::string> GtkAutomationWindow::focus_web_view() const {
  GtkWindowHost* windows = windows_ ? windows_() : nullptr;
  WebKitWebView* view = windows != nullptr ? windows->web_view("main") : nullptr;
  if (view == nullptr) return std::unexpected(std::string("the main window has no web view"));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return {};
}

std::expected<records::WindowProbeSnapshot, std::string> GtkAutomationWindow::probe_snapshot()
    const {
  auto window = main_window();
  if (!window) return std::unexpected("read fullscreen state: " + window.error());
  GtkWidget* widget = GTK_WIDGET(*window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Before realization the state reads as zero, so the window counts as neither full screen nor
  // minimised.
  const GdkWindowState state =
      gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  records::WindowProbeSnapshot s;
  s.isFullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.isMaximized = gtk_window_is_maximized(*window) != FALSE;
  s.isMinimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // Full screen wins when the window is also maximised; a minimised window has no mode of its own
  // here.
  s.mode = s.isFullscreen  ? records::WindowProbeMode::fullscreen
           : s.isMaximized ? records::WindowProbeMode::maximized
                           : records::WindowProbeMode::windowed;
  const int scale = gtk_widget_get_scale_factor(widget);
  s.scaleFactor = scale;
  // GTK sizes are in logical pixels: 800 at scale 2 gives 1600. Negative sizes become 0 first,
  // since the unsigned cast would turn them into huge numbers.
  auto physical = [scale](int v) { return static_cast<uint32_t>(std::max(v, 0) * scale); };
  s.innerSizePhysical = {physical(gtk_widget_get_allocated_width(widget)),
                         physical(gtk_widget_get_allocated_height(widget))};
  // Stands in until there is a GDK window whose frame, decorations included, can be measured.
  s.outerSizePhysical = s.innerSizePhysical;
  if (gdk != nullptr) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    s.outerSizePhysical = {physical(frame.width), physical(frame.height)};
    // Not clamped, because a window may lie partly left of or above the origin: -10 at scale 2
    // gives -20.
    s.outerPositionPhysical = {frame.x * scale, frame.y * scale};
  }
  s.isFocused = gtk_window_is_active(*window) != FALSE;
  s.isVisible = gtk_widget_get_visible(widget) != FALSE && gtk_widget_get_mapped(widget) != FALSE;
  s.occlusionVisible = std::nullopt;
  return s;
}

// The window manager carries this out later or not at all, so `probe_snapshot` may still show the
// old state right after success. The same goes for `set_maximized`.
std::expected<void, std::string> GtkAutomationWindow::set_fullscreen(bool on) const {
  auto window = main_window();
  if (!window) return std::unexpected(std::move(window.error()));
  if (on) {
    gtk_window_fullscreen(*window);
  } else {
    gtk_window_unfullscreen(*window);
  }
  return {};
}

std::expected<void, std::string> GtkAutomationWindow::set_maximized(bool on) const {
  auto window = main_window();
  if (!window) return std::unexpected(std::move(window.error()));
  if (on) {
    gtk_window_maximize(*window);
  } else {
    gtk_window_unmaximize(*window);
  }
  return {};
}

}  // namespace quorvane::host
