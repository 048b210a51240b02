/*
 * Sets a presentation's latch when its setter goes away, and passes a worker's first start-up
 * report to waiting threads.
 */
#include "live/presentation_latch.h"

#include "logging/log.h"

namespace quorvane::live {

PresentationLatchSetter::PresentationLatchSetter()
    : latch_(std::make_shared<PresentationLatch>()) {}

PresentationLatchSetter& PresentationLatchSetter::operator=(
    PresentationLatchSetter&& other) noexcept {
  // Setting the old latch first frees its waiters; on self-assignment that would set the latch
  // still held.
  if (this != &other) {
    release_unset();
    latch_ = std::move(other.latch_);
  }
  return *this;
}

PresentationLatchSetter::~PresentationLatchSetter() {
  release_unset();
}

void PresentationLatchSetter::release_unset() {
  // A moved-from setter holds null, so its destructor neither sets nor logs anything.
  if (!latch_ || !latch_->set()) return;
  QV_WARN(kLiveRenderPumpLogTarget,
          "Live presentation ended without completing; its waiters are released");
}

bool LivePumpStartupSignal::signal(LivePumpStartupOutcome outcome) {
  if (outcome.kind == LivePumpStartupOutcome::Kind::pending) return false;
  {
    std::lock_guard lock(mutex_);
    if (outcome_.kind != LivePumpStartupOutcome::Kind::pending) return false;
    outcome_ = std::move(outcome);
  }
  reported_.notify_all();
  return true;
}

LivePumpStartupOutcome LivePumpStartupSignal::wait() const {
  std::unique_lock lock(mutex_);
  // The predicate covers a report made before the wait began, and spurious wake-ups.
  reported_.wait(lock, [this] { return outcome_.kind != LivePumpStartupOutcome::Kind::pending; });
  return outcome_;
}

}  // namespace quorvane::live
