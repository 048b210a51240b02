#pragma once
// The completion latch of a live pump run: a flag that is set once, when the run's worker
// has left and its presentation is done, and wakes every waiter. Waits have no time limit.

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quorvane::shell {

class PresentationLatch {
public:
  // Sets the latch and wakes every waiter; answers false when it was already set.
  bool set();
  bool is_set() const;
  // Blocks until the latch is set. No lock is held while blocked.
  void wait() const;

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable set_signal_;
  bool set_ = false;
};

using PresentationLatchHandle = std::shared_ptr<PresentationLatch>;

}  // namespace quorvane::shell
