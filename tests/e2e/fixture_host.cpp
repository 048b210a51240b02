// The loopback host with the bridge test page and three test commands, for browser tests:
// `get_presets` echoes its arguments as JSON, `render_effect_stack` answers its raw body back
// behind the `x-frame-tag` header's text, and `log_from_frontend` sends the event
// "quorvane:test-event" with its arguments to the calling window.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "host/page_assets.h"
#include "host/test_host.h"
#include "shell/invoke_admission.h"

const quorvane::host::StaticPageAssets& bridge_test_page();

int main() {
  using namespace quorvane;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  shell::Dispatcher dispatcher;
  host::TestHost* server_ptr = nullptr;
  (void)dispatcher.register_json(
      "get_presets", [](shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        auto category = call.value("category");
        if (!category) return std::unexpected(category.error());
        return json::Value{{"category", *category}, {"window", call.window_label()}};
      });
  (void)dispatcher.register_bytes(
      "render_effect_stack",
      [](shell::CommandCall& call) -> std::expected<shell::Bytes, std::string> {
        const auto* raw = call.raw_body();
        if (raw == nullptr) return std::unexpected("render_effect_stack takes a raw body");
        const auto tag = raw->header("x-frame-tag").value_or("");
        shell::Bytes out(tag.begin(), tag.end());
        out.insert(out.end(), raw->bytes.begin(), raw->bytes.end());
        return out;
      });
  (void)dispatcher.register_json(
      "log_from_frontend",
      [&](shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        auto message = call.text("message");
        if (!message) return std::unexpected(message.error());
        server_ptr->emit("quorvane:test-event", json::Value{{"message", *message}}.dump(),
                         call.window_label());
        return json::Value(nullptr);
      });
  shell::InvokeRouter router(dispatcher);
  host::TestHost server([&](shell::Invoke invoke) { router.submit(std::move(invoke)); },
                        bridge_test_page(), host::TestHostOptions{0, &std::cout});
  server_ptr = &server;
  if (auto started = server.start(); !started) {
    std::fprintf(stderr, "fixture host: %s\n", started.error().c_str());
    return 1;
  }
  int signal = 0;
  sigwait(&stop_signals, &signal);
  server.stop();
  router.shutdown();
  dispatcher.shutdown();
  return 0;
}
