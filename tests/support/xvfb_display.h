#pragma once
// An X server for window tests: when DISPLAY is unset, the first call starts an Xvfb of the
// test process's own (1280 x 800, no TCP, no reset when the last client leaves, so a test
// connecting just after another one ended finds it up) and points DISPLAY at it; it is
// stopped when the process ends. With DISPLAY set, the given server is used and nothing starts.

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/process.h"

namespace quorvane::testing {

class TestXServer {
public:
  TestXServer() {
    if (const char* d = std::getenv("DISPLAY"); d && *d) return;
    auto child = platform::spawn_process(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
         "-noreset"},
        {platform::StreamMode::Null, platform::StreamMode::Pipe, platform::StreamMode::Null});
    if (!child) return;
    std::string number;
    char c;
    while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
    if (number.empty()) return;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    xvfb_ = std::move(*child);
  }
  ~TestXServer() {
    if (xvfb_) xvfb_->kill(15);
  }
  TestXServer(const TestXServer&) = delete;
  TestXServer& operator=(const TestXServer&) = delete;

private:
  std::optional<platform::Child> xvfb_;
};

// Starts the process's X server on first use (see above).
inline void ensure_test_display() {
  static TestXServer server;
}

}  // namespace quorvane::testing
