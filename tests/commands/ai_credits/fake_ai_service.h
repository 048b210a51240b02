#pragma once
// A loopback fake of the metered AI service: plain HTTP on 127.0.0.1 at a random port,
// answering each path as the test scripts it (status, body, media type, a chunked body
// without a length, a stall until released, a redirect) and recording every request and the
// most requests it held at once. It runs on the loopback thread and records requests as the
// backend fake of support/fake_backend.h does.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "support/fake_backend.h"

namespace quorvane::testing {

struct AiFakeAnswer {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";  // empty: no Content-Type header
  bool chunked = false;                             // no Content-Length, sent in 64 KiB pieces
  bool stall = false;                               // held until the fake ends
  std::chrono::milliseconds delay{0};               // before answering
  std::string location;                             // a Location header
};

class FakeAiService {
public:
  FakeAiService() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server_.Post(".*", handle);
    server_.Get(".*", handle);
    server_.set_payload_max_length(64u << 20);
    runner_.start(server_);
  }
  ~FakeAiService() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    runner_.stop();
  }
  FakeAiService(const FakeAiService&) = delete;
  FakeAiService& operator=(const FakeAiService&) = delete;

  int port() const { return runner_.port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  void script(const std::string& path, AiFakeAnswer answer) {
    std::lock_guard lock(mutex_);
    scripts_[path] = std::move(answer);
  }
  // The AI-session endpoint answering this account, token and expiry.
  void script_session(const std::string& account, const std::string& token, std::int64_t expires_at) {
    script("/desktop/auth/ai-session",
           {.status = 200,
            .body = "{\"accountId\":\"" + account + "\",\"accessToken\":\"" + token +
                    "\",\"expiresAt\":" + std::to_string(expires_at) + "}"});
  }

  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t count(const std::string& path) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.path == path; }));
  }
  std::size_t most_at_once() {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }

private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    AiFakeAnswer scripted{.status = 404, .body = "", .content_type = ""};
    {
      std::unique_lock lock(mutex_);
      requests_.push_back({.method = req.method, .path = req.path, .body = req.body, .headers = req.headers});
      if (auto it = scripts_.find(req.path); it != scripts_.end()) scripted = it->second;
      ++active_;
      most_at_once_ = std::max(most_at_once_, active_);
      if (scripted.stall) {
        changed_.wait(lock, [&] { return stopping_; });
      } else if (scripted.delay.count() > 0) {
        changed_.wait_for(lock, scripted.delay, [&] { return stopping_; });
      }
      --active_;
    }
    res.status = scripted.status;
    if (!scripted.location.empty()) res.set_header("Location", scripted.location);
    if (scripted.chunked) {
      auto body = std::make_shared<std::string>(std::move(scripted.body));
      res.set_chunked_content_provider(scripted.content_type.empty() ? "application/octet-stream"
                                                                     : scripted.content_type,
                                       [body](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= body->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         const size_t n = std::min<size_t>(65536, body->size() - offset);
                                         return sink.write(body->data() + offset, n);
                                       });
      return;
    }
    if (scripted.content_type.empty()) {
      res.body = std::move(scripted.body);
    } else {
      res.set_content(std::move(scripted.body), scripted.content_type);
    }
  }

  httplib::Server server_;
  LoopbackServerThread<httplib::Server> runner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t active_ = 0;
  std::size_t most_at_once_ = 0;
  std::map<std::string, AiFakeAnswer> scripts_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quorvane::testing
