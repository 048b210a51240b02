// A process-wide cell written once: the first caller runs the builder while later callers
// wait; the stored outcome is then copied to everyone. A builder that throws leaves the
// cell empty, so the next caller builds again. Once stored, the outcome never changes, so
// `settled` reads it without the lock and never waits for a build in progress.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

namespace quorvane::gpu {

template <typename T>
class OnceCell {
public:
  template <typename Build>
  T get_or_build(Build&& build) {
    std::lock_guard lock(mutex_);
    if (!value_) {
      value_.emplace(build());
      stored_.store(true, std::memory_order_release);
    }
    return *value_;
  }

  // The stored outcome, or none while nobody has built it or a build is running.
  std::optional<T> settled() const {
    if (!stored_.load(std::memory_order_acquire)) return std::nullopt;
    return *value_;
  }

  std::optional<T> peek() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  std::atomic<bool> stored_{false};
};

}  // namespace quorvane::gpu
