#pragma once

// The event channel of the pages, as the live clock sees it: every emit is recorded with its
// time; while `failing` is set each one fails.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_exit.h"

namespace quorvane::realtime_output::testing {

class RecordingEvents final : public shell::ShellFramework {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kPatience = std::chrono::seconds(15);  // how long a wait may take

  struct Emit {
    std::string event, payload, label;
    Clock::time_point at;
    bool delivered = false;
  };

  void request_exit(std::int32_t) override {}
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload,
                                        std::string_view label) override {
    std::lock_guard lock(mutex_);
    emits_.push_back(
        {std::string(event), std::string(payload), std::string(label), Clock::now(), !failing_});
    changed_.notify_all();
    if (failing_) return std::unexpected(std::string("web view gone"));
    return {};
  }
  bool has_webview(std::string_view) override { return true; }
  std::expected<void, std::string> reload_webview(std::string_view) override { return {}; }
  void spawn(std::function<void()>) override {}

  void set_failing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  // Waits until at least `count` emits were made; false when the patience ran out.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return emits_.size() >= count; });
  }
  std::vector<Emit> emits() const {
    std::lock_guard lock(mutex_);
    return emits_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return emits_.size();
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emit> emits_;
  bool failing_ = false;
};

}  // namespace quorvane::realtime_output::testing
