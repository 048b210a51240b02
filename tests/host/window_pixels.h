#pragma once
// Shared by the window tests: one pixel of a GTK window as the X server holds it, and a wait
// for a pixel. Include after gtest: Xlib's macros (None, Bool) clash with its names.
#include <gtk/gtk.h>

#include <cstdint>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include "host/web_view_script.h"

namespace quorvane::host::testing {

// The pixel at (x, y) of `window` (0xRRGGBB), or 0xffffffff when there is no such pixel.
inline std::uint32_t window_pixel(GtkWindow* window, int x, int y) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) return 0xffffffffu;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  XSync(display, False);
  XImage* image = XGetImage(display, GDK_WINDOW_XID(gdk), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xffffffffu;
  const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xffffff);
  XDestroyImage(image);
  return value;
}

// Waits until `window` shows `rgb` at (x, y); the last pixel seen otherwise.
inline std::uint32_t await_window_pixel(GtkWindow* window, int x, int y, std::uint32_t rgb,
                                        unsigned timeout_ms) {
  std::uint32_t seen = 0;
  spin_until([&] { return (seen = window_pixel(window, x, y)) == rgb; }, timeout_ms);
  return seen;
}

}  // namespace quorvane::host::testing
