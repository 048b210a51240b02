#pragma once
// A desktop framework stand-in that records the events sent to the web views and fails
// every emission while `failure` is set.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_exit.h"

namespace quorvane::live::testing {

class RecordingFramework final : public shell::ShellFramework {
public:
  void request_exit(std::int32_t) override {}
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload,
                                        std::string_view label) override {
    std::lock_guard lock(mutex);
    if (failure) return std::unexpected(*failure);
    events.push_back({std::string(event), std::string(payload), std::string(label)});
    return {};
  }
  bool has_webview(std::string_view) override { return true; }
  std::expected<void, std::string> reload_webview(std::string_view) override { return {}; }
  void spawn(std::function<void()> task) override { task(); }

  struct Event {
    std::string name, payload, label;
  };
  std::mutex mutex;
  std::vector<Event> events;
  std::optional<std::string> failure;
};

}  // namespace quorvane::live::testing
