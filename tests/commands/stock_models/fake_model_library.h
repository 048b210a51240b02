#pragma once
// A loopback fake of the outside 3D-model library: its web API under /api/ and its file
// host under /file/ph-assets/Models/, on one port of 127.0.0.1 (the API host) that the
// name "localhost" (the file host) reaches as well. Tests set what each path answers.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "commands/project/media_commands.h"
#include "commands/stock_models/model_library.h"
#include "json/value.h"

namespace quorvane::commands::stock_models::testing {

struct FakeRoute {
  int status = 200;
  std::string body;
  std::string location;  // a Location header when not empty
  // Sends the first half of the body, then waits until `release` (or the fake stops).
  bool hold_half = false;
};

class FakeModelLibrary {
public:
  FakeModelLibrary() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      serve(req, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() reaches only a server that already runs its accept loop.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeModelLibrary() {
    release();
    server_.stop();
    thread_.join();
  }
  FakeModelLibrary(const FakeModelLibrary&) = delete;
  FakeModelLibrary& operator=(const FakeModelLibrary&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The library's addresses at this fake: the API host 127.0.0.1, the file host "localhost",
  // both on the fake's port over http, with connections to loopback allowed for both.
  ModelLibrarySettings settings() const {
    ModelLibrarySettings s = built_in_model_library();
    s.scheme = "http";
    s.port = std::to_string(port_);
    s.api_host = "127.0.0.1";
    s.api_base = origin() + "/api/";
    s.thumbnail_base = origin();
    s.file_host = "localhost";
    s.connection.loopback_hosts = {"127.0.0.1", "localhost"};
    return s;
  }
  int port() const { return port_; }
  // The file host's address of a model file.
  std::string file_url(std::string_view path) const {
    return "http://localhost:" + std::to_string(port_) + "/file/ph-assets/Models/" +
           std::string(path);
  }

  void route(std::string path, FakeRoute route) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(route);
  }
  void json(std::string path, const json::Value& value) {
    route(std::move(path), FakeRoute{.body = value.dump()});
  }
  // Serves `bytes` as the model file `path` and answers its listing entry.
  json::Value file(std::string_view path, const std::string& bytes, bool hold_half = false) {
    route("/file/ph-assets/Models/" + std::string(path),
          FakeRoute{.body = bytes, .hold_half = hold_half});
    const std::vector<uint8_t> raw(bytes.begin(), bytes.end());
    return json::Value{{"url", file_url(path)},
                       {"size", bytes.size()},
                       {"md5", project::md5_hex(raw)}};
  }

  int hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  // Request targets (path and raw query) in arrival order.
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  // Waits until a held body has sent its first half.
  bool wait_held(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return held_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    FakeRoute route;
    {
      std::lock_guard lock(mutex_);
      ++hits_[req.path];
      targets_.push_back(req.target);
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      route = it->second;
    }
    res.status = route.status;
    if (!route.location.empty()) res.set_header("Location", route.location);
    if (!route.hold_half) {
      res.set_content(route.body, "application/octet-stream");
      return;
    }
    auto body = std::make_shared<std::string>(route.body);
    res.set_content_provider(body->size(), "application/octet-stream",
                             [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                               const size_t half = body->size() / 2;
                               if (offset < half) {
                                 sink.write(body->data(), half);
                                 std::lock_guard lock(mutex_);
                                 ++held_;
                                 changed_.notify_all();
                                 return true;
                               }
                               {
                                 std::unique_lock lock(mutex_);
                                 changed_.wait(lock, [this] { return released_; });
                               }
                               sink.write(body->data() + offset, body->size() - offset);
                               return true;
                             });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, FakeRoute> routes_;
  std::map<std::string, int> hits_;
  std::vector<std::string> targets_;
  int held_ = 0;
  bool released_ = false;
};

}  // namespace quorvane::commands::stock_models::testing
