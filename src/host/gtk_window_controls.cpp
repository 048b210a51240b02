/*
 * Answers window queries and carries out window actions by running a lambda on the GTK main thread
 * through `call_on_main`, with a bounded wait. The window is looked up by label inside that
 * lambda, so the lookup and the use of the pointer happen in one main-thread step, and a window
 * that is gone becomes an error. GTK reports logical pixels, which `facts` converts to physical
 * ones; `center_window` stays in logical pixels throughout.
 */
#include "host/gtk_window_controls.h"

#include <gtk/gtk.h>

#include "host/gtk_main_call.h"

namespace quorvane::host {
namespace {

// GTK's scale factor is a whole number, so nothing is rounded: 1280 logical pixels at scale 2
// become 2560.
std::int32_t physical(int logical, int scale) {
  return static_cast<std::int32_t>(logical) * scale;
}

// Puts `window` in the middle of the work area of its monitor.
void center_window(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A window that is not realized has no GdkWindow to locate, so the primary monitor serves; if
  // that is unset too, the first monitor does.
  GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk)
                                       : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // The work area's own origin must be added, as it need not be 0, 0. A 1280 x 800 window in a
  // 1920 x 1040 area lands 320 right and 120 down from it.
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Starts a move of the window by the pointer, as a press on a title bar does. The request
// comes from the page after its press; when the primary button is already up again (a quick
// click) no move starts: one begun then would follow the pointer with no button held, until
// the next click, which it would take from the page.
void start_dragging(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  GdkModifierType buttons{};
  gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_display_get_default_screen(display)),
                       nullptr, &buttons);
  if ((buttons & GDK_BUTTON1_MASK) == 0) return;
  // The position comes in root window coordinates, which the move drag expects, not relative to
  // the window.
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

}  // namespace

std::expected<WindowFacts, std::string> GtkWindowControls::facts(std::string_view label) {
  // `label` is only a view, so the lambda that runs on the main thread captures an owned copy.
  const std::string name(label);
  return call_on_main<WindowFacts>(
      [this, name]() -> std::expected<WindowFacts, std::string> {
        GtkWindow* window = windows_.gtk_window(name);
        if (window == nullptr) return std::unexpected(window_not_found(name));
        WindowFacts f;
        GtkWidget* widget = GTK_WIDGET(window);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        // Before the window is realized the state reads as 0, so fullscreen, minimized and
        // always_on_top come out false. The other flags are asked of GTK itself and need no
        // GdkWindow.
        const GdkWindowState state =
            gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
        f.maximized = gtk_window_is_maximized(window) != FALSE;
        f.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        f.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        f.focused = gtk_window_is_active(window) != FALSE;
        f.visible = gtk_widget_get_visible(widget) != FALSE;
        f.resizable = gtk_window_get_resizable(window) != FALSE;
        f.decorated = gtk_window_get_decorated(window) != FALSE;
        f.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
        const char* title = gtk_window_get_title(window);
        f.title = title != nullptr ? title : "";
        const int scale = gtk_widget_get_scale_factor(widget);
        f.scale_factor = scale;
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        f.inner_width = physical(width, scale);
        f.inner_height = physical(height, scale);
        // Stands in until the frame extents are known: without a GdkWindow the outer size equals
        // the inner size, and the positions are left unset.
        f.outer_width = f.inner_width;
        f.outer_height = f.inner_height;
        if (gdk != nullptr) {
          int x = 0, y = 0;
          gdk_window_get_origin(gdk, &x, &y);
          f.inner_x = physical(x, scale);
          f.inner_y = physical(y, scale);
          GdkRectangle frame{};
          gdk_window_get_frame_extents(gdk, &frame);
          f.outer_x = physical(frame.x, scale);
          f.outer_y = physical(frame.y, scale);
          f.outer_width = physical(frame.width, scale);
          f.outer_height = physical(frame.height, scale);
        }
        return f;
      },
      kMainThreadCallBound);
}

// Success means the request was passed on, not that the window has changed: minimizing, maximizing
// and fullscreen are up to the window manager, so `facts` may still report the old state right
// afterwards.
std::expected<void, std::string> GtkWindowControls::apply(std::string_view label,
                                                          const WindowRequest& request) {
  const std::string name(label);
  auto done = call_on_main<bool>(
      [this, name, request]() -> std::expected<bool, std::string> {
        GtkWindow* window = windows_.gtk_window(name);
        if (window == nullptr) return std::unexpected(window_not_found(name));
        switch (request.action) {
          case WindowAction::minimize:
            gtk_window_iconify(window);
            break;
          case WindowAction::maximize:
            gtk_window_maximize(window);
            break;
          case WindowAction::unmaximize:
            gtk_window_unmaximize(window);
            break;
          case WindowAction::toggle_maximize:
            // The state is read in the same main-thread step that acts on it.
            if (gtk_window_is_maximized(window)) {
              gtk_window_unmaximize(window);
            } else {
              gtk_window_maximize(window);
            }
            break;
          case WindowAction::close:
            // A close request, as from the window manager: the exit handshake may keep it.
            gtk_window_close(window);
            break;
          case WindowAction::start_dragging:
            start_dragging(window);
            break;
          case WindowAction::center:
            center_window(window);
            break;
          case WindowAction::set_fullscreen:
            if (request.flag) {
              gtk_window_fullscreen(window);
            } else {
              gtk_window_unfullscreen(window);
            }
            break;
        }
        return true;
      },
      kMainThreadCallBound);
  // The bool carries no information; only the error, from the lookup or the wait, is passed on.
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

}  // namespace quorvane::host
