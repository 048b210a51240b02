/*
 * Tracks one completion until it is released or abandoned, with its state under one mutex and
 * waiting threads woken at each change. A displacement may come before or after the release;
 * mark_displaced and release_for_presentation share two flags so that just one of them returns
 * true for it, once.
 */
#include "native_present/completion.h"

namespace quorvane::native_present {

NativePresentCompletion::State NativePresentCompletion::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool NativePresentCompletion::displaced() const {
  std::lock_guard lock(mutex_);
  return displaced_;
}

void NativePresentCompletion::set_state(State state) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
    ++wake_word_;
  }
  changed_.notify_all();
}

// Blocks through pending and settling alike, so another thread must release or abandon the
// completion.
NativePresentCompletion::State NativePresentCompletion::wait_settled() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return state_ == State::released || state_ == State::abandoned; });
  return state_;
}

bool NativePresentCompletion::mark_displaced() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return state_ != State::settling; });
  if (state_ == State::pending) {
    // Left for release_for_presentation to report; returning true here as well would report it
    // twice.
    displaced_ = true;
    return false;
  }
  if (state_ == State::released && !displacement_recorded_) {
    displaced_ = true;
    displacement_recorded_ = true;
    return true;
  }
  return false;
}

void NativePresentCompletion::abandon_if_pending() {
  {
    std::lock_guard lock(mutex_);
    // A completion already settling is left to whoever is settling it.
    if (state_ != State::pending) return;
    state_ = State::abandoned;
    ++wake_word_;
  }
  changed_.notify_all();
}

bool NativePresentCompletion::release_for_presentation() {
  bool displaced_while_pending = false;
  {
    std::lock_guard lock(mutex_);
    state_ = State::released;
    ++wake_word_;
    if (displaced_ && !displacement_recorded_) {
      displacement_recorded_ = true;
      displaced_while_pending = true;
    }
  }
  changed_.notify_all();
  return displaced_while_pending;
}

void release_present_completion(std::shared_ptr<NativePresentCompletion>& completion,
                                bool released) {
  if (!completion) return;
  // Abandoning before the reference is dropped wakes threads still waiting through other
  // references.
  if (!released) completion->abandon_if_pending();
  completion.reset();
}

}  // namespace quorvane::native_present
