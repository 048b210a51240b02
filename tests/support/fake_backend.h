#pragma once
// A loopback fake of the maker's backend: HTTPS on 127.0.0.1 at a random port with the
// certificate of support/test_certificate.h, answering each path as the test scripts it
// (status, body, headers, a delay or no answer at all, a redirect) and recording every request.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/test_certificate.h"

namespace quorvane::testing {

// Runs an httplib server (its handlers already set) on 127.0.0.1 at a random port on a thread
// of its own, from start() until stop() or destruction.
template <typename Server>
class LoopbackServerThread {
public:
  LoopbackServerThread() = default;
  LoopbackServerThread(const LoopbackServerThread&) = delete;
  LoopbackServerThread& operator=(const LoopbackServerThread&) = delete;
  ~LoopbackServerThread() { stop(); }

  void start(Server& server) {
    server_ = &server;
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    // stop() before the loop runs would leave it running: wait until it does.
    while (port_ > 0 && !server.is_running()) std::this_thread::yield();
  }
  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }

private:
  Server* server_ = nullptr;
  int port_ = 0;
  std::thread thread_;
};

struct FakeAnswer {
  int status = 200;
  std::string body = "{}";
  std::chrono::milliseconds delay{0};  // before answering
  bool never = false;                  // holds the request open until the fake ends
  std::string location;                // a Location header (for a redirect)
  // When set, the body is made from the request (for answers that echo what was sent).
  std::function<std::string(const std::string& request_body)> reply;
  std::vector<std::pair<std::string, std::string>> headers;  // more answer headers
};

// One part of a multipart/form-data request.
struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  std::vector<RecordedPart> parts;  // a multipart body, parsed
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class FakeBackend {
public:
  // `cert_dir` holds cert.pem and key.pem (make_test_certificate).
  explicit FakeBackend(const std::filesystem::path& cert_dir)
      : server_((cert_dir / "cert.pem").c_str(), (cert_dir / "key.pem").c_str()) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_.Post(".*", handle);
    server_.Get(".*", handle);
    runner_.start(server_);
  }
  ~FakeBackend() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    runner_.stop();
  }
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  bool listening() const { return runner_.port() > 0; }
  int port() const { return runner_.port(); }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port()); }

  // Every later request to `path` gets `answer`; an unscripted path gets 404.
  void script(const std::string& path, FakeAnswer answer) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(answer);
  }

  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until `count` requests arrived (false after `timeout`).
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    FakeAnswer scripted{.status = 404, .body = "", .delay = {}, .never = false, .location = {}, .reply = {}, .headers = {}};
    {
      std::unique_lock lock(mutex_);
      RecordedRequest recorded{req.method, req.path, req.body, req.headers, {}};
      for (const auto& [key, part] : req.files) {
        recorded.parts.push_back({part.name, part.filename, part.content_type, part.content});
      }
      requests_.push_back(std::move(recorded));
      if (auto it = scripts_.find(req.path); it != scripts_.end()) scripted = it->second;
      changed_.notify_all();
      if (scripted.never) {
        changed_.wait(lock, [&] { return stopping_; });
      } else if (scripted.delay.count() > 0) {
        changed_.wait_for(lock, scripted.delay, [&] { return stopping_; });
      }
    }
    res.status = scripted.status;
    if (!scripted.location.empty()) res.set_header("Location", scripted.location);
    for (const auto& [name, value] : scripted.headers) res.set_header(name, value);
    res.set_content(scripted.reply ? scripted.reply(req.body) : scripted.body, "application/json");
  }

  httplib::SSLServer server_;
  LoopbackServerThread<httplib::SSLServer> runner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, FakeAnswer> scripts_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quorvane::testing
