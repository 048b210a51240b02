// Test fixture: serves the embedded front end on loopback with each page's content security
// policy, so browser tests can load the page exactly as the table and the policy give it
// without a product host. Every command answers as an unknown one does; events that a test
// posts to /test/emit ({"event": NAME, "payload": VALUE}) reach the pages on /events.
//
//   qv_frontend_asset_server    prints "listening on http://127.0.0.1:PORT/" and serves
//                               until its standard input closes.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appconfig/content_policy.h"

int main() {
  using namespace quorvane::appconfig;
  httplib::Server server;

  struct EventHub {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;
    bool stopping = false;
  } hub;

  server.Get("/events", [&hub](const httplib::Request&, httplib::Response& res) {
    auto cursor = std::make_shared<std::size_t>(0);
    auto greeted = std::make_shared<bool>(false);
    {
      std::lock_guard lock(hub.mutex);
      *cursor = hub.messages.size();
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream", [&hub, cursor, greeted](std::size_t, httplib::DataSink& sink) {
          if (!*greeted) {
            *greeted = true;
            const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::unique_lock lock(hub.mutex);
          hub.changed.wait_for(lock, std::chrono::milliseconds(200),
                               [&] { return hub.stopping || *cursor < hub.messages.size(); });
          if (hub.stopping) return false;
          while (*cursor < hub.messages.size()) {
            const std::string chunk = "data: " + hub.messages[(*cursor)++] + "\n\n";
            if (!sink.write(chunk.data(), chunk.size())) return false;
          }
          return sink.is_writable();
        });
  });
  server.Post("/test/emit", [&hub](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(hub.mutex);
      hub.messages.push_back(req.body);
    }
    hub.changed.notify_all();
    res.status = 204;
  });
  server.Post(R"(/invoke/(.+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 400;
    res.set_content("Command " + httplib::detail::decode_url(req.matches[1], false) + " not found",
                    "text/plain; charset=utf-8");
  });
  server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    const auto asset = serve_asset(embedded_assets(), req.target, BuildKind::Release);
    if (!asset) {
      res.status = 404;
      return;
    }
    if (asset->content_security_policy)
      res.set_header("Content-Security-Policy", *asset->content_security_policy);
    res.set_content(asset->body, asset->content_type.c_str());
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "cannot listen on loopback\n";
    return 1;
  }
  std::thread loop([&] { server.listen_after_bind(); });
  std::cout << "listening on http://127.0.0.1:" << port << "/" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  {
    std::lock_guard lock(hub.mutex);
    hub.stopping = true;
  }
  hub.changed.notify_all();
  server.stop();
  loop.join();
  return 0;
}
