// A user-interface thread for the window commands' tests: posted closures run in order on a
// thread of its own, which a latch can hold; and a monotonic clock that only moves when told
// (a sleep moves it to its end at once).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "commands/automation_window/ui_task.h"

namespace quorvane::commands::automation_window::testing {

class FakeUiThread {
public:
  // The thread starts here and uses the other members at once, which is why `thread_` is declared
  // last.
  FakeUiThread() : thread_([this] { run(); }) {}
  ~FakeUiThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      // Ends a hold so that run() can work off what is still queued; it returns only once the
      // queue is empty.
      held_ = false;
    }
    wake_.notify_all();
    thread_.join();
  }

  UiPost post() {
    // Captures `this`, so the returned function must not be called after this object is gone.
    return [this](std::function<void()> task) -> std::expected<void, std::string> {
      {
        std::lock_guard lock(mutex_);
        // A refused task is neither queued nor counted in posted_.
        if (refuse_) return std::unexpected(std::string("the main loop is gone"));
        queue_.push_back(std::move(task));
        ++posted_;
      }
      wake_.notify_all();
      posted_cv_.notify_all();
      return {};
    };
  }

  // Stops the next task from being taken; one already running goes on to its end.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    wake_.notify_all();
  }
  void refuse() {
    std::lock_guard lock(mutex_);
    refuse_ = true;
  }
  int posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  // Waits until every closure posted so far has run.
  void drain() {
    std::unique_lock lock(mutex_);
    // A running task has already left the queue, so the empty queue alone would report idle too
    // early. While held with tasks queued, this blocks until release().
    idle_.wait(lock, [this] { return queue_.empty() && !running_; });
  }
  // Waits until `n` closures were posted.
  void await_posted(int n) {
    std::unique_lock lock(mutex_);
    posted_cv_.wait(lock, [&] { return posted_ >= n; });
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || (!held_ && !queue_.empty()); });
      if (stop_ && queue_.empty()) return;
      if (held_ && !stop_) continue;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      running_ = true;
      // Tasks run without the lock, so they and other threads can post meanwhile.
      lock.unlock();
      task();
      // Destroys the closure before idle is reported, so whatever it captured is released when
      // drain() returns.
      task = nullptr;
      lock.lock();
      running_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, idle_, posted_cv_;
  std::deque<std::function<void()>> queue_;
  bool held_ = false, stop_ = false, refuse_ = false, running_ = false;
  int posted_ = 0;
  std::thread thread_;
};

class FakeClock {
public:
  // Wall time is the given start plus the fake time elapsed: after advance(3s) from a new clock,
  // unix_ms gives 1'700'000'003'000.
  WindowClocks clocks(std::uint64_t unix_start_ms = 1'700'000'000'000) {
    unix_start_ = unix_start_ms;
    WindowClocks c;
    c.now = [this] { return now(); };
    c.sleep_until = [this](SteadyClock::time_point t) {
      std::lock_guard lock(mutex_);
      // A target already past leaves the clock alone, so it never runs backwards.
      if (t > now_) now_ = t;
    };
    c.unix_ms = [this]() -> std::expected<std::uint64_t, std::string> {
      std::lock_guard lock(mutex_);
      return unix_start_ + static_cast<std::uint64_t>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_)
                                   .count());
    };
    return c;
  }
  SteadyClock::time_point now() {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(SteadyClock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  std::uint64_t unix_start() const { return unix_start_; }

private:
  std::mutex mutex_;
  SteadyClock::time_point start_ = SteadyClock::time_point() + std::chrono::hours(1);
  // Initialised from start_, which has to be declared first.
  SteadyClock::time_point now_ = start_;
  std::uint64_t unix_start_ = 0;
};

}  // namespace quorvane::commands::automation_window::testing
