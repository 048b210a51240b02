/*
 * Admits callers through one queue: acquire joins at the back and sleeps until admit_locked, run
 * on each arrival and each release, marks its entry admitted.
 */
#include "commands/auth/credential_gate.h"

namespace quorvane::commands::auth {

AuthCredentialGate::Guard AuthCredentialGate::lock_exclusive() { return acquire(true); }
AuthCredentialGate::Guard AuthCredentialGate::lock_shared() { return acquire(false); }

std::size_t AuthCredentialGate::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

AuthCredentialGate::Guard AuthCredentialGate::acquire(bool exclusive) {
  Waiter self{.exclusive = exclusive};
  std::unique_lock lock(mutex_);
  // The queue points into this stack frame; admit_locked pops the entry as it admits it, under the
  // mutex, so no pointer outlives the frame.
  queue_.push_back(&self);
  admit_locked();
  admitted_.wait(lock, [&] { return self.admitted; });
  return Guard(this, exclusive);
}

void AuthCredentialGate::release(bool exclusive) {
  {
    std::lock_guard lock(mutex_);
    if (exclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    admit_locked();
  }
  admitted_.notify_all();
}

void AuthCredentialGate::admit_locked() {
  while (!queue_.empty() && !writer_) {
    Waiter* front = queue_.front();
    if (front->exclusive) {
      // With R, R, W, R queued on a free gate, two readers enter and the writer ends the loop,
      // holding back the last R.
      if (readers_ > 0) return;
      writer_ = true;
    } else {
      ++readers_;
    }
    front->admitted = true;
    queue_.pop_front();
    if (front->exclusive) return;
  }
}

AuthCredentialGate& managed_auth_credential_gate() {
  static AuthCredentialGate gate;
  return gate;
}

}  // namespace quorvane::commands::auth
