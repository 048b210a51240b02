// A process-wide cell written once: the first caller runs the builder while later callers
// wait; the stored outcome is then copied to everyone. A builder that throws leaves the
// cell empty, so the next caller builds again.
#pragma once

#include <mutex>
#include <optional>

namespace quorvane::gpu {

template <typename T>
class OnceCell {
public:
  template <typename Build>
  T get_or_build(Build&& build) {
    std::lock_guard lock(mutex_);
    if (!value_) value_.emplace(build());
    return *value_;
  }

  std::optional<T> peek() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace quorvane::gpu
