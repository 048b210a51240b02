/*
 * Raises a flag under a mutex: the first set wakes every waiter, later ones return false, and a
 * wait after it returns at once.
 */
#include "shell/presentation_latch.h"

namespace quorvane::shell {

bool PresentationLatch::set() {
  {
    std::lock_guard lock(mutex_);
    if (set_) return false;
    set_ = true;
  }
  set_signal_.notify_all();
  return true;
}

bool PresentationLatch::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void PresentationLatch::wait() const {
  std::unique_lock lock(mutex_);
  set_signal_.wait(lock, [this] { return set_; });
}

}  // namespace quorvane::shell
