/*
 * Hands frames and viewports from producers to the presentation worker through two one-entry
 * slots, guarded by one mutex and one condition variable. A post fills a slot, `take` empties both
 * and counts the work in flight, and `finish` lowers those counts, which is what a drain waits
 * for. Each state change a waiter may depend on ends in `wake_locked`, whose counter lets a drain
 * notice wakes without knowing their cause. A byte post may hold the pending frame to reuse its
 * buffer, and `take` and a starting drain wait for that hold. Counters, completions and released
 * frames are handled outside the mutex.
 */
#include "native_present/mailbox.h"

namespace quorvane::native_present {
namespace {

using Clock = std::chrono::steady_clock;

// A count of 2 becomes 1, and a count of 1 erases the entry, because `drained_locked` tests only
// whether the key exists. A missing key is ignored: `close` clears the maps while the worker may
// still have work to finish.
void lower(auto& counts, const auto& key) {
  auto it = counts.find(key);
  if (it == counts.end()) return;
  if (it->second <= 1) {
    counts.erase(it);
  } else {
    --it->second;
  }
}

}  // namespace

std::string drain_error_text(DrainError error) {
  switch (error) {
    case DrainError::session_changed: return "native presenter session changed during drain";
    case DrainError::worker_stopped: return "native presentation worker stopped during drain";
    case DrainError::timed_out: return "native presentation worker did not drain within 5 seconds";
    case DrainError::poisoned: return "native presentation mailbox lock is poisoned";
  }
  return "native presentation mailbox lock is poisoned";
}

// Needs `mutex_` held. The word is only compared for inequality, so its wrapping past the 32-bit
// limit does no harm.
void NativePresentMailbox::wake_locked() {
  ++wake_word_;
  changed_.notify_all();
}

// Only the session of a drain request is compared, so a drain of session 7 at epoch 3 refuses
// frames of session 7 at every epoch.
bool NativePresentMailbox::admits_locked(std::uint64_t session) const {
  // An unbound mailbox (bound session 0) admits nothing, a frame posted for session 0 neither.
  return open_ && session != 0 && bound_session_ == session &&
         !(drain_request_ && drain_request_->first == session);
}

// A frame with a completion is counted only if `mark_displaced` answers true, so a completion that
// refuses the mark adds no displacement. Without a completion the frame's own session and epoch
// are the key.
void NativePresentMailbox::displace(NativePresentFrame& displaced) {
  if (!displaced.completion) {
    if (counter_ != nullptr) counter_->displacement(displaced.session, displaced.epoch);
  } else if (displaced.completion->mark_displaced() && counter_ != nullptr) {
    counter_->displacement(displaced.completion->session(), displaced.completion->epoch());
  }
}

// An empty `BytePost` holds nothing, so the shared path below skips the release of a hold.
std::optional<FrameSource> NativePresentMailbox::enqueue(NativePresentFrame frame) {
  return end_byte_post(BytePost{}, std::move(frame));
}

// Clearing the source's mailbox pointer passes the hold on, so that only one of the two
// destructors can release it.
NativePresentMailbox::BytePost::BytePost(BytePost&& other) noexcept
    : mailbox_(std::exchange(other.mailbox_, nullptr)),
      buffer_(std::move(other.buffer_)),
      displaced_(std::exchange(other.displaced_, std::nullopt)),
      drops_(other.drops_) {}

NativePresentMailbox::BytePost::~BytePost() {
  if (mailbox_ == nullptr) return;
  std::lock_guard lock(mailbox_->mutex_);
  if (mailbox_->release_hold_locked(*this)) mailbox_->wake_locked();
}

// Compares the drop count noted when the hold began with the current one. If a post began at 4 and
// a rebind raised it to 5, `held_frames_` was already reset to 0 and may since count another
// post's hold, so it must not be lowered here. Clearing `mailbox_` first makes a second release,
// such as the one from the destructor after `end_byte_post`, do nothing.
bool NativePresentMailbox::release_hold_locked(BytePost& post) {
  if (post.mailbox_ == nullptr) return false;
  post.mailbox_ = nullptr;
  if (post.drops_ != pending_drops_) {
    post.displaced_.reset();  // dropped as the pending frame by a rebind or a close
    return false;
  }
  --held_frames_;
  return true;
}

NativePresentMailbox::BytePost NativePresentMailbox::begin_byte_post(std::uint64_t session,
                                                                     std::size_t size) {
  BytePost post;
  {
    std::lock_guard lock(mutex_);
    auto* bytes =
        pending_frame_ ? std::get_if<std::vector<std::uint8_t>>(&pending_frame_->source) : nullptr;
    // Not while the worker waits for this frame, nor while another post holds one: the
    // worker waits for one copy at most.
    if (size != 0 && bytes != nullptr && bytes->capacity() >= size && !pending_frame_->attachment &&
        !pending_frame_->completion && pending_frame_->session == session &&
        admits_locked(session) && held_frames_ == 0 && waiting_takers_ == 0) {
      // The buffer must be moved out before the exchange below, since `bytes` points into
      // `pending_frame_`.
      post.buffer_ = std::move(*bytes);
      post.displaced_ = std::exchange(pending_frame_, std::nullopt);
      post.mailbox_ = this;
      post.drops_ = pending_drops_;
      ++held_frames_;
    }
  }
  if (post.mailbox_ == nullptr) {
    post.buffer_ = frame_buffer(size);
  } else {
    // Done outside the lock, as growing the vector writes its new elements. The capacity was
    // checked above, so nothing is reallocated.
    post.buffer_.resize(size);
  }
  return post;
}

std::optional<FrameSource> NativePresentMailbox::end_byte_post(BytePost post,
                                                               NativePresentFrame frame) {
  std::optional<NativePresentFrame> displaced;
  const std::uint64_t session = frame.session;
  const std::optional<std::uint64_t> epoch = frame.epoch;
  // These values are copied now because `frame` is moved into the slot before they are needed for
  // counting.
  const bool counted = !frame.completion;
  {
    std::lock_guard lock(mutex_);
    const bool held = release_hold_locked(post);
    if (!admits_locked(frame.session)) {
      // Releasing the hold can unblock `take` or a starting drain even though the new frame is
      // refused.
      if (held) wake_locked();
      return std::move(frame.source);
    }
    // The slot can be filled again while a post holds the earlier frame, so one post may displace
    // two frames: the held one and this one.
    displaced = std::exchange(pending_frame_, std::move(frame));
  }
  if (counter_ != nullptr && counted) counter_->submission(session, epoch);
  if (post.displaced_) displace(*post.displaced_);
  // Both displacements and the submission are counted before the wake, so a worker woken by it
  // finds them already recorded.
  if (displaced) displace(*displaced);
  {
    std::lock_guard lock(mutex_);
    wake_locked();
  }
  if (displaced) recycle(std::move(displaced->source));
  return std::nullopt;
}

// The pool is refilled only while a session is bound, so a late return after unbinding does not
// keep frame memory alive. A buffer not given back is freed with `source`.
void NativePresentMailbox::recycle(FrameSource source) {
  auto* bytes = std::get_if<std::vector<std::uint8_t>>(&source);
  if (bytes == nullptr) return;
  std::lock_guard lock(mutex_);
  if (open_ && bound_session_ != 0) spare_buffers_->give_back(std::move(*bytes));
}

std::shared_ptr<base::ByteBufferPool> NativePresentMailbox::frame_buffer_pool() const {
  std::lock_guard lock(mutex_);
  if (!open_ || bound_session_ == 0) return nullptr;
  return spare_buffers_;
}

bool NativePresentMailbox::post_viewport(PendingViewport viewport) {
  std::lock_guard lock(mutex_);
  if (!admits_locked(viewport.session)) return false;
  pending_viewport_ = std::move(viewport);
  wake_locked();
  return true;
}

bool NativePresentMailbox::rebind(std::uint64_t session) {
  // Declared outside the locked block so that the dropped frame, with its attachment, is destroyed
  // after the mutex is released.
  std::optional<NativePresentFrame> taken;
  {
    std::lock_guard lock(mutex_);
    if (session != 0 && !open_) return false;
    // The in-flight counts are left alone here, since the worker still has to `finish` what it
    // took. Clearing the drain request makes a running drain answer that the session changed, even
    // when the same session is bound again.
    bound_session_ = session;
    drain_request_.reset();
    pending_viewport_.reset();
    taken = std::exchange(pending_frame_, std::nullopt);
    held_frames_ = 0;
    ++pending_drops_;
    wake_locked();
  }
  if (session == 0) renew_spare_buffers();
  return true;
}

std::optional<MailboxWork> NativePresentMailbox::take() {
  std::unique_lock lock(mutex_);
  // Tells `begin_byte_post` that the worker is idle, so it leaves the pending frame to be taken
  // instead of holding it back during a copy.
  ++waiting_takers_;
  changed_.wait(lock, [this] {
    // A held frame blocks a pending viewport too, so both leave together once the post ends.
    // Closing overrides the hold.
    return !open_ || (held_frames_ == 0 && (pending_frame_ || pending_viewport_));
  });
  --waiting_takers_;
  if (!open_) return std::nullopt;
  MailboxWork work;
  work.frame = std::exchange(pending_frame_, std::nullopt);
  work.viewport = std::exchange(pending_viewport_, std::nullopt);
  // Counted under the same lock that empties the slots, so a drain cannot catch the work between
  // pending and in flight. `finish` rebuilds these keys, so the worker must keep the session and
  // epoch in `work` unchanged.
  if (work.frame) ++frames_in_flight_[FrameKey{work.frame->session, work.frame->epoch}];
  if (work.viewport) ++viewports_in_flight_[work.viewport->session];
  return work;
}

void NativePresentMailbox::finish(const MailboxWork& work) {
  std::lock_guard lock(mutex_);
  if (work.frame) lower(frames_in_flight_, FrameKey{work.frame->session, work.frame->epoch});
  if (work.viewport) lower(viewports_in_flight_, work.viewport->session);
  wake_locked();
}

void NativePresentMailbox::close() {
  std::optional<NativePresentFrame> taken;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    bound_session_ = 0;
    drain_request_.reset();
    pending_viewport_.reset();
    frames_in_flight_.clear();
    viewports_in_flight_.clear();
    taken = std::exchange(pending_frame_, std::nullopt);
    held_frames_ = 0;
    ++pending_drops_;
    wake_locked();
  }
  renew_spare_buffers();
}

// Swaps the pools under the lock but frees the old buffers after it, so producers do not wait for
// the deallocation.
void NativePresentMailbox::renew_spare_buffers() {
  auto old = std::make_shared<base::ByteBufferPool>(kSpareFrameBuffers);
  {
    std::lock_guard lock(mutex_);
    old.swap(spare_buffers_);
  }
  // A job that still holds the old pool may give a buffer back to it; that one is freed with
  // the pool when the job ends.
  old->clear();
}

// Pending work counts at any epoch, but a frame in flight only under the exact key: for session 7
// at epoch 3, one taken as (7, 2) or (7, none) does not delay the drain.
bool NativePresentMailbox::drained_locked(std::uint64_t session, std::uint64_t epoch) const {
  if (pending_frame_ && pending_frame_->session == session) return false;
  if (pending_viewport_ && pending_viewport_->session == session) return false;
  if (viewports_in_flight_.contains(session)) return false;
  return !frames_in_flight_.contains(FrameKey{session, epoch});
}

// Answers none on success, otherwise an error text or whatever `then` returned. Only one drain can
// stand at a time; a second one fails at once as a changed session.
std::optional<std::string> NativePresentMailbox::drain(
    std::uint64_t session, std::uint64_t epoch, Clock::time_point deadline,
    const std::function<std::optional<std::string>(Clock::time_point)>& then) {
  const std::pair<std::uint64_t, std::uint64_t> request{session, epoch};
  std::unique_lock lock(mutex_);
  if (!open_) return drain_error_text(DrainError::worker_stopped);
  if (bound_session_ != session || drain_request_) {
    return drain_error_text(DrainError::session_changed);
  }
  // A byte post holding the frame it displaces was admitted before this drain: it ends first.
  while (held_frames_ != 0) {
    // The wait releases the lock, so the mailbox may be closed, rebound or claimed by another
    // drain meanwhile; hence the checks are repeated after each wake.
    const std::uint32_t seen = wake_word_;
    if (!changed_.wait_until(lock, deadline, [&] { return wake_word_ != seen; })) {
      return drain_error_text(DrainError::timed_out);
    }
    if (!open_) return drain_error_text(DrainError::worker_stopped);
    if (bound_session_ != session || drain_request_) {
      return drain_error_text(DrainError::session_changed);
    }
  }
  drain_request_ = request;
  wake_locked();
  // Reached with the lock held or not. It clears the request only if it is still this drain's, as
  // a rebind may have let another drain install its own.
  auto end = [&](std::optional<std::string> result) {
    if (!lock.owns_lock()) lock.lock();
    if (drain_request_ == request) drain_request_.reset();
    wake_locked();
    return result;
  };
  for (;;) {
    if (!open_) return end(drain_error_text(DrainError::worker_stopped));
    if (bound_session_ != session || drain_request_ != request) {
      return end(drain_error_text(DrainError::session_changed));
    }
    if (drained_locked(session, epoch)) break;
    const std::uint32_t seen = wake_word_;
    if (!changed_.wait_until(lock, deadline, [&] { return wake_word_ != seen; })) {
      return end(drain_error_text(DrainError::timed_out));
    }
  }
  lock.unlock();
  lock.lock();
  // The lock was free for a moment, so a rebind or a close may have removed the request; the state
  // has to be proved again before `then` runs.
  if (drain_request_ != request || !drained_locked(session, epoch)) {
    return end(std::string(kDrainQueuedWork));
  }
  // `then` runs without the mutex, so it may take its time or call the mailbox, while the standing
  // request keeps refusing the session's posts.
  lock.unlock();
  std::optional<std::string> quiesced;
  try {
    if (then) quiesced = then(deadline);
  } catch (...) {
    // The request must not outlive a `then` that throws: it would refuse the session's frames
    // and viewports for good and fail every later drain.
    (void)end(std::nullopt);
    throw;
  }
  return end(std::move(quiesced));
}

std::vector<std::uint8_t> NativePresentMailbox::frame_buffer(std::size_t size) {
  std::shared_ptr<base::ByteBufferPool> pool;
  {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps the pool alive if it is replaced before `take` runs on it.
    pool = spare_buffers_;
  }
  return pool->take(size);
}

MailboxSummary NativePresentMailbox::summary() const {
  std::lock_guard lock(mutex_);
  return summary_locked();
}

std::optional<MailboxSummary> NativePresentMailbox::try_summary() const {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return summary_locked();
}

MailboxSummary NativePresentMailbox::summary_locked() const {
  MailboxSummary s;
  s.open = open_;
  s.bound_session = bound_session_;
  s.drain_request = drain_request_;
  // A held frame has left the slot but still counts as pending.
  s.frame_pending = pending_frame_.has_value() || held_frames_ != 0;
  s.viewport_pending = pending_viewport_.has_value();
  for (const auto& [key, count] : frames_in_flight_) s.frames_in_flight += count;
  for (const auto& [key, count] : viewports_in_flight_) s.viewports_in_flight += count;
  return s;
}

std::uint32_t NativePresentMailbox::wake_word() const {
  std::lock_guard lock(mutex_);
  return wake_word_;
}

// Read `wake_word` before checking a condition and pass it here: a change made in between returns
// at once instead of being missed.
bool NativePresentMailbox::wait_wake(std::uint32_t seen, Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return wake_word_ != seen; });
}

}  // namespace quorvane::native_present
