/*
 * Keeps a short, bounded list of rendered frames until they are promoted, oldest at the front.
 * Staging goes through a token check against the identity, replaces an entry of the same key and
 * then evicts from the front; taking moves an entry out, so a frame can be promoted once. The
 * queue's own mutex guards the entries, while the identity's locks, taken first, keep the token
 * check valid until the frame is appended.
 */
#include "native_present/pending_frames.h"

#include <algorithm>

namespace quorvane::native_present {

std::optional<StagedNativeFrame> PendingNativeFrameQueue::stage(const NativePresentIdentity& identity,
                                                                StagedNativeFrame frame) {
  if (!token_matches(identity, frame.token) || frame.generation == 0) return frame;
  // Declared before the lock guard, so it is destroyed after it and large pixel buffers are not
  // freed under the mutex.
  std::deque<StagedNativeFrame> released;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  // The epoch is not part of the key.
  auto same = std::ranges::find_if(entries_, [&](const StagedNativeFrame& e) {
    return e.lane == frame.lane && e.token.session == frame.token.session &&
           e.token.handoff_nonce == frame.token.handoff_nonce && e.generation == frame.generation;
  });
  if (same != entries_.end()) {
    released.push_back(std::move(*same));
    entries_.erase(same);
  }
  entries_.push_back(std::move(frame));
  // The replaced entry is already gone, so restaging evicts no other frame: from generations 5, 6,
  // 7, staging 6 again gives 5, 7, 6, while staging 8 gives 6, 7, 8.
  while (entries_.size() > kPendingFrameLimit) {
    released.push_back(std::move(entries_.front()));
    entries_.pop_front();
  }
  return std::nullopt;
}

std::optional<StagedNativeFrame> PendingNativeFrameQueue::take(std::uint8_t lane,
                                                               std::uint64_t session,
                                                               std::uint64_t handoff_nonce,
                                                               std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  auto it = std::ranges::find_if(entries_, [&](const StagedNativeFrame& e) {
    return e.lane == lane && e.token.session == session && e.token.handoff_nonce == handoff_nonce &&
           e.generation == generation;
  });
  if (it == entries_.end()) return std::nullopt;
  // Moved out before the erase, which invalidates `it`.
  StagedNativeFrame taken = std::move(*it);
  entries_.erase(it);
  return taken;
}

void PendingNativeFrameQueue::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t PendingNativeFrameQueue::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::vector<std::uint64_t> PendingNativeFrameQueue::generations() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> out;
  for (const auto& e : entries_) out.push_back(e.generation);
  return out;
}

std::optional<StagedNativeFrame> stage_pending_native_frame(NativePresentIdentity& identity,
                                                            PendingNativeFrameQueue& queue,
                                                            StagedNativeFrame frame) {
  // The lifecycle mutex comes before the identity lock, as the mailbox's lock order requires, and
  // both are held until `stage` returns.
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::shared_lock read(identity.lock);
  return queue.stage(identity, std::move(frame));
}

}  // namespace quorvane::native_present
