// The product window under a real X server (Xvfb): the embedded page loads from
// app://localhost/, calls commands through the scheme, receives an event, and the window
// refuses navigation away from the app and holds the Canvas Output window to its list.
#include "host/gtk_window_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <cstdlib>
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

struct Loop {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ~Loop() { g_main_loop_unref(loop); }
  // Runs until `done` or the timeout; returns whether `done` came.
  bool run_until(const bool& done, unsigned timeout_ms) {
    bool timed_out = false;
    struct T {
      GMainLoop* loop;
      bool* flag;
    } t{loop, &timed_out};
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
    if (!timed_out) g_source_remove(timer);
    return done;
  }
};


// Waits until the web view has finished loading its page.
bool wait_for_load(WebKitWebView* view) {
  struct L {
    bool done = false;
  } l;
  if (!webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr) return true;
  const gulong id = g_signal_connect(view, "load-changed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                                       if (e == WEBKIT_LOAD_FINISHED)
                                         static_cast<L*>(p)->done = true;
                                     }),
                                     &l);
  Loop loop;
  const bool ok = loop.run_until(l.done, 20000);
  g_signal_handler_disconnect(view, id);
  return ok;
}

class GtkWindowHostTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    quorvane::testing::ensure_test_display();
    setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
  }

  void SetUp() override {
    ASSERT_TRUE(dispatcher.register_json("get_presets", [](shell::CommandCall& call) {
      return json::Value{{"category", call.value("category").value_or("?")},
                         {"window", call.window_label()}};
    }));
    ASSERT_TRUE(dispatcher.register_bytes("render_effect_stack", [](shell::CommandCall& call) {
      const auto* raw = call.raw_body();
      shell::Bytes out;
      if (raw == nullptr) return out;
      const auto tag = raw->header("x-frame-tag").value_or("");
      out.assign(tag.begin(), tag.end());
      out.insert(out.end(), raw->bytes.begin(), raw->bytes.end());
      return out;
    }));
    ASSERT_TRUE(dispatcher.register_json("log_from_frontend", [this](shell::CommandCall& call) {
      host->emit("quorvane:test-event",
                 json::Value{{"message", call.value("message").value_or("")}}.dump(),
                 call.window_label());
      return json::Value(nullptr);
    }));
    ASSERT_TRUE(dispatcher.register_json("load_image", [this](shell::CommandCall&) {
      ++load_runs;
      return json::Value(nullptr);
    }));
    host = std::make_unique<GtkWindowHost>([this](shell::Invoke i) { router.submit(std::move(i)); },
                                           window_test_page());
  }
  void TearDown() override {
    // Commands stop before the windows they send events to.
    router.shutdown();
    dispatcher.shutdown();
    host.reset();
  }

  std::atomic<int> load_runs{0};
  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
  shell::InvokeRouter router{dispatcher};
  std::unique_ptr<GtkWindowHost> host;
};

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
  EXPECT_EQ(r["unknown"], "Command foo not found");
  EXPECT_EQ(r["event"], json::Value::parse(R"({"message":"hello"})"));
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");

  // A screenshot of the window shows the page's result text.
  struct S {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } s;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        auto* s = static_cast<S*>(p);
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
  cairo_surface_flush(s.surface);
  const int w = cairo_image_surface_get_width(s.surface);
  const int h = cairo_image_surface_get_height(s.surface);
  const int stride = cairo_image_surface_get_stride(s.surface);
  const unsigned char* data = cairo_image_surface_get_data(s.surface);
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
  webkit_web_view_load_uri(view, "http://127.0.0.1:9/");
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
  EXPECT_EQ(run_script(view,
                       "const { invoke } = await import('/bridge.js');"
                       "try { await invoke('load_image'); return 'ran'; } catch (e) { return e; }"),
            "\"canvas output window is not allowed to invoke load_image\"");
  EXPECT_EQ(load_runs.load(), 0);
}

}  // namespace
}  // namespace quorvane::host
