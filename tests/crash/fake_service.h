#pragma once
// A loopback fake of the crash-report service: HTTPS on 127.0.0.1 with a self-signed
// certificate made for the test run, recording every envelope it receives.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/temp_dir.h"
#include "support/test_certificate.h"

namespace quorvane::testing {

struct ReceivedEnvelope {
  std::string path;
  std::string auth;
  std::string content_type;
  std::string body;
};

class FakeCrashService {
public:
  explicit FakeCrashService(const std::filesystem::path& cert_dir)
      : server_((cert_dir / "cert.pem").c_str(), (cert_dir / "key.pem").c_str()) {
    server_.Post(R"(/api/(\d+)/envelope/)",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   std::lock_guard lock(mutex_);
                   received_.push_back({req.path, req.get_header_value("X-Sentry-Auth"),
                                        req.get_header_value("Content-Type"), req.body});
                   res.set_content("{}", "application/json");
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the listen loop runs is lost and the join would wait forever: the
    // service is ready only once the loop runs.
    while (port_ > 0 && !server_.is_running()) std::this_thread::yield();
  }
  ~FakeCrashService() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<ReceivedEnvelope> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Waits until an envelope holding `needle` arrived.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : received()) {
        if (e.body.find(needle) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<ReceivedEnvelope> received_;
};

}  // namespace quorvane::testing
