// deps: qv_host qv_shell qv_platform
// The command channel: name lookup in the command table, a small command through the whole
// invoke chain, through the loopback host, and an 8 MB binary answer through the loopback host
// and through the product window (under the running X server, or an Xvfb of its own).
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include <httplib.h>

#include "host/gtk_window_host.h"
#include "host/test_host.h"
#include "platform/process.h"
#include "shell/command_table.h"
#include "shell/invoke_admission.h"

namespace {

using namespace quorvane;

// Every table name plus misses of every kind, so each length's candidate list is walked.
std::vector<std::string> lookup_names() {
  // Three names go in per table entry: the exact name, the name with a trailing space (one
  // character longer), and the name with its first letter changed. For log_from_frontend that
  // gives one hit and two near misses, one of them of the same length.
  std::vector<std::string> names;
  for (const auto& e : shell::command_table) {
    names.emplace_back(e.name);
    names.push_back(std::string(e.name) + " ");
    std::string upper(e.name);
    // Subtracting 32 turns an ASCII lower-case letter into its capital, 'l' (108) into 'L' (76),
    // so this relies on table names being non-empty and starting with a lower-case letter.
    upper[0] = static_cast<char>(upper[0] - 32);
    names.push_back(upper);
  }
  return names;
}

void BM_FindCommand(benchmark::State& state) {
  const auto names = lookup_names();
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    // Summing the hits and handing the total to DoNotOptimize keeps the compiler from dropping the
    // lookups.
    found += shell::find_command(names[i]).has_value();
    if (++i == names.size()) i = 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindCommand);

const shell::Bytes& frame_8mb() {
  // 8u << 20 is 8388608 bytes. The script in BM_WindowBinary8MB compares against that number
  // literally, so the two must change together.
  static const shell::Bytes frame(8u << 20, 0x5a);
  return frame;
}

void register_bodies(shell::Dispatcher& d) {
  (void)d.register_json("log_from_frontend", [](shell::CommandCall& c) {
    return json::Value(c.text("message").value_or(""));
  });
  (void)d.register_bytes("render_effect_stack",
                         [](shell::CommandCall&) { return shell::Bytes(frame_8mb()); });
}

// A small synchronous command through admission, dispatch and the resolver, in process.
void BM_InvokeChain(benchmark::State& state) {
  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
  register_bodies(dispatcher);
  shell::InvokeRouter router(dispatcher);
  for (auto _ : state) {
    std::string answer;
    // The resolver writes to this iteration's local string by reference, so it has to run before
    // the iteration ends.
    router.handle(
        shell::Invoke{"log_from_frontend", "main", std::string(R"({"message":"hi"})"),
                      shell::Resolver([&](shell::CommandResult r) { answer = r->json; })});
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_InvokeChain)->Unit(benchmark::kMicrosecond);

const host::StaticPageAssets& blank_page() {
  static const host::StaticPageAssets assets(
      {{"/index.html", "text/html; charset=utf-8", "<!doctype html><title>bench</title>"}},
      "default-src 'self'");
  return assets;
}

// Member order matters: the router holds on to the dispatcher, and the server's callback uses the
// router and is given the address of the stream. Destruction runs in reverse, so the server goes
// first, while everything it uses still exists.
struct LoopbackFixture {
  shell::Dispatcher dispatcher{shell::DispatcherOptions{4}};
  shell::InvokeRouter router{dispatcher};
  std::ostringstream announced;
  host::TestHost server{[this](shell::Invoke i) { router.submit(std::move(i)); }, blank_page(),
                        host::TestHostOptions{0, &announced, 16}};
  LoopbackFixture() {
    // The bodies are registered before the server starts, so no request can arrive ahead of them.
    register_bodies(dispatcher);
    if (!server.start()) std::abort();
  }
};

// A small command over a kept-alive loopback connection: request to answer, as the client
// sees it (the host's own share is below this).
void BM_TestHostSmallCommand(benchmark::State& state) {
  LoopbackFixture f;
  httplib::Client client("127.0.0.1", f.server.port());
  client.set_keep_alive(true);
  // Without this, Nagle's algorithm may hold back small writes, and the row would time that delay
  // instead of the call.
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{"x-quorvane-token", f.server.token_for("main")}};
  for (auto _ : state) {
    auto r = client.Post("/invoke/log_from_frontend", headers, R"({"message":"hi"})",
                         "application/json");
    if (!r || r->status != 200) state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_TestHostSmallCommand)->Unit(benchmark::kMicrosecond);

void BM_TestHostBinary8MB(benchmark::State& state) {
  LoopbackFixture f;
  httplib::Client client("127.0.0.1", f.server.port());
  client.set_keep_alive(true);
  const httplib::Headers headers{{"x-quorvane-token", f.server.token_for("main")}};
  for (auto _ : state) {
    auto r = client.Post("/invoke/render_effect_stack", headers, "{}", "application/json");
    if (!r || r->body.size() != frame_8mb().size()) state.SkipWithError("call failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame_8mb().size()));
}
BENCHMARK(BM_TestHostBinary8MB)->Unit(benchmark::kMillisecond);

// The 8 MB answer fetched by the page in the product window, timed in the page.
void BM_WindowBinary8MB(benchmark::State& state) {
  // Static, so the virtual server outlives this call: the library may enter the function again,
  // and by then DISPLAY is set and the spawn is skipped.
  static std::optional<platform::Child> xvfb;
  if (const char* d = std::getenv("DISPLAY"); !d || !*d) {
    // With -displayfd 1, Xvfb picks a free display itself and writes its number and a newline to
    // stdout, which is why only stdout is piped.
    auto child = platform::spawn_process(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
         "-terminate"},
        {platform::StreamMode::Null, platform::StreamMode::Pipe, platform::StreamMode::Null});
    std::string number;
    char c;
    while (child && ::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
    // Covers both a failed spawn and a server that exits before writing its number.
    if (number.empty()) return state.SkipWithError("no X server");
    setenv("DISPLAY", (":" + number).c_str(), 1);
    xvfb = std::move(*child);
  }
  // Set before GTK starts, because the accessibility bridge is decided on during initialisation.
  setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_init_check(nullptr, nullptr)) return state.SkipWithError("no X display");

  shell::Dispatcher dispatcher{shell::DispatcherOptions{4}};
  register_bodies(dispatcher);
  shell::InvokeRouter router(dispatcher);
  {
    host::GtkWindowHost window([&](shell::Invoke i) { router.submit(std::move(i)); }, blank_page());
    (void)window.open_window("main", "/index.html");
    WebKitWebView* view = window.web_view("main");
    // The null URI check covers the time before loading has begun, when is_loading is still false.
    // Each pass blocks until the main context has an event.
    while (webkit_web_view_is_loading(view) || webkit_web_view_get_uri(view) == nullptr) {
      g_main_context_iteration(nullptr, TRUE);
    }
    const std::string script =
        "const t0 = performance.now();"
        "const r = await fetch('/invoke/render_effect_stack', {method: 'POST', body: '{}'});"
        "const b = await r.arrayBuffer();"
        "if (b.byteLength !== 8388608) throw 'short answer';"
        "return performance.now() - t0;";
    for (auto _ : state) {
      // The callback gets a pointer to this local, which stays valid because the loop below does
      // not leave until done is set. The -1 survives unless the page returns a time.
      struct R {
        bool done = false;
        double ms = -1;
      } r;
      webkit_web_view_call_async_javascript_function(
          view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          [](GObject* src, GAsyncResult* res, gpointer p) {
            auto* r = static_cast<R*>(p);
            // A throw or rejected fetch in the script yields null here, so ms stays negative and
            // the row is skipped with an error.
            if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(src), res, nullptr)) {
              r->ms = jsc_value_to_double(v);
              g_object_unref(v);
            }
            // Set on failure too, otherwise the waiting loop would never end.
            r->done = true;
          },
          &r);
      while (!r.done) g_main_context_iteration(nullptr, TRUE);
      if (r.ms < 0) {
        state.SkipWithError("the page's fetch failed");
        break;
      }
      // The page reports milliseconds and the library wants seconds: 12.5 becomes 0.0125.
      state.SetIterationTime(r.ms / 1000.0);
    }
    // Both are shut down while the window still exists, the router before the dispatcher it feeds.
    router.shutdown();
    dispatcher.shutdown();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame_8mb().size()));
}
BENCHMARK(BM_WindowBinary8MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
