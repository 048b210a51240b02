// The product window under a real X server (Xvfb): the embedded page loads from
// app://localhost/, calls commands through the scheme, receives an event, and the window
// refuses navigation away from the app and holds the Canvas Output window to its list, and the
// page reads what another program put on the clipboard.
#include "host/gtk_window_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/web_view_script.h"
#include "platform/process.h"
#include "support/xvfb_display.h"
#include "shell/invoke_admission.h"
#include "test_paths.h"

// GTK, fontconfig and WebKit keep one-time allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its name, which is why it has C linkage. Each `leak:` pattern
  // is matched against every frame of an allocation's stack, not only the innermost.
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk\nleak:libjavascriptcore\n"
         "leak:libfontconfig\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libatk\nleak:libgmodule\n"
         "leak:libdbus\nleak:libatspi\nleak:libEGL\nleak:libGLX\nleak:libsoup-3\nleak:libX11\nleak:"
         "libxkbcommon\n";
}

const quorvane::host::StaticPageAssets& window_test_page();

namespace quorvane::host {
namespace {

using testing::run_script;

// Turns the default main context, on which GTK and WebKit deliver their callbacks, so that loads,
// signals and timers make progress while a test waits.
struct Loop {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ~Loop() { g_main_loop_unref(loop); }
  // Runs until `done` or the timeout; returns whether `done` came.
  bool run_until(const bool& done, unsigned timeout_ms) {
    bool timed_out = false;
    // The timer gets a pointer to this local, so it must not stay pending once the call returns.
    struct T {
      GMainLoop* loop;
      bool* flag;
    } t{loop, &timed_out};
    // The timer also serves to wake the blocking iteration below: the flags are looked at only
    // between iterations, and a context with no other event would wait without end.
    const guint timer = g_timeout_add(
        timeout_ms,
        [](gpointer p) -> gboolean {
          auto* t = static_cast<T*>(p);
          *t->flag = true;
          g_main_loop_quit(t->loop);
          return G_SOURCE_REMOVE;
        },
        &t);
    while (!done && !timed_out) g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has removed itself by returning G_SOURCE_REMOVE. Only a pending one is
    // removed here, as it points at locals and GLib complains about an id that is gone.
    if (!timed_out) g_source_remove(timer);
    // When `done` and the timeout come in the same turn, the wait counts as a success.
    return done;
  }
};


// Waits until the web view has finished loading its page.
bool wait_for_load(WebKitWebView* view) {
  struct L {
    bool done = false;
  } l;
  // A view that is already finished sends no further signal, and waiting for one would use up the
  // whole timeout. A view without an address has loaded nothing yet.
  if (!webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr) return true;
  const gulong id = g_signal_connect(view, "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                                       // WebKit sends this event after a failed load too, so a
                                       // true result means the load has ended, not that it
                                       // succeeded.
                                       if (e == WEBKIT_LOAD_FINISHED)
                                         static_cast<L*>(p)->done = true;
                                     }),
                                     &l);
  Loop loop;
  const bool ok = loop.run_until(l.done, 20000);
  // Disconnected after a timeout as well, because the handler holds a pointer to the local `l`.
  g_signal_handler_disconnect(view, id);
  return ok;
}

// Gives each test its own command path: the host hands a page's call to the router, which is built
// on the dispatcher holding the commands registered in SetUp. `log_from_frontend` also goes the
// other way and sends an event back through the host.
class GtkWindowHostTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    quorvane::testing::ensure_test_display();
    // GTK reads this as it starts, so it has to be set before the init call; it keeps the
    // accessibility bridge from loading.
    setenv("NO_AT_BRIDGE", "1", 1);
    // The `_check` form returns false without a display, where plain `gtk_init` would end the
    // process.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
  }

  void SetUp() override {
    // Echoes the argument and the label of the calling window, so a test sees that both arrived;
    // "?" stands for a missing category.
    ASSERT_TRUE(dispatcher.register_json("get_presets", [](shell::CommandCall& call) {
      return json::Value{{"category", call.value("category").value_or("?")},
                         {"window", call.window_label()}};
    }));
    // Answers with the header's bytes followed by the body, which shows that both came through. A
    // tag of "T:" with the body 1, 2, 3, 250 gives 84, 58, 1, 2, 3, 250. A call without a raw body
    // gets an empty answer.
    ASSERT_TRUE(dispatcher.register_bytes("render_effect_stack", [](shell::CommandCall& call) {
      const auto* raw = call.raw_body();
      shell::Bytes out;
      if (raw == nullptr) return out;
      const auto tag = raw->header("x-frame-tag").value_or("");
      out.assign(tag.begin(), tag.end());
      out.insert(out.end(), raw->bytes.begin(), raw->bytes.end());
      return out;
    }));
    // The event is sent before the command returns its answer, and only to the window that made
    // the call.
    ASSERT_TRUE(dispatcher.register_json("log_from_frontend", [this](shell::CommandCall& call) {
      host->emit("quorvane:test-event",
                 json::Value{{"message", call.value("message").value_or("")}}.dump(),
                 call.window_label());
      return json::Value(nullptr);
    }));
    // Counts its runs, so a test can tell a call that was refused from one that ran.
    ASSERT_TRUE(dispatcher.register_json("load_image", [this](shell::CommandCall&) {
      ++load_runs;
      return json::Value(nullptr);
    }));
    // The host is made after the commands are registered, so the first call of a page already
    // finds them.
    host = std::make_unique<GtkWindowHost>([this](shell::Invoke i) { router.submit(std::move(i)); },
                                           window_test_page());
  }
  void TearDown() override {
    // Commands stop before the windows they send events to.
    router.shutdown();
    dispatcher.shutdown();
    host.reset();
  }

  // Atomic, so a command may count on another thread while the test thread reads.
  std::atomic<int> load_runs{0};
  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
  // Refers to the dispatcher and therefore stands after it: members are destroyed in reverse
  // order, the router before the dispatcher.
  shell::InvokeRouter router{dispatcher};
  std::unique_ptr<GtkWindowHost> host;
};

// A finished load does not mean that the page's own calls have been answered, so the script looks
// every 10 ms until the page has set `window.bridgeTest`.
const char* wait_for_bridge_test =
    "const r = await new Promise((resolve) => {"
    "  const t = () => window.bridgeTest ? resolve(window.bridgeTest) : setTimeout(t, 10);"
    "  t();"
    "});"
    "return r;";

TEST_F(GtkWindowHostTest, PageRoundTripThroughTheScheme) {
  ASSERT_TRUE(host->open_window("main", "/index.html"));
  WebKitWebView* view = host->web_view("main");
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(wait_for_load(view));
  const auto result = run_script(view, wait_for_bridge_test);
  ASSERT_TRUE(result) << "the page gave no result";
  const auto r = json::Value::parse(*result, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *result;
  EXPECT_EQ(r["json"], json::Value::parse(R"({"category":"glow","window":"main"})"));
  EXPECT_EQ(r["binaryIsArrayBuffer"], true);
  EXPECT_EQ(r["binary"], json::Value::parse("[84,58,1,2,3,250]"));
  // No command `foo` is registered; the page gets the error as plain text.
  EXPECT_EQ(r["unknown"], "Command foo not found");
  EXPECT_EQ(r["event"], json::Value::parse(R"({"message":"hello"})"));
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");

  // A screenshot of the window shows the page's result text.
  struct S {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } s;
  // The snapshot is delivered through the main context, so the loop has to turn before `s` is
  // filled.
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        auto* s = static_cast<S*>(p);
        // A failed snapshot gives a null surface and its error is dropped. `done` is set all the
        // same, so the failure shows in the null check after the loop and not as a timeout.
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        s->done = true;
      },
      &s);
  Loop loop;
  ASSERT_TRUE(loop.run_until(s.done, 20000));
  ASSERT_NE(s.surface, nullptr);
  const auto png =
      std::filesystem::path(QV_BINARY_DIR) / "tests" / "host" / "window_round_trip.png";
  EXPECT_EQ(cairo_surface_write_to_png(s.surface, png.c_str()), CAIRO_STATUS_SUCCESS);
  // Cairo asks for a flush before a surface's memory is read directly.
  cairo_surface_flush(s.surface);
  const int w = cairo_image_surface_get_width(s.surface);
  const int h = cairo_image_surface_get_height(s.surface);
  // A row may be padded beyond its w * 4 bytes, so rows are stepped by the stride.
  const int stride = cairo_image_surface_get_stride(s.surface);
  const unsigned char* data = cairo_image_surface_get_data(s.surface);
  // Counts pixels whose second byte, the green one in cairo's 32-bit formats on a little-endian
  // machine, is below 128, in the top 100 rows or fewer if the view is shorter.
  long dark = 0;
  for (int y = 0; y < std::min(h, 100); ++y) {
    for (int x = 0; x < w; ++x) dark += data[y * stride + x * 4 + 1] < 128;
  }
  cairo_surface_destroy(s.surface);
  EXPECT_GT(dark, 50) << "no text drawn in the window's top rows";
}

TEST_F(GtkWindowHostTest, RefusesNavigationOutsideTheApp) {
  ASSERT_TRUE(host->open_window("main", "/index.html"));
  WebKitWebView* view = host->web_view("main");
  ASSERT_TRUE(wait_for_load(view));
  ASSERT_TRUE(run_script(view, wait_for_bridge_test));
  // Two ways out are tried: first a load asked for by the program, then one that the page starts
  // itself.
  webkit_web_view_load_uri(view, "http://127.0.0.1:9/");
  // Setting `location.href` only begins a navigation, so the script gives it 300 ms to take effect
  // before it reads the address. The expected value has inner quotes because results come back as
  // JSON.
  EXPECT_EQ(run_script(view,
                       "location.href = 'https://example.invalid/';"
                       "await new Promise((r) => setTimeout(r, 300));"
                       "return location.href;"),
            "\"app://localhost/index.html\"");
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
}

TEST_F(GtkWindowHostTest, CanvasOutputWindowCallsOnlyItsCommands) {
  ASSERT_TRUE(host->open_window("realtime-output", "/index.html"));
  WebKitWebView* view = host->web_view("realtime-output");
  ASSERT_TRUE(wait_for_load(view));
  ASSERT_TRUE(run_script(view, wait_for_bridge_test));
  // A rejected call throws inside the page, and the script returns the error text; "ran" would
  // mean that the call was let through.
  EXPECT_EQ(run_script(view,
                       "const { invoke } = await import('/bridge.js');"
                       "try { await invoke('load_image'); return 'ran'; } catch (e) { return e; }"),
            "\"canvas output window is not allowed to invoke load_image\"");
  // The error alone would not show whether the command ran before the page was refused; the count
  // does.
  EXPECT_EQ(load_runs.load(), 0);
}

}  // namespace
}  // namespace quorvane::host

namespace quorvane::host {
namespace {

// Runs `work` on a thread of its own while the main loop turns, as the editor's async runtime
// calls the host; its result once it is done.
template <typename T>
T from_another_thread(std::function<T()> work) {
  // Optional, so `T` needs no default constructor.
  std::optional<T> result;
  bool done = false;
  std::thread worker([&] {
    T r = work();
    // Sets the flag from the main context and wakes a waiting loop. GLib runs the function
    // directly on the worker if that thread can acquire the context; while the test thread owns
    // it, the call is queued for the loop instead.
    g_main_context_invoke(
        nullptr,
        +[](gpointer p) -> gboolean {
          *static_cast<bool*>(p) = true;
          return G_SOURCE_REMOVE;
        },
        &done);
    result = std::move(r);
  });
  Loop loop;
  loop.run_until(done, 20000);
  // `done` can be seen before the worker has stored its result, so `result` is read only after the
  // join.
  worker.join();
  return std::move(*result);
}

// Turns the main loop until `done` holds; false after 20 s.
template <typename Done>
bool turn_until(Done done) {
  // Iterates without blocking and sleeps 1 ms between turns, because a condition such as a
  // window's size may come true without an event that would wake a blocking iteration.
  const gint64 until = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  // The condition is tested before the deadline, so one that already holds succeeds without
  // turning the loop.
  while (!done()) {
    if (g_get_monotonic_time() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// The test thread owns the main context, as the event-loop thread does in the editor, so the
// host's calls made on it run at once.
struct OwnMainContext {
  // `g_main_context_invoke` runs its function at once on the thread that owns the context and
  // queues it for others. GLib requires the release to come from the thread that acquired it, so
  // the object has to stay on one thread.
  OwnMainContext() { g_main_context_acquire(nullptr); }
  ~OwnMainContext() { g_main_context_release(nullptr); }
};

// The size is in logical pixels, without the scale factor.
std::pair<int, int> window_size(GtkWindow* window) {
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  return {w, h};
}

TEST_F(GtkWindowHostTest, EachWindowOpensWithItsLook) {
  struct Row {
    const char* label;
    const char* title;
    std::pair<int, int> size;
    bool transparent_window;
    bool decorated;
  };
  // The editor window has no native frame: its page draws its own title bar. Its native
  // title is the configured one.
  const Row rows[] = {
      {"main", "main", {1200, 1000}, false, false},
      {"realtime-output", "quorvane Canvas Output", {960, 540}, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(host->open_window(row.label, "/index.html"));
    GtkWindow* window = host->gtk_window(row.label);
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(window), row.title);
    // The size is compared only once the window is mapped, which happens as the loop turns.
    ASSERT_TRUE(turn_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    EXPECT_EQ(window_size(window), row.size);
    EXPECT_TRUE(gtk_window_get_resizable(window));
    EXPECT_EQ(gtk_window_get_decorated(window) != FALSE, row.decorated);

    // Starts opaque, so a call that left the colour untouched would fail the alpha check.
    GdkRGBA view_background{1, 1, 1, 1};
    webkit_web_view_get_background_color(host->web_view(row.label), &view_background);
    // The view is transparent in both windows; whether the desktop can show through is decided by
    // the window's own background, checked next.
    EXPECT_EQ(view_background.alpha, 0.0);
    GdkRGBA* background = nullptr;
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
    // The style context hands out a newly allocated colour, freed below; the closing null ends the
    // list of properties.
    gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color",
                          &background, nullptr);
    ASSERT_NE(background, nullptr);
    // Only an alpha of exactly zero counts as transparent, so for "main" a higher alpha passes.
    EXPECT_EQ(background->alpha == 0.0, row.transparent_window) << background->alpha;
    gdk_rgba_free(background);
  }
}

TEST_F(GtkWindowHostTest, WindowsAreCentredAndKeepTheirMinimumSize) {
  struct Row {
    const char* label;
    const char* page;
    std::pair<int, int> size, minimum;
  };
  const Row rows[] = {
      {"realtime-output", "/index.html?activationGeneration=1", {960, 540}, {320, 180}},
      {"main", "/index.html", {1200, 1000}, {960, 800}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    ASSERT_TRUE(host->open_window(row.label, row.page));
    GtkWindow* window = host->gtk_window(row.label);
    ASSERT_TRUE(turn_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    GdkRectangle area{};
    // The work area leaves out panels and need not start at 0,0, so its origin is part of the
    // expected position.
    gdk_monitor_get_workarea(
        gdk_display_get_monitor_at_window(gdk_display_get_default(),
                                          gtk_widget_get_window(GTK_WIDGET(window))),
        &area);
    // Centred on the work area; a window taller than it keeps its top edge on the screen.
    int x = -1, y = -1;
    gtk_window_get_position(window, &x, &y);
    EXPECT_NEAR(x, area.x + (area.width - row.size.first) / 2, 1);
    // On a work area of 1280 x 800 at 0,0 the 1200 x 1000 window is expected at x = 40 and y =
    // max(0, -100) = 0. One pixel of tolerance covers rounding.
    EXPECT_NEAR(y, std::max(area.y, area.y + (area.height - row.size.second) / 2), 1);

    // Smaller than both minimums in width and in height, so the window has to stop at its minimum
    // in each direction.
    gtk_window_resize(window, 100, 50);
    EXPECT_TRUE(turn_until([&] { return window_size(window) == row.minimum; }))
        << window_size(window).first << " x " << window_size(window).second;
  }
}

// The page reads an image that another program put on the clipboard (a media layer's Paste),
// and the text beside it.
TEST_F(GtkWindowHostTest, PageReadsTheClipboard) {
  ASSERT_TRUE(host->open_window("main", "/index.html"));
  WebKitWebView* view = host->web_view("main");
  ASSERT_TRUE(wait_for_load(view));
  ASSERT_TRUE(run_script(view, wait_for_bridge_test));
  GtkWindow* window = host->gtk_window("main");
  // The web's clipboard interface serves a page that has the focus, so the window is brought
  // forward and has to be active before the page reads.
  gtk_window_present(window);
  ASSERT_TRUE(turn_until([&] { return gtk_window_is_active(window) == TRUE; }));

  struct Row {
    const char* what;
    std::function<void(GtkClipboard*)> put;
    std::string expected;  // the clipboard's items as the page sees them
  };
  const Row rows[] = {
      {"an image",
       [](GtkClipboard* clipboard) {
         // Six by four pixels at 8 bits a channel; the sides differ, so a swapped width and height
         // would show in the result.
         GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6, 4);
         gdk_pixbuf_fill(pixbuf, 0x1ec83cff);
         gtk_clipboard_set_image(clipboard, pixbuf);
         // Drops only the test's own reference; the clipboard keeps one for as long as it offers
         // the image.
         g_object_unref(pixbuf);
       },
       R"({"type":"image/png","size":[6,4]})"},
      {"text",
       [](GtkClipboard* clipboard) { gtk_clipboard_set_text(clipboard, "grün 12", -1); },
       R"({"type":"text/plain","text":"grün 12"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row replaces what the clipboard held. As the script looks for an image first, the text
    // row also shows that the earlier image is gone.
    row.put(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    // A refused read is turned into its error text, so the failed comparison prints the reason.
    // Text is read only when no item offers an image type.
    EXPECT_EQ(run_script(view,
                         "const items = await navigator.clipboard.read().catch((e) => String(e));"
                         "if (typeof items === 'string') return items;"
                         "for (const item of items) {"
                         "  const image = item.types.find((t) => t.startsWith('image/'));"
                         "  if (image) {"
                         "    const bitmap = await createImageBitmap(await item.getType(image));"
                         "    return { type: image, size: [bitmap.width, bitmap.height] };"
                         "  }"
                         "}"
                         "const text = await navigator.clipboard.readText().catch((e) => String(e));"
                         "return { type: 'text/plain', text };"),
              row.expected);
  }
}

// A resize reports the window's size in physical pixels: its logical size times the scale
// factor (2 when the suite runs with GDK_SCALE=2).
TEST_F(GtkWindowHostTest, ResizeReportsPhysicalPixels) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  // Set before the window opens, so the sizes reported while it opens are seen too.
  host->set_window_event_sink([&](const std::string& label, const shell::WindowEvent& e) {
    if (label == "realtime-output" && e.kind == shell::WindowEventKind::resized)
      sizes.emplace_back(e.width, e.height);
  });
  ASSERT_TRUE(host->open_window("realtime-output", "/index.html?activationGeneration=1"));
  GtkWindow* window = host->gtk_window("realtime-output");
  ASSERT_TRUE(turn_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  // Without GDK_SCALE whatever factor the display gives is accepted; with it, the window must use
  // the forced one.
  if (const char* forced = std::getenv("GDK_SCALE")) EXPECT_EQ(scale, std::atoi(forced));
  gtk_window_resize(window, 640, 400);
  // At a scale of 2 the logical 640 x 400 is expected as 1280 x 800.
  const std::pair<std::uint32_t, std::uint32_t> physical(640u * scale, 400u * scale);
  // Only the latest report is compared, because sizes from the opening may have come before it.
  EXPECT_TRUE(turn_until([&] { return !sizes.empty() && sizes.back() == physical; }))
      << (sizes.empty() ? 0 : sizes.back().first) << " x "
      << (sizes.empty() ? 0 : sizes.back().second);
}

// The end of a page's web process reaches the window-event sink as the window's own event,
// once, and the window stays open (it is the shell's to close or reload).
TEST_F(GtkWindowHostTest, EndedWebProcessIsTheWindowsEvent) {
  std::vector<std::pair<std::string, shell::WindowEventKind>> events;
  host->set_window_event_sink([&](const std::string& label, const shell::WindowEvent& e) {
    if (e.kind == shell::WindowEventKind::content_process_ended) events.emplace_back(label, e.kind);
  });
  ASSERT_TRUE(host->open_window("main", "/index.html"));
  WebKitWebView* view = host->web_view("main");
  ASSERT_TRUE(wait_for_load(view));
  webkit_web_view_terminate_web_process(view);
  EXPECT_TRUE(turn_until([&] { return !events.empty(); }));
  // The wait ends at the first event, so the count catches a second one that came in the same
  // turn.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "main");
  EXPECT_NE(host->gtk_window("main"), nullptr);
}

TEST_F(GtkWindowHostTest, PageAddressNavigationAndDestructionFromAnotherThread) {
  // Held for the whole test: calls made directly below run at once, while those from the worker
  // thread are carried out as the loop turns.
  OwnMainContext owner;
  std::vector<shell::WindowEventKind> events;
  host->set_window_event_sink([&](const std::string& label, const shell::WindowEvent& e) {
    if (label == "realtime-output") events.push_back(e.kind);
  });
  ASSERT_TRUE(host->open_window("realtime-output", "/index.html?activationGeneration=3&x=1"));
  ASSERT_TRUE(wait_for_load(host->web_view("realtime-output")));
  using Url = std::expected<std::string, std::string>;
  using Done = std::expected<void, std::string>;
  EXPECT_EQ(from_another_thread<Url>([&] { return host->page_url("realtime-output"); }),
            Url("app://localhost/index.html?activationGeneration=3&x=1"));

  ASSERT_TRUE(from_another_thread<Done>([&] {
    return host->load_url("realtime-output", "app://localhost/index.html?activationGeneration=4");
  }));
  // A successful `load_url` says only that the navigation was accepted; the page's address changes
  // later, so the loop turns until it does.
  EXPECT_TRUE(turn_until([&] {
    return host->page_url("realtime-output") ==
           Url("app://localhost/index.html?activationGeneration=4");
  }));

  struct Row {
    const char* label;
    const char* url;
    const char* error;
  };
  const Row refused[] = {
      {"realtime-output", "https://example.invalid/", "cannot navigate window realtime-output "
                                                      "outside the app"},
      {"realtime-output", "app://localhostile/x.html", "cannot navigate window realtime-output "
                                                       "outside the app"},
      {"nowhere", "app://localhost/index.html", "no window nowhere is open"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(host->load_url(row.label, row.url), Done(std::unexpect, row.error));
  }
  EXPECT_EQ(host->page_url("nowhere"), Url(std::unexpect, "no window nowhere is open"));

  // A hidden window is shown again, and brought forward, from any thread.
  gtk_widget_hide(GTK_WIDGET(host->gtk_window("realtime-output")));
  EXPECT_TRUE(from_another_thread<Done>([&] { return host->show_window("realtime-output"); }));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(host->gtk_window("realtime-output"))));
  EXPECT_TRUE(from_another_thread<Done>([&] { return host->focus_window("realtime-output"); }));

  EXPECT_TRUE(from_another_thread<Done>([&] { return host->destroy_window("realtime-output"); }));
  EXPECT_EQ(host->gtk_window("realtime-output"), nullptr);
  // Both methods have the same signature, so one loop checks through member pointers that each
  // reports the destroyed window as an error.
  for (auto call : {&GtkWindowHost::show_window, &GtkWindowHost::focus_window}) {
    EXPECT_EQ((host.get()->*call)("realtime-output"),
              Done(std::unexpect, "no window realtime-output is open"));
  }
  // Destroying a window reports its end once and does not ask first: no `close_requested` comes
  // before it.
  EXPECT_EQ(std::count(events.begin(), events.end(), shell::WindowEventKind::destroyed), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), shell::WindowEventKind::close_requested), 0);
  EXPECT_EQ(host->destroy_window("realtime-output"),
            Done(std::unexpect, "no window realtime-output is open"));
}

TEST_F(GtkWindowHostTest, CanvasOutputWindowHandleIsItsSurfaceWhileItIsOpen) {
  OwnMainContext owner;
  const std::string unavailable =
      "Canvas Output window handle unavailable: no window realtime-output is open";
  auto before = canvas_output_window_handle(*host);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), unavailable);

  // With "main" open as well, the handle has to be picked by label and not just be that of some
  // open window.
  ASSERT_TRUE(host->open_window("main", "/index.html"));
  ASSERT_TRUE(host->open_window("realtime-output", "/index.html"));
  auto handle = canvas_output_window_handle(*host);
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ((*handle)->label(), "realtime-output");
  EXPECT_TRUE((*handle)->is_live());
  // Compares the handles themselves: asking the host by label gives the same surface, not an equal
  // copy.
  EXPECT_EQ(*handle, *host->native_present_surface("realtime-output"));

  ASSERT_TRUE(host->destroy_window("realtime-output"));
  // The caller's handle outlives the window and can still be asked; a holder learns from `is_live`
  // that the window is gone.
  EXPECT_FALSE((*handle)->is_live());
  auto after = canvas_output_window_handle(*host);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), unavailable);
}

}  // namespace
}  // namespace quorvane::host
