// deps: qv_host qv_platform
// The product window's frame path: one 1080p render answer (18-byte header plus 1920 x 1080
// RGBA, 8,294,418 bytes) into the page of a real WebKitGTK window under Xvfb, timed in the
// page from the request to the bytes in an ArrayBuffer, over each way the host can offer:
//   Shared     the product window with its web process extension (what the window uses):
//              the call as a WebKit user message, the answer copied into a pooled memory
//              file and read from it by the web process into the page's ArrayBuffer;
//   Scheme     the product window without the extension: its custom scheme
//              (app://localhost/invoke/...), the fallback;
//   Loopback   the token-protected loopback HTTP endpoint of the test host, in the same
//              WebKitGTK, same command and dispatcher;
//   ArrayBuffer the custom scheme fetched directly and read with `arrayBuffer()`, without the
//              bridge.
// A plain ws:// WebSocket is not measured: WebKitGTK refuses it from the app's page and from
// the loopback page alike ("SecurityError: The operation is insecure"); it would need TLS.
// Goal: a 1080p frame into the page in under 16 ms in the window. The time of each iteration
// is the page's own measurement (manual time); "ms" is its median in milliseconds.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/gtk_window_host.h"
#include "host/test_host.h"
#include "host/web_view_script.h"
#include "shell/dispatcher.h"
#include "shell/invoke_admission.h"
#include "support/xvfb_display.h"

const quorvane::host::StaticPageAssets& frame_path_page();

namespace {

using namespace quorvane;

constexpr std::size_t frame_bytes = 18 + std::size_t{1920} * 1080 * 4;

const std::shared_ptr<const shell::Bytes>& frame() {
  static const auto bytes = [] {
    auto b = std::make_shared<shell::Bytes>(frame_bytes);
    for (std::size_t i = 0; i < b->size(); ++i) (*b)[i] = static_cast<std::uint8_t>(i * 131);
    return std::shared_ptr<const shell::Bytes>(std::move(b));
  }();
  return bytes;
}

// Runs an async script function in `view` for its JSON text, iterating the main context the
// way the product's main loop does (blocking, no sleeps between iterations).
std::optional<std::string> run_page(WebKitWebView* view, const std::string& body,
                                    unsigned timeout_ms = 30000) {
  // On a time-out the script may still finish later; its answer is shared with its callback.
  const auto r = host::testing::start_script(view, body);
  bool timed_out = false;
  const guint timer = g_timeout_add(
      timeout_ms,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!r->done && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  if (!r->done) return std::nullopt;
  return std::move(r->text);
}

bool wait_for_load(WebKitWebView* view) {
  const gint64 end = g_get_monotonic_time() + gint64{20000} * 1000;
  while (webkit_web_view_is_loading(view) || webkit_web_view_get_uri(view) == nullptr) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Waits until the page module has run.
bool wait_for_page(WebKitWebView* view) {
  if (!wait_for_load(view)) return false;
  const auto r = run_page(
      view,
      "return await new Promise((resolve) => {"
      "  const t = () => window.frameBench ? resolve(true) : setTimeout(t, 10);"
      "  t();"
      "});");
  return r && *r == "true";
}

struct Rig {
  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
  shell::InvokeRouter router{dispatcher};
  std::unique_ptr<host::GtkWindowHost> window;         // with the web process extension
  std::unique_ptr<host::GtkWindowHost> scheme_window;  // without it
  std::unique_ptr<host::TestHost> loopback;
  std::ostringstream announce;
  GtkWidget* loopback_window = nullptr;
  WebKitWebView* loopback_view = nullptr;
  std::string error;

  Rig() {
    testing::ensure_test_display();
    setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
      error = "no X display";
      return;
    }
    // The same frame every time, answered without a copy: what is timed is the way of a
    // finished frame into the page, not the making of it.
    (void)dispatcher.register_deferred("render_effect_stack",
                                       [](shell::CommandCall&, shell::Resolver resolver) {
                                         shell::Answer answer;
                                         answer.kind = shell::Answer::Kind::bytes;
                                         answer.bytes = frame();
                                         resolver.resolve(std::move(answer));
                                       });
    (void)dispatcher.register_json("log_from_frontend",
                                   [](shell::CommandCall&) { return json::Value(nullptr); });
    auto sink = [this](shell::Invoke i) { router.submit(std::move(i)); };

    window = std::make_unique<host::GtkWindowHost>(sink, frame_path_page());
    if (!window->open_window("main", "/index.html") || !wait_for_page(window->web_view("main"))) {
      error = "the product window did not load its page";
      return;
    }
    const auto shared = run_page(window->web_view("main"),
                                 "return typeof window.__quorvaneSharedInvoke === 'function';");
    if (!shared || *shared != "true") {
      error = "the product window's page has no shared-memory path (web extension not loaded)";
      return;
    }
    scheme_window = std::make_unique<host::GtkWindowHost>(sink, frame_path_page(),
                                                          std::filesystem::path{});
    if (!scheme_window->open_window("main", "/index.html") ||
        !wait_for_page(scheme_window->web_view("main"))) {
      error = "the scheme-only window did not load its page";
      return;
    }

    host::TestHostOptions options;
    options.announce = &announce;
    loopback = std::make_unique<host::TestHost>(sink, frame_path_page(), options);
    if (!loopback->start()) {
      error = "the loopback host did not start";
      return;
    }
    loopback_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(loopback_window), 800, 600);
    loopback_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(loopback_window), GTK_WIDGET(loopback_view));
    gtk_widget_show_all(loopback_window);
    const std::string url = loopback->origin() + "/?token=" + loopback->token_for("main");
    webkit_web_view_load_uri(loopback_view, url.c_str());
    if (!wait_for_page(loopback_view)) {
      error = "the loopback page did not load";
      return;
    }

  }

};

// Kept for the life of the process: the windows and servers go with it.
Rig& rig() {
  static Rig* r = new Rig;
  return *r;
}

// Runs one timed fetch in `view`; the page's milliseconds, or a negative value on failure.
double page_ms(WebKitWebView* view, const std::string& call, std::string& failure) {
  const auto r = run_page(view, "return await " + call + ";");
  if (!r) {
    failure = "the page gave no answer";
    return -1;
  }
  char* end = nullptr;
  const double ms = std::strtod(r->c_str(), &end);
  if (end == r->c_str()) {
    failure = *r;
    return -1;
  }
  return ms;
}

void measure(benchmark::State& state, WebKitWebView* view, const std::string& call) {
  if (!rig().error.empty()) return state.SkipWithError(rig().error.c_str());
  std::string failure;
  std::vector<double> times;
  // One untimed call opens connections and warms the caches.
  if (page_ms(view, call, failure) < 0) return state.SkipWithError(failure.c_str());
  for (auto _ : state) {
    const double ms = page_ms(view, call, failure);
    if (ms < 0) return state.SkipWithError(failure.c_str());
    times.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
  }
  std::sort(times.begin(), times.end());
  state.counters["ms"] = times[times.size() / 2];
  state.counters["goal_16ms"] = times[times.size() / 2] < 16.0 ? 1 : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes));
}

const std::string size = std::to_string(frame_bytes);

WebKitWebView* main_view(const std::unique_ptr<host::GtkWindowHost>& host) {
  return host ? host->web_view("main") : nullptr;
}

void BM_FramePath_Shared(benchmark::State& state) {
  measure(state, main_view(rig().window), "window.frameBench.invokeOnce(" + size + ")");
}

void BM_FramePath_Scheme(benchmark::State& state) {
  measure(state, main_view(rig().scheme_window), "window.frameBench.invokeOnce(" + size + ")");
}

void BM_FramePath_Loopback(benchmark::State& state) {
  measure(state, rig().loopback_view, "window.frameBench.invokeOnce(" + size + ")");
}

void BM_FramePath_ArrayBuffer(benchmark::State& state) {
  measure(state, main_view(rig().scheme_window), "window.frameBench.rawOnce(" + size + ")");
}

}  // namespace

// A smoke run (QV_BENCH_SMOKE=1) takes one timed fetch each.
const double min_time = std::getenv("QV_BENCH_SMOKE") ? 0.001 : 2.0;
BENCHMARK(BM_FramePath_Shared)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(min_time);
BENCHMARK(BM_FramePath_Scheme)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(min_time);
BENCHMARK(BM_FramePath_Loopback)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(min_time);
BENCHMARK(BM_FramePath_ArrayBuffer)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(min_time);
