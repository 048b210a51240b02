// The loopback host with the bridge test page and five test commands, for browser tests:
// `get_presets` echoes its arguments as JSON, `render_effect_stack` answers its raw body back
// behind the `x-frame-tag` header's text, and `log_from_frontend` sends the event
// "quorvane:test-event" with its arguments to the calling window. `start_desktop_video`
// sends {"n":1}..{"n":COUNT} on its `onFrame` channel and keeps the channel;
// `list_desktop_video_sources` sends on the kept channel until a send fails (at most 5 s)
// and answers the failure's text, or "delivered".
#include <csignal>
#include <cstdio>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "host/page_assets.h"
#include "host/test_host.h"
#include "shell/message_channel.h"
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
  std::mutex kept_mutex;
  shell::Channel kept;
  (void)dispatcher.register_json(
      "start_desktop_video",
      [&](shell::CommandCall& call) -> std::expected<json::Value, std::string> {
        auto count = call.u64("count");
        if (!count) return std::unexpected(count.error());
        auto channel = shell::channel_arg(call, "onFrame");
        if (!channel) return std::unexpected(channel.error());
        for (std::uint64_t n = 1; n <= *count; ++n) {
          if (auto sent = channel->send(json::Value{{"n", n}}.dump()); !sent) {
            return std::unexpected(sent.error());
          }
        }
        std::lock_guard lock(kept_mutex);
        kept = *channel;
        return json::Value(channel->address().id);
      });
  (void)dispatcher.register_json(
      "list_desktop_video_sources",
      [&](shell::CommandCall&) -> std::expected<json::Value, std::string> {
        shell::Channel channel;
        {
          std::lock_guard lock(kept_mutex);
          channel = kept;
        }
        for (int i = 0; i < 250; ++i) {
          if (auto sent = channel.send(R"({"late":true})"); !sent) return json::Value(sent.error());
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return json::Value("delivered");
      });
  shell::InvokeRouter router(dispatcher);
  host::TestHost server([&](shell::Invoke invoke) { router.submit(std::move(invoke)); },
                        bridge_test_page(), host::TestHostOptions{0, &std::cout});
  server_ptr = &server;
  shell::install_channel_sender([&server](const shell::ChannelAddress& to,
                                          std::string_view message) {
    return server.send_channel(to, message);
  });
  if (auto started = server.start(); !started) {
    std::fprintf(stderr, "fixture host: %s\n", started.error().c_str());
    return 1;
  }
  int signal = 0;
  sigwait(&stop_signals, &signal);
  shell::install_channel_sender(nullptr);
  server.stop();
  router.shutdown();
  dispatcher.shutdown();
  return 0;
}
