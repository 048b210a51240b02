/*
 * Runs the thread that empties the mailbox and turns each frame into a present job whose result it
 * waits for. A frame passes from the run loop through the identity checks to the presenter, and
 * its result comes back through the waiter table, which another thread fills. The identity can
 * change at any moment, so it is read again after steps that may take time. Exceptions raised
 * while handling work are caught and logged so that the thread goes on to the next item. Stopping
 * closes the mailbox first, which is what lets the loop end and the join return.
 */
#include "native_present/worker.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "logging/log.h"

namespace quorvane::native_present {
namespace {

constexpr std::string_view kTarget = "quorvane::native_present";
// Exactly 15 characters: pthread_setname_np refuses a longer name instead of cutting it, and the
// thread would then keep its inherited name.
constexpr char kShortThreadName[] = "quorvane-native";

using Clock = WorkerClock;

// Whole milliseconds, rounded up, as the system's timed waits take them.
Clock::time_point round_up_deadline(Clock::time_point now, Clock::time_point deadline) {
  // Rounding up means a wait never ends before its limit: 1.2 ms left becomes 2 ms, while 1 s
  // stays 1000 ms.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return now + left;
}

FrameOutcome outcome_of(const PresentJobResult& result) {
  switch (result.kind) {
    case PresentJobResult::Kind::presented:
      // A presented result without a time counts as failed, so every presented outcome made here
      // carries one.
      if (result.presented_at) {
        return {FrameOutcome::Kind::presented, result.presented_at, result.timings};
      }
      return {FrameOutcome::Kind::failed, std::nullopt};
    case PresentJobResult::Kind::occluded:
      return {FrameOutcome::Kind::occluded, std::nullopt, std::nullopt};
    case PresentJobResult::Kind::other: break;
  }
  return {FrameOutcome::Kind::failed, std::nullopt, std::nullopt};
}

// Rejected means the frame was refused before presenting was tried; failed means the attempt began
// and did not end on screen.
const FrameOutcome kRejected{FrameOutcome::Kind::rejected, std::nullopt, std::nullopt};
const FrameOutcome kFailed{FrameOutcome::Kind::failed, std::nullopt, std::nullopt};

// Presenting one frame whose identity snapshot `snapshot` was taken by the loop.
FrameOutcome present_checked_frame(NativePresentIdentity& identity,
                                   const NativePresentWorkerHooks& hooks, NativePresentFrame& frame,
                                   const IdentitySnapshot& snapshot,
                                   std::shared_ptr<base::ByteBufferPool> bytes_pool) {
  // Read afresh because the authorization call between the caller's snapshot and this point may
  // have taken a while. The epoch is compared further down, once the presenter is held.
  IdentitySnapshot now = snapshot_identity(identity);
  if (now.session == 0 || now.session != frame.session ||
      now.admitted_handoff_nonce != frame.handoff_nonce) {
    return kFailed;
  }
  std::shared_ptr<NativePresentTarget> presenter =
      hooks.active_presenter ? hooks.active_presenter(frame.session) : nullptr;
  if (!presenter) return kFailed;
  // The presenter lookup leaves another gap in which the session may end or the epoch advance.
  // With a snapshot at epoch 7 and a clear that has since moved it to 8, the frame fails here
  // instead of showing stale content.
  now = snapshot_identity(identity);
  if (now.session == 0 || now.lifecycle_owner_session != now.session ||
      presenter->session() != now.session || now.epoch != snapshot.epoch ||
      now.admitted_handoff_nonce != frame.handoff_nonce) {
    return kFailed;
  }
  std::optional<std::uint64_t> sequence = presenter->next_frame_sequence();
  if (!sequence) {
    QV_ERROR(kTarget, "native presenter frame sequence exhausted", {"session", frame.session});
    return kFailed;
  }
  NativePresentWaiters& waiters = presenter->waiters();
  // The slot must exist before the job is enqueued: the completion may arrive on another thread
  // before the enqueue returns, and a result without a slot is dropped.
  if (!waiters.register_waiter(*sequence)) return kFailed;
  PresentJobRequest request{frame.session, snapshot.epoch, frame.handoff_nonce, *sequence,
                            frame.width,   frame.height,   frame.color_space};
  std::expected<void, std::string> enqueued;
  try {
    // From here on a resident-free frame's bytes may have moved into the job, so nothing below may
    // read the frame's pixels; its session and numbers stay usable.
    enqueued = presenter->enqueue_present_job(request, frame, std::move(bytes_pool));
  } catch (...) {
    // No wait follows a failed enqueue, so the slot has to be removed here or it would stay in the
    // table until the table closes.
    waiters.cancel(*sequence);
    QV_ERROR(kTarget, "native frame present panicked; frame rejected", {"session", frame.session});
    return kFailed;
  }
  if (!enqueued) {
    waiters.cancel(*sequence);
    QV_WARN(kTarget, "native editor frame enqueue failed", {"session", frame.session},
            {"sequence", *sequence}, {"error", enqueued.error()});
    return kFailed;
  }
  auto result = waiters.wait(*sequence);
  if (!result) {
    std::string_view error =
        result.error() == NativePresentWaiters::WaitFailure::closed ? "closed" : "timed out";
    QV_WARN(kTarget, "native editor frame completion wait failed", {"session", frame.session},
            {"sequence", *sequence}, {"error", error});
    return kFailed;
  }
  return outcome_of(*result);
}

}  // namespace

bool NativePresentWaiters::register_waiter(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // An empty optional marks a job still under way. A duplicate sequence leaves the existing slot
  // untouched and answers false.
  return entries_.try_emplace(sequence).second;
}

void NativePresentWaiters::complete(std::uint64_t sequence, PresentJobResult result) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(sequence);
  // The usual reason for a missing slot is a job that finished after its wait timed out or after
  // the table closed.
  if (it == entries_.end()) return;
  it->second = std::move(result);
  // The counter is shared by all sequences. A waiter for 4 woken by the result of 5 sees the word
  // change, finds its own slot still empty and sleeps again.
  ++wake_word_;
  changed_.notify_all();
}

void NativePresentWaiters::cancel(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  entries_.erase(sequence);
}

std::expected<PresentJobResult, NativePresentWaiters::WaitFailure> NativePresentWaiters::wait(
    std::uint64_t sequence) {
  const Clock::time_point start = Clock::now();
  // Fixed once, before the loop, so wake-ups meant for other sequences do not extend the limit.
  const Clock::time_point deadline = round_up_deadline(start, start + wait_limit_);
  std::unique_lock lock(mutex_);
  auto take = [&]() -> std::optional<PresentJobResult> {
    auto it = entries_.find(sequence);
    // Both a missing slot and an unfilled one read as no result yet; the caller tells a closed
    // table apart by its flag.
    if (it == entries_.end() || !it->second) return std::nullopt;
    PresentJobResult result = std::move(*it->second);
    entries_.erase(it);
    return result;
  };
  for (;;) {
    if (auto result = take()) return std::move(*result);
    if (closed_) return std::unexpected(WaitFailure::closed);
    // Read under the same lock as the slot check, so a completion cannot slip in unnoticed between
    // the check and the sleep.
    const std::uint32_t seen = wake_word_;
    if (!changed_.wait_until(lock, deadline, [&] { return wake_word_ != seen; })) {
      if (auto result = take()) return std::move(*result);
      // A result that arrives later finds no slot and is dropped.
      entries_.erase(sequence);
      return std::unexpected(WaitFailure::timed_out);
    }
  }
}

void NativePresentWaiters::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Results not yet collected go too: a waiter whose job completed just before the close is
  // answered closed.
  entries_.clear();
  ++wake_word_;
  changed_.notify_all();
}

std::size_t NativePresentWaiters::slots() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<FrameOutcome> present_native_frame(
    NativePresentIdentity& identity, const NativePresentWorkerHooks& hooks,
    NativePresentFrame& frame, std::shared_ptr<base::ByteBufferPool> bytes_pool) {
  // Blocks until the producer has released or abandoned the frame. It comes before the identity
  // snapshot so that the snapshot is not already old when the wait ends. An abandoned frame is
  // never recorded.
  if (frame.completion &&
      frame.completion->wait_settled() == NativePresentCompletion::State::abandoned) {
    frame.completion.reset();
    return std::nullopt;
  }
  const IdentitySnapshot snapshot = snapshot_identity(identity);
  FrameOutcome outcome = kRejected;
  // Zero session or nonce is refused outright, since two zeros would otherwise compare equal when
  // nothing is installed. A frame without an epoch fits any epoch of its session.
  bool current = frame.session != 0 && frame.handoff_nonce != 0 &&
                 frame.session == snapshot.session &&
                 frame.handoff_nonce == snapshot.admitted_handoff_nonce &&
                 (!frame.epoch || *frame.epoch == snapshot.epoch);
  // The attachment is asked only for frames that are still current, and an exception from it
  // counts as a refusal.
  if (current && frame.attachment) {
    try {
      current = frame.attachment->may_show();
    } catch (...) {
      QV_ERROR(kTarget, "native present authorization panicked; frame rejected",
               {"session", frame.session});
      current = false;
    }
  }
  if (current) {
    try {
      outcome = present_checked_frame(identity, hooks, frame, snapshot, std::move(bytes_pool));
    } catch (...) {
      QV_ERROR(kTarget, "native present panicked; frame rejected", {"session", frame.session});
      outcome = kFailed;
    }
  }
  // Reached by rejected and failed frames as well as presented ones. The completion handle is
  // released only afterwards, so the recorder still sees the frame whole.
  if (hooks.record_frame) hooks.record_frame(frame, outcome);
  frame.completion.reset();
  return outcome;
}

NativePresentWorker::NativePresentWorker(std::shared_ptr<NativePresentMailbox> mailbox,
                                         NativePresentIdentity& identity,
                                         NativePresentWorkerHooks hooks)
    : mailbox_(std::move(mailbox)), identity_(identity), hooks_(std::move(hooks)) {}

std::expected<std::unique_ptr<NativePresentWorker>, std::string> NativePresentWorker::start(
    std::shared_ptr<NativePresentMailbox> mailbox, NativePresentIdentity& identity,
    NativePresentWorkerHooks hooks) {
  // The thread gets a raw pointer to this heap object, which stays valid when the owning pointer
  // is moved to the caller.
  std::unique_ptr<NativePresentWorker> worker(
      new NativePresentWorker(std::move(mailbox), identity, std::move(hooks)));
  pthread_attr_t attr;
  int error = ::pthread_attr_init(&attr);
  if (error == 0) {
    error = ::pthread_attr_setstacksize(&attr, kNativePresentStackBytes);
    if (error == 0) error = ::pthread_create(&worker->thread_, &attr, &thread_main, worker.get());
    ::pthread_attr_destroy(&attr);
  }
  if (error != 0) {
    std::string text = std::strerror(error);
    QV_WARN(kTarget, "could not start native presentation worker", {"error", text},
            {"thread", kNativePresentThreadName});
    return std::unexpected(std::move(text));
  }
  // Set only once the thread exists. After a failed start the destructor's stop returns early, and
  // there is no join on a thread that was never created.
  worker->joinable_ = true;
  return worker;
}

NativePresentWorker::~NativePresentWorker() {
  stop();
}

void NativePresentWorker::stop() {
  // Held across the join, so a second concurrent caller returns only when the thread has ended,
  // then finds nothing to join.
  std::lock_guard lock(stop_mutex_);
  if (!joinable_) return;
  // Must precede the join: a worker blocked on an empty open mailbox would otherwise never return.
  mailbox_->close();
  ::pthread_join(thread_, nullptr);
  joinable_ = false;
}

void* NativePresentWorker::thread_main(void* self) {
  ::pthread_setname_np(::pthread_self(), kShortThreadName);
  static_cast<NativePresentWorker*>(self)->run();
  return nullptr;
}

void NativePresentWorker::run() {
  for (;;) {
    std::optional<MailboxWork> work = mailbox_->take();
    if (!work) break;
    try {
      // The viewport goes first, so a frame taken along with it is presented after the new
      // geometry was applied. An exception here skips that frame's presentation too.
      if (work->viewport) {
        // One snapshot serves both the presenter and the recorder, so the recorded epoch is the
        // one the update was applied under.
        const IdentitySnapshot identity = snapshot_identity(identity_);
        auto presenter = hooks_.active_presenter ? hooks_.active_presenter(work->viewport->session)
                                                 : nullptr;
        // Without an installed presenter of its session the update no longer applies.
        const ViewportDisposition disposition =
            presenter ? presenter->apply_viewport(*work->viewport, identity)
                      : ViewportDisposition::none;
        if (disposition != ViewportDisposition::none && hooks_.record_viewport) {
          hooks_.record_viewport(*work->viewport, disposition, identity.epoch);
        }
      }
      if (work->frame) {
        present_native_frame(identity_, hooks_, *work->frame, mailbox_->frame_buffer_pool());
      }
    } catch (...) {
      QV_ERROR(kTarget, "native presentation work panicked; worker recovered");
    }
    // A presented frame's buffer went to the presenter, which gives it back once uploaded;
    // one that never reached it is kept here for the next post.
    if (work->frame) mailbox_->recycle(std::move(work->frame->source));
    // Outside the try block, so work that threw is still reported finished and a drain does not go
    // on waiting for it.
    mailbox_->finish(*work);
  }
  // The mailbox is closed already when `take` answers none; closing again drops whatever a
  // racing post left and wakes a running drain.
  mailbox_->close();
}

std::optional<std::string> drain_native_presentation(
    NativePresentMailbox* mailbox, std::uint64_t session, std::uint64_t epoch,
    WorkerClock::time_point deadline,
    const std::function<std::optional<std::string>(WorkerClock::time_point)>& quiesce) {
  // A missing mailbox gives the same text as a stopped worker, so callers need no separate null
  // case.
  if (mailbox == nullptr) return drain_error_text(DrainError::worker_stopped);
  return mailbox->drain(session, epoch, deadline, quiesce);
}

}  // namespace quorvane::native_present
