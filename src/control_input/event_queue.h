#pragma once
// A bounded multi-producer queue whose producers never wait: a push into a full or closed
// queue is refused at once.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvane::control_input {

enum class PushResult : unsigned char { queued, full, closed };

template <class T>
class BoundedQueue {
public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  PushResult try_push(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) return PushResult::closed;
    if (items_.size() >= capacity_) return PushResult::full;
    items_.push_back(std::move(value));
    return PushResult::queued;
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

  std::size_t capacity() const { return capacity_; }

private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace quorvane::control_input
