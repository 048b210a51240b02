#include "shell/blocking_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvane::shell {

namespace {

// How long a thread without work waits for the next task before it ends.
constexpr auto kIdleThreadLifetime = std::chrono::seconds(10);

thread_local bool t_pool_thread = false;

class GrowingPool {
public:
  void post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // Every waiting thread already counts for one queued task.
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
      return;
    }
    if (threads_ >= kMaxBlockingThreads) return;  // queued until a thread is free
    ++threads_;
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      --threads_;
      // With no thread at all the task would never run: dropping it answers its caller as
      // a cancelled task.
      if (threads_ == 0) {
        auto dropped = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
      }
    }
  }

  std::size_t threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

private:
  void work() {
    t_pool_thread = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        const bool woken =
            wake_.wait_for(lock, kIdleThreadLifetime, [this] { return !queue_.empty(); });
        --idle_;
        if (!woken) break;
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task's failure is its own business; the thread serves the next one.
      }
      task = nullptr;  // what the task holds goes before the next one starts
      lock.lock();
    }
    --threads_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

GrowingPool& blocking_pool() {
  // Never destroyed: a task still reading a slow disk at exit must not hold the exit up.
  static auto* pool = new GrowingPool();
  return *pool;
}

}  // namespace

void post_blocking(std::function<void()> task) { blocking_pool().post(std::move(task)); }

std::size_t blocking_pool_threads() { return blocking_pool().threads(); }

bool on_blocking_pool() {
  return t_pool_thread;
}

}  // namespace quorvane::shell
