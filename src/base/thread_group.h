#pragma once
// Threads that must have ended before the process does: each is started through the group,
// which keeps it joinable, and `join_all` waits for every one (the owner first tells them to
// stop). Threads that have already ended are joined and dropped at each start, so a
// long-running group holds only live threads.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::base {

class ThreadGroup {
public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join_all(); }

  // Starts `body` on a thread of the group; throws std::system_error as std::thread does.
  void spawn(std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    reap_locked();
    threads_.push_back(Entry{std::thread([body = std::move(body), done] {
                               body();
                               done->store(true);
                             }),
                             done});
  }

  // Waits for every thread of the group, including threads started while it waits.
  void join_all() {
    for (;;) {
      std::vector<Entry> taken;
      {
        std::lock_guard lock(mutex_);
        taken.swap(threads_);
      }
      if (taken.empty()) return;
      for (auto& e : taken) {
        if (e.thread.joinable() && e.thread.get_id() != std::this_thread::get_id()) {
          e.thread.join();
        } else if (e.thread.joinable()) {
          e.thread.detach();  // a thread of the group ending the group itself
        }
      }
    }
  }

  // Threads started and not yet joined.
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_locked() {
    std::erase_if(threads_, [](Entry& e) {
      if (!e.done->load()) return false;
      e.thread.join();
      return true;
    });
  }

  std::mutex mutex_;
  std::vector<Entry> threads_;
};

}  // namespace quorvane::base
