/*
 * Carries frames from producers to a presentation worker and invalidates them when a clear request
 * matches the current identity. A frame moves from the slot into a count per session and epoch
 * when taken, and leaves that count when finished; drain waits on both. Changes to slot, counts or
 * open flag happen under the mailbox mutex and are followed by a notify, which is what wakes take
 * and drain. clear_native_frame joins the two sides: it compares the identity, empties the slot,
 * optionally drains, and advances the epoch last.
 */
#include "live/native_present.h"

#include "logging/perf.h"

namespace quorvane::live {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = NativeFrameClear::Outcome;

// The expected identity against the current one (read under the identity lock).
std::optional<NativeFrameClear> mismatch(const NativePresentIdentity& identity,
                                         const NativeFrameClearRequest& request) {
  // Session and nonce are compared before the epoch, since an epoch number only means something
  // within its own session. The answer then echoes the caller's epoch.
  if (request.expected_session != identity.session ||
      request.expected_handoff_nonce != identity.admitted_handoff_nonce) {
    return NativeFrameClear{Outcome::not_current, request.expected_epoch};
  }
  // Here the caller learns the current epoch: expecting 7 while the identity is at 8 gives
  // stale_epoch with 8.
  if (request.expected_epoch != identity.epoch) {
    return NativeFrameClear{Outcome::stale_epoch, identity.epoch};
  }
  return std::nullopt;
}

// Does nothing when no mailbox is set. The shared_ptr copy keeps the mailbox alive during the call
// even if set_mailbox replaces it meanwhile.
void clear_mailbox_slot(const NativePresentation& presentation) {
  if (auto mailbox = presentation.mailbox()) mailbox->clear_pending();
}

}  // namespace

void PendingFrameMailbox::post(PendingNativeFrame frame) {
  // Declared outside the locked scope so that the replaced frame's pixel buffer is freed after the
  // mutex is released.
  std::optional<PendingNativeFrame> displaced;
  {
    std::lock_guard lock(mutex_);
    displaced = std::exchange(pending_, std::move(frame));
  }
  changed_.notify_all();
}

std::uint64_t PendingFrameMailbox::clear_pending() {
  std::optional<PendingNativeFrame> dropped;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // Raised even when the slot was already empty; post, take and close leave it alone.
    generation = ++generation_;
    dropped = std::exchange(pending_, std::nullopt);
  }
  changed_.notify_all();
  return generation;
}

std::uint64_t PendingFrameMailbox::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool PendingFrameMailbox::has_pending_frame() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value();
}

std::optional<PendingNativeFrame> PendingFrameMailbox::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !open_ || pending_; });
  // Closing wins over a pending frame, so the worker gets nothing more once the mailbox is closed.
  if (!open_) return std::nullopt;
  PendingNativeFrame frame = std::move(*pending_);
  pending_.reset();
  // Counted under the same lock that empties the slot; otherwise a drain could run in between and
  // see the frame neither pending nor in flight.
  ++in_flight_[{frame.token.session, frame.token.epoch}];
  return frame;
}

void PendingFrameMailbox::finish(const NativePresentAdmissionToken& token) {
  {
    std::lock_guard lock(mutex_);
    auto it = in_flight_.find({token.session, token.epoch});
    // The entry is erased at zero because drained_locked takes a key's mere presence as unfinished
    // work. An unknown token is ignored, as happens when a frame is finished after close has
    // cleared the counts.
    if (it != in_flight_.end() && --it->second == 0) in_flight_.erase(it);
  }
  changed_.notify_all();
}

void PendingFrameMailbox::close() {
  std::optional<PendingNativeFrame> dropped;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    dropped = std::exchange(pending_, std::nullopt);
    in_flight_.clear();
  }
  changed_.notify_all();
}

bool PendingFrameMailbox::drained_locked(std::uint64_t session, std::uint64_t epoch) const {
  // A pending frame blocks by session alone, whatever its epoch, while frames in flight must match
  // the epoch too.
  if (pending_ && pending_->token.session == session) return false;
  return !in_flight_.contains({session, epoch});
}

std::expected<void, std::string> PendingFrameMailbox::drain(std::uint64_t session,
                                                            std::uint64_t epoch,
                                                            Clock::time_point deadline,
                                                            NativeDrainDiagnostics* diagnostics) {
  const auto started = Clock::now();
  std::unique_lock lock(mutex_);
  NativeDrainDiagnostics seen;
  seen.session = session;
  seen.epoch = epoch;
  seen.frame_pending_at_start = pending_ && pending_->token.session == session;
  if (auto it = in_flight_.find({session, epoch}); it != in_flight_.end()) {
    seen.frames_in_flight_at_start = it->second;
  }
  std::expected<void, std::string> result;
  for (;;) {
    // Tested before the drained state, because close also clears the counts and would otherwise
    // look like a successful drain.
    if (!open_) {
      result = std::unexpected(std::string(kNativeWorkerStoppedDuringDrain));
      break;
    }
    if (drained_locked(session, epoch)) {
      seen.drained = true;
      break;
    }
    // The state is tested again after a timeout: if the last frame finished right at the deadline,
    // the loop goes round once more and reports success. A deadline already past still succeeds
    // when nothing is outstanding.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && open_ &&
        !drained_locked(session, epoch)) {
      result = std::unexpected(std::string(kNativeWorkerDidNotDrain));
      break;
    }
    ++seen.wake_ups;
  }
  if (diagnostics != nullptr) {
    seen.waited = Clock::now() - started;
    *diagnostics = seen;
    last_drain_ = seen;
  }
  return result;
}

std::optional<NativeDrainDiagnostics> PendingFrameMailbox::last_drain_diagnostics() const {
  std::lock_guard lock(mutex_);
  return last_drain_;
}

std::shared_ptr<PendingFrameMailbox> NativePresentation::mailbox() const {
  std::lock_guard lock(mailbox_mutex_);
  return mailbox_;
}

void NativePresentation::set_mailbox(std::shared_ptr<PendingFrameMailbox> mailbox) {
  std::lock_guard lock(mailbox_mutex_);
  mailbox_ = std::move(mailbox);
}

NativePresentation& native_presentation() {
  // Allocated once and never deleted, so threads still running at process exit can keep using it.
  static auto* presentation = new NativePresentation();
  return *presentation;
}

bool native_drain_diagnostics_enabled() {
  return logging::perf_tracing_enabled() || logging::native_present_diagnostics();
}

std::expected<NativeFrameClear, std::string> clear_native_frame(
    NativePresentation& presentation, const NativeFrameClearRequest& request,
    Clock::duration drain_timeout) {
  // Zero means none, so without this check a request of zeros could match an identity with nothing
  // installed.
  if (request.expected_session == 0 || request.expected_handoff_nonce == 0) {
    return NativeFrameClear{Outcome::not_current, request.expected_epoch};
  }
  NativePresentIdentity& identity = presentation.identity;
  if (!request.drain_before_clear) {
    // The exclusive lock spans comparison, clearing and advance, so no other holder of the
    // identity lock sees the slot emptied under the old epoch.
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    std::unique_lock write(identity.lock);
    if (auto other = mismatch(identity, request)) return *other;
    clear_mailbox_slot(presentation);
    return NativeFrameClear{Outcome::cleared, advance_native_present_epoch(identity)};
  }

  const bool keep_diagnostics = native_drain_diagnostics_enabled();
  const auto now = Clock::now();
  // Compared by subtraction, as adding first could overflow the time point.
  if (drain_timeout > Clock::time_point::max() - now) {
    return std::unexpected(std::string(kNativeDrainDeadlineOverflowed));
  }
  const auto deadline = now + drain_timeout;
  std::shared_ptr<PendingFrameMailbox> mailbox;
  {
    // This scope ends before the drain, which can last until the deadline; the local shared_ptr
    // keeps the mailbox usable after the locks are gone.
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    std::shared_lock read(identity.lock);
    if (auto other = mismatch(identity, request)) return *other;
    mailbox = presentation.mailbox();
    if (mailbox) mailbox->clear_pending();
  }
  if (!mailbox) return std::unexpected(std::string(kNativeMailboxUnavailable));
  NativeDrainDiagnostics diagnostics;
  auto drained = mailbox->drain(request.expected_session, request.expected_epoch, deadline,
                                keep_diagnostics ? &diagnostics : nullptr);
  if (!drained) return std::unexpected(std::move(drained.error()));

  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::unique_lock write(identity.lock);
  // The identity was unlocked during the wait and may have moved on. If another clear advanced it
  // from 7 to 8, this one answers stale_epoch with 8 and does not advance it again.
  if (auto other = mismatch(identity, request)) return *other;
  return NativeFrameClear{Outcome::cleared, advance_native_present_epoch(identity)};
}

}  // namespace quorvane::live
