// The editor window under a real X server (Xvfb) has no native frame, so it is resized from
// the border of its page: a primary-button press within a few pixels of the window's edge
// starts the resize from that edge instead of reaching the page, and a press further in
// reaches the page. With no window manager on the display, GDK runs the resize itself and
// follows the pointer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "host/gtk_window_controls.h"
#include "host/gtk_window_host.h"
#include "web_view_script.h"

// Xlib's macros (None, Status, True…) come last, after every header that could clash.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

const quorvane::host::StaticPageAssets& window_test_page();

namespace quorvane::host {
namespace {

// A bound for a stuck X server.
constexpr unsigned kFramelessWaitMs = 20000;

// Presses the primary button on `view` at (x, y) of its window, as the X server would deliver
// it; answers the press's place on the screen.
std::pair<int, int> press_on(GtkWidget* view, int x, int y) {
  GdkWindow* target = gtk_widget_get_window(view);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(target, &origin_x, &origin_y);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(target));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.x_root = origin_x + x;
  event->button.y_root = origin_y + y;
  event->button.button = GDK_BUTTON_PRIMARY;
  gdk_event_set_device(
      event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
  return {origin_x + x, origin_y + y};
}

TEST(GtkFramelessWindow, APressOnTheBorderResizesTheWindowAndOneInsideReachesThePage) {
  ASSERT_TRUE(testing::start_gtk()) << "no X display";
  GtkWindowHost host([](shell::Invoke) {}, window_test_page());
  ASSERT_TRUE(host.open_window("main", "/index.html"));
  GtkWindow* window = host.gtk_window("main");
  GtkWidget* view = GTK_WIDGET(host.web_view("main"));
  ASSERT_TRUE(testing::spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); },
                                  kFramelessWaitMs));
  ASSERT_FALSE(gtk_window_get_decorated(window));
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);

  // Presses that reach the page's web view pass this handler, connected after the window's own.
  int reached_page = 0;
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer count) -> gboolean {
                     ++*static_cast<int*>(count);
                     return FALSE;
                   }),
                   &reached_page);

  press_on(view, width / 2, height / 3);
  EXPECT_EQ(reached_page, 1) << "a press inside the page";

  // On the right edge: the window takes the press and follows the pointer 100 pixels left;
  // the pointer moves without the button held, which ends the resize there.
  const auto [x_root, y_root] = press_on(view, width - 2, height / 3);
  EXPECT_EQ(reached_page, 1) << "a press on the border reached the page";
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XWarpPointer(display, 0L, DefaultRootWindow(display), 0, 0, 0, 0, x_root - 100, y_root);
  XFlush(display);
  EXPECT_TRUE(testing::spin_until(
      [&] {
        int w = 0, h = 0;
        gtk_window_get_size(window, &w, &h);
        return w == width - 100 && h == height;
      },
      kFramelessWaitMs))
      << "the window did not follow the pointer from its right edge";
}

// The page asks for a move of the window after its press on the title bar reached it; by then
// a quick click has ended. With the primary button up no move starts: one started then would
// hold the pointer and move the window with it until the next click.
TEST(GtkFramelessWindow, AMoveAskedForAfterTheButtonWasReleasedDoesNotStart) {
  ASSERT_TRUE(testing::start_gtk()) << "no X display";
  GtkWindowHost host([](shell::Invoke) {}, window_test_page());
  ASSERT_TRUE(host.open_window("main", "/index.html"));
  GtkWindow* window = host.gtk_window("main");
  ASSERT_TRUE(testing::spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); },
                                  kFramelessWaitMs));
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkModifierType buttons{};
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &buttons);
  ASSERT_EQ(buttons & GDK_BUTTON1_MASK, 0) << "the primary button is held on the test display";
  // A resize that an earlier test of this process began lets the pointer go once it ends.
  ASSERT_TRUE(testing::spin_until([&] { return !gdk_display_device_is_grabbed(display, pointer); },
                                  kFramelessWaitMs));

  // The window commands run here at once: this thread owns the main context.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  GtkWindowControls controls(host);
  const auto moved = controls.apply("main", {.action = WindowAction::start_dragging});
  g_main_context_release(nullptr);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(gdk_display_device_is_grabbed(display, pointer))
      << "a move without the button held took the pointer";
  gdk_seat_ungrab(gdk_display_get_default_seat(display));
}

}  // namespace
}  // namespace quorvane::host
