/*
 * Lets tests drive shell code without real windows or real waiting. FakeFramework collects what
 * the shell asks for in lists guarded by one mutex, and spawned tasks run on real threads that
 * have to be joined before their results are complete. FakeClock parks its sleepers until
 * advance() moves the time. Call wait_for_sleepers() before advance(), because a sleep that starts
 * later counts from the new time.
 */
#pragma once
// A framework for tests of the exit handshake and the liveness watch: it records exit
// requests, events and reloads, and runs spawned tasks on threads of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_exit.h"

namespace quorvane::shell::testing {

class FakeFramework final : public ShellFramework {
public:
  ~FakeFramework() override {
    // Joins the threads that join_tasks() has not taken; destroying a std::thread that is still
    // joinable would end the process.
    for (auto& t : tasks_) t.join();
  }
  void request_exit(std::int32_t code) override {
    std::lock_guard lock(mutex_);
    exit_requests.push_back(code);
  }
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload,
                                        std::string_view label) override {
    std::lock_guard lock(mutex_);
    // An empty label is written as `*`: event `a` with payload `1` and no label becomes `a 1 ->
    // *`.
    events.push_back(std::string(event) + " " + std::string(payload) + " -> " +
                     (label.empty() ? std::string("*") : std::string(label)));
    return {};
  }
  bool has_webview(std::string_view) override { return has_main; }
  std::expected<void, std::string> reload_webview(std::string_view label) override {
    std::lock_guard lock(mutex_);
    // The attempt is recorded before the error is looked at, so a failed reload shows up in
    // reloaded() too.
    reloads.emplace_back(label);
    if (reload_error) return std::unexpected(*reload_error);
    return {};
  }
  void spawn(std::function<void()> task) override {
    ++spawned;
    std::lock_guard lock(mutex_);
    tasks_.emplace_back(std::move(task));
  }
  // Takes the threads out under the lock but joins them without it, since a running task needs the
  // same mutex to record anything and would otherwise deadlock with the join. Tasks spawned in the
  // meantime land in the emptied list and need another call or the destructor.
  void join_tasks() {
    std::vector<std::thread> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t.join();
  }

  std::vector<std::int32_t> exits() {
    std::lock_guard lock(mutex_);
    return exit_requests;
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return events;
  }
  std::vector<std::string> reloaded() {
    std::lock_guard lock(mutex_);
    return reloads;
  }

  std::atomic<int> spawned{0};
  // Plain fields without a lock of their own: set them before any task that reads them is spawned.
  bool has_main = true;
  std::optional<std::string> reload_error;

private:
  std::mutex mutex_;
  std::vector<std::int32_t> exit_requests;
  std::vector<std::string> events;
  std::vector<std::string> reloads;
  std::vector<std::thread> tasks_;
};

// A monotonic clock that only moves when the test says so; sleepers wait for it.
class FakeClock {
public:
  void sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    // The deadline is fixed on entry: at time 100 a sleep of 50 ends once the clock shows 150, in
    // one step or in several.
    const auto until = now_ + d;
    ++sleepers_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_ >= until; });
    --sleepers_;
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
    cv_.notify_all();
  }
  // Waits until `n` threads sleep on this clock.
  bool wait_for_sleepers(int n) {
    std::unique_lock lock(mutex_);
    // The count must match exactly, so too many sleepers also end in false after five real
    // seconds. A woken sleeper leaves the count only when it gets the lock back, so just after
    // advance() it may still be included.
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return sleepers_ == n; });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::milliseconds now_{0};
  int sleepers_ = 0;
};

}  // namespace quorvane::shell::testing
