// The job interface of an output presenter: admission, completion in sequence order, clears,
// resizes, the two waits, editor viewport posting and the health read.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "logging/log.h"
#include "output_presenter/presenter.h"

namespace quorvane::output_presenter {

namespace {

using CommandKind = WindowsPresenterCommandError::Kind;
using EnqueueKind = WindowsPresentEnqueueError::Kind;

// Covers the kinds whose text needs neither a sequence nor a message; not_accepted carries a
// number, so wait_presented_through builds that error itself.
std::string command_text(CommandKind kind) {
  return WindowsPresenterCommandError{kind, 0, {}}.text();
}

// The refusal carries the header, handoff and payload back, so the caller regains the pixels it
// moved in and can retry or reuse them.
std::unexpected<EnqueueRefusal> refuse(EnqueueKind kind, std::string message,
                                       const PresentFrameHeader& header,
                                       std::optional<uint64_t> handoff, PresentPayload payload,
                                       uint64_t last_accepted = 0) {
  return std::unexpected(EnqueueRefusal{WindowsPresentEnqueueError{kind, last_accepted, std::move(message)},
                                        header, handoff, std::move(payload)});
}

// Moves every pending job to the outcome ring with the given outcome.
void retire_pending_jobs(PresenterRecord& record, PresentJobOutcome::Kind kind,
                         const std::function<bool(const PresentJob&)>& keep = {}) {
  // Requires record.mutex, which both callers hold. Kept jobs stay in their order, and with no
  // predicate every job is retired. pending_count is left alone: a retired job still occupies its
  // slot until deliver_present_completion has accounted for it.
  std::deque<PresentJob> kept;
  for (auto& job : record.pending_jobs) {
    if (keep && keep(job)) {
      kept.push_back(std::move(job));
    } else {
      record.outcomes.push_back({std::move(job), PresentJobOutcome{kind, std::nullopt, {}}});
    }
  }
  record.pending_jobs = std::move(kept);
}

// No deadline means the wait is unlimited, so it never counts as passed.
bool waitable_deadline_passed(std::optional<Clock::time_point> deadline) {
  return deadline && Clock::now() >= *deadline;
}

// Adding a huge limit such as Clock::duration::max() to the current time would overflow, so a
// limit that does not fit becomes no deadline at all.
std::optional<Clock::time_point> deadline_after(Clock::duration limit) {
  auto now = Clock::now();
  if (limit > Clock::time_point::max() - now) return std::nullopt;
  return now + limit;
}

}  // namespace

uint32_t WakeCounter::read() const {
  std::lock_guard lock(mutex_);
  return value_;
}

// The value changes under the mutex, so a waiter cannot miss it between testing its predicate and
// going to sleep. The notification comes after the unlock, which spares woken threads from
// blocking on the mutex at once.
void WakeCounter::bump() {
  {
    std::lock_guard lock(mutex_);
    ++value_;
  }
  changed_.notify_all();
}

// Returns true once the value differs from seen, false if the deadline came first. The test is for
// inequality, not for greater, so the counter may wrap from its maximum to 0 without stalling a
// waiter.
bool WakeCounter::wait_changed(uint32_t seen, std::optional<Clock::time_point> deadline) const {
  std::unique_lock lock(mutex_);
  auto changed = [&] { return value_ != seen; };
  if (!deadline) {
    changed_.wait(lock, changed);
    return true;
  }
  return changed_.wait_until(lock, *deadline, changed);
}

// The requested size starts equal to the initial size and changes only through a resize request,
// while the initial size keeps the starting value.
PresenterRecord::PresenterRecord(uint64_t activation, uint64_t session, bool editor,
                                 PresentSurface* host_surface, Clock::duration timeout,
                                 uint32_t width, uint32_t height,
                                 PresentCompletionCallback completion)
    : owner_activation(activation),
      owner_session(session),
      editor_mode(editor),
      host(host_surface),
      startup_timeout(timeout),
      initial_width(width),
      initial_height(height),
      callback(std::move(completion)),
      requested_width(width),
      requested_height(height) {}

// Reads two atomics without the mutex, so the answer is a hint that may be outdated at once;
// enqueue_present_job repeats the limit check under the lock. The comparison comes before the
// subtraction because an unsigned difference would wrap.
uint64_t available_present_slots(const PresenterRecord& record) {
  if (!record.accepting.load()) return 0;
  uint64_t pending = record.pending_count.load();
  return pending >= kMaxOpenPresentJobs ? 0 : kMaxOpenPresentJobs - pending;
}

// Validates in two stages: first what depends on the frame and the device limits, then, under one
// unbroken lock, what depends on the presenter's current state. A refusal changes nothing but the
// queue_full counter, so the same sequence may be offered again.
std::expected<void, EnqueueRefusal> enqueue_present_job(
    PresenterRecord& record, const PresentFrameHeader& header, std::optional<uint64_t> handoff,
    PresentPayload payload, std::shared_ptr<base::ByteBufferPool> bytes_pool) {
  // Moves the payload out of the parameter, so each use must return straight away.
  auto invalid = [&](std::string message) {
    return refuse(EnqueueKind::invalid_frame, std::move(message), header, handoff,
                  std::move(payload));
  };
  if (header.activation == 0 || header.session == 0 || header.sequence == 0) {
    return invalid("frame activation, session, and sequence must be positive");
  }
  if (header.width == 0 || header.height == 0) {
    return invalid(fmt::format("frame dimensions must be nonzero: {}x{}", header.width, header.height));
  }
  if (header.color_space > 1) {
    return invalid(fmt::format("unsupported frame color-space tag {}", header.color_space));
  }
  if (record.editor_mode && (!handoff || *handoff == 0)) {
    return invalid("editor frame handoff must be positive");
  }
  if (record.editor_mode && !header.epoch) {
    return invalid("editor frame must carry its exact native-present epoch");
  }
  uint64_t pixels = uint64_t{header.width} * header.height;
  // Two 32-bit sides multiply without overflow in 64 bits, but the later factor of 4 could wrap.
  // The bound is the largest pixel count whose fourfold still fits: (2^62 - 1) * 4 = 2^64 - 4.
  if (pixels > (uint64_t{1} << 62) - 1) {
    return invalid(fmt::format("packed RGBA byte count overflows: {}x{}", header.width, header.height));
  }
  uint64_t byte_count = pixels * 4;
  uint64_t frame_limit;
  uint32_t dimension_limit;
  {
    // The limits are copied out so that the checks and message formatting below run without
    // holding the mutex.
    std::lock_guard lock(record.mutex);
    frame_limit = record.device_frame_limit;
    dimension_limit = record.texture_dimension_limit;
  }
  // A limit of 0 refuses every frame. A 1920x1080 frame needs 2073600 * 4 = 8294400 bytes and
  // passes only if the limit is at least that.
  if (frame_limit == 0 || byte_count > frame_limit) {
    return invalid(fmt::format("packed frame needs {} bytes, device frame limit is {}", byte_count,
                               frame_limit));
  }
  if (header.width > dimension_limit || header.height > dimension_limit) {
    return invalid(fmt::format("frame {}x{} exceeds texture dimension limit {}", header.width,
                               header.height, dimension_limit));
  }
  if (auto* resident = std::get_if<1>(&payload)) {
    const auto& frame = **resident;
    if (frame.buffer.size() != byte_count) {
      return invalid(fmt::format("resident buffer size {} does not match {}", frame.buffer.size(),
                                 byte_count));
    }
    if ((frame.usage & gpu::wgpu::BufferUsage::CopySrc) == 0) {
      return invalid("resident buffer is missing COPY_SRC usage");
    }
  } else if (auto& bytes = std::get<0>(payload); bytes.size() != byte_count) {
    return invalid(fmt::format("byte frame length {} does not match {}", bytes.size(), byte_count));
  }

  // Held from here to the end, so that the state checks and the push are one step: two callers
  // cannot both get the same sequence admitted or take the last slot together.
  std::unique_lock lock(record.mutex);
  if (!record.running || record.closed) {
    return refuse(EnqueueKind::closed, {}, header, handoff, std::move(payload));
  }
  if (header.activation != record.owner_activation || header.session != record.owner_session) {
    return refuse(EnqueueKind::wrong_owner, {}, header, handoff, std::move(payload));
  }
  // A missing handoff in editor mode was already refused above, so this catches a handoff given to
  // a presenter that is not in editor mode.
  if (record.editor_mode != handoff.has_value()) {
    return invalid("frame enqueue does not match the presenter mode");
  }
  // Editor frames are admitted only after a viewport was posted, and only for the handoff of the
  // newest one.
  if (record.editor_mode &&
      (!record.latest_viewport || record.latest_viewport->handoff != *handoff)) {
    return invalid("editor frame handoff does not match the latest viewport");
  }
  // Sequences must rise strictly but may skip: after 5, another 5 is refused with last_accepted 5,
  // while 9 is accepted.
  if (header.sequence <= record.last_accepted_sequence) {
    return refuse(EnqueueKind::non_increasing_sequence, {}, header, handoff, std::move(payload),
                  record.last_accepted_sequence);
  }
  // The count covers queued jobs, jobs being presented and retired jobs whose completion is not
  // yet accounted for, so a clear does not free slots by itself.
  if (record.pending_count.load() >= kMaxOpenPresentJobs) {
    record.queue_full_refusals.fetch_add(1);
    return refuse(EnqueueKind::queue_full, {}, header, handoff, std::move(payload));
  }
  bool bytes = is_byte_payload(payload);
  // The job is stamped with the current generation. If a clear or a new handoff changes the
  // generation later, InFlightFrameGuard::complete sees the mismatch and reports the job as
  // superseded.
  record.pending_jobs.push_back(
      PresentJob{header, handoff, std::move(payload), Clock::now(), record.generation,
                 std::move(bytes_pool)});
  record.last_accepted_sequence = header.sequence;
  // Keeps admission order, by which deliver_present_completion advances last_completed_sequence
  // even when jobs end out of order.
  record.accepted_sequences.push_back(header.sequence);
  record.pending_count.fetch_add(1);
  (bytes ? record.byte_jobs : record.resident_jobs).fetch_add(1);
  record.wake.bump();
  return {};
}

// Passes no handoff, so a presenter in editor mode refuses the frame as invalid. The error joins
// the payload kind and the debug text, as in "native byte enqueue rejected: QueueFull".
std::expected<void, std::string> enqueue_output_frame(PresenterRecord& record,
                                                      const PresentFrameHeader& header,
                                                      PresentPayload payload) {
  bool bytes = is_byte_payload(payload);
  auto queued = enqueue_present_job(record, header, std::nullopt, std::move(payload));
  if (queued) return {};
  return std::unexpected((bytes ? "native byte enqueue rejected: "
                                 : "native resident enqueue rejected: ") +
                         queued.error().error.debug_text());
}

// Records the wish and returns without waiting for the surface to change. A later request
// overwrites an earlier one, and each gets a new revision even if the size is the same.
std::expected<void, std::string> request_output_resize(PresenterRecord& record, uint32_t width,
                                                       uint32_t height) {
  if (record.editor_mode) return std::unexpected(command_text(CommandKind::unsupported_mode));
  if (width == 0 || height == 0) {
    return std::unexpected(std::string("Windows Canvas Output size must be nonzero"));
  }
  std::lock_guard lock(record.mutex);
  if (!record.running || record.closed) return std::unexpected(command_text(CommandKind::closed));
  record.requested_width = width;
  record.requested_height = height;
  record.requested_resize_revision = next_nonzero(record.requested_resize_revision);
  record.wake.bump();
  return {};
}

// Starts a new generation and returns its number, which the caller passes to wait_output_clear.
// With generation 7 replaced by 8, queued jobs stamped 7 are retired here, one already being
// presented is reported as superseded when it completes, and frames enqueued afterwards carry 8.
std::expected<uint64_t, std::string> request_output_clear(PresenterRecord& record) {
  std::lock_guard lock(record.mutex);
  if (!record.running || record.closed) return std::unexpected(command_text(CommandKind::closed));
  record.generation = next_nonzero(record.generation);
  record.requested_clear_generation = record.generation;
  // Registered under the same lock that publishes the request; wait_output_clear removes the entry
  // however it ends.
  record.clear_waiters.insert(record.generation);
  retire_pending_jobs(record, PresentJobOutcome::Kind::superseded);
  record.wake.bump();
  return record.generation;
}

// Looks for the result first, then for exit, then for the deadline, so a clear that has finished
// is reported even if the presenter has since exited or the limit is zero. The result is removed
// when read, so one caller can collect it.
std::expected<void, std::string> wait_output_clear(PresenterRecord& record, uint64_t generation,
                                                   Clock::duration limit) {
  std::unique_lock lock(record.mutex);
  auto deadline = deadline_after(limit);
  auto forget = [&] {
    record.clear_waiters.erase(generation);
    record.clear_results.erase(generation);
  };
  while (true) {
    if (auto found = record.clear_results.find(generation); found != record.clear_results.end()) {
      // Copied, because forget() erases the map entry that found points to. A stored text means
      // the clear failed, an empty optional that it succeeded.
      auto result = found->second;
      forget();
      if (result) return std::unexpected(*result);
      return {};
    }
    if (record.exited) {
      forget();
      return std::unexpected(command_text(CommandKind::closed));
    }
    if (waitable_deadline_passed(deadline)) {
      forget();
      return std::unexpected(command_text(CommandKind::wait_timed_out));
    }
    // The counter is read while record.mutex is still held. Changes to the record bump it under
    // that mutex, so one made just after the unlock alters the value and wait_changed returns at
    // once. Reading after the unlock could miss that change and sleep until the deadline.
    uint32_t seen = record.wake.read();
    lock.unlock();
    record.wake.wait_changed(seen, deadline);
    lock.lock();
  }
}

// Waits until every job admitted up to the sequence has ended, whatever its outcome: superseded
// and failed jobs count too.
std::expected<void, std::string> wait_presented_through(PresenterRecord& record,
                                                        uint64_t activation, uint64_t session,
                                                        uint64_t sequence, Clock::duration limit) {
  if (activation != record.owner_activation || session != record.owner_session) {
    return std::unexpected(command_text(CommandKind::wrong_owner));
  }
  std::unique_lock lock(record.mutex);
  // A sequence not yet admitted is refused at once instead of being waited for.
  if (sequence > record.last_accepted_sequence) {
    return std::unexpected(
        WindowsPresenterCommandError{CommandKind::not_accepted, record.last_accepted_sequence, {}}
            .text());
  }
  auto deadline = deadline_after(limit);
  while (true) {
    // Sequences may have gaps, hence the comparison: with 5 and 9 admitted, a wait for 7 ends when
    // 9 has completed.
    if (record.last_completed_sequence >= sequence) return {};
    if (record.exited) return std::unexpected(command_text(CommandKind::closed));
    if (waitable_deadline_passed(deadline)) {
      return std::unexpected(command_text(CommandKind::wait_timed_out));
    }
    uint32_t seen = record.wake.read();
    lock.unlock();
    record.wake.wait_changed(seen, deadline);
    lock.lock();
  }
}

// Handoffs never go backward. After handoff 3, posting 4 starts a new generation and requests a
// clear, posting 3 again only updates the viewport, and posting 2 is refused with nothing changed.
// The first viewport counts as a new handoff.
ViewportPosting post_editor_viewport(PresenterRecord& record, const EditorViewport& viewport,
                                     bool redraw) {
  std::lock_guard lock(record.mutex);
  if (!record.running || record.closed) return {ViewportPosting::Kind::not_applicable, 0};
  bool same_handoff = false;
  if (record.latest_viewport) {
    if (record.latest_viewport->handoff > viewport.handoff) {
      return {ViewportPosting::Kind::handoff_backward, 0};
    }
    same_handoff = record.latest_viewport->handoff == viewport.handoff;
  }
  if (!same_handoff) {
    record.generation = next_nonzero(record.generation);
    record.requested_clear_generation = record.generation;
    retire_pending_jobs(record, PresentJobOutcome::Kind::superseded, [&](const PresentJob& job) {
      return job.handoff == viewport.handoff;
    });
  }
  // Each posting gets its own revision, also for an unchanged handoff, so that
  // wait_editor_viewport_outcome can follow exactly this one.
  record.viewport_revision = next_nonzero(record.viewport_revision);
  record.latest_viewport = viewport;
  record.viewport_redraw = redraw;
  record.pending_revisions[record.viewport_revision] = viewport.handoff;
  record.wake.bump();
  return {ViewportPosting::Kind::posted, record.viewport_revision};
}

// Hands the outcome of one revision to one caller, as reading it removes it. Each way out also
// drops the revision from pending_revisions, so abandoned waits leave no entry there.
ViewportWait wait_editor_viewport_outcome(PresenterRecord& record, uint64_t revision,
                                          Clock::duration limit) {
  std::unique_lock lock(record.mutex);
  auto deadline = deadline_after(limit);
  while (true) {
    if (auto found = record.revision_outcomes.find(revision);
        found != record.revision_outcomes.end()) {
      // Moved out before the erase below destroys the entry.
      ViewportWait wait{ViewportWait::Kind::outcome, std::move(found->second)};
      record.revision_outcomes.erase(found);
      record.pending_revisions.erase(revision);
      return wait;
    }
    if (record.exited) {
      record.pending_revisions.erase(revision);
      return {ViewportWait::Kind::exited, {}};
    }
    if (waitable_deadline_passed(deadline)) {
      record.pending_revisions.erase(revision);
      record.revision_outcomes.erase(revision);
      return {ViewportWait::Kind::timed_out, {}};
    }
    uint32_t seen = record.wake.read();
    lock.unlock();
    record.wake.wait_changed(seen, deadline);
    lock.lock();
  }
}

std::optional<PresenterLayerState> presenter_layer_state(const PresenterRecord& record,
                                                         const TryPresentState& present_state,
                                                         const PresenterIdentityValues& values) {
  // A health read must not stall behind the presenter, so a held mutex yields no answer instead of
  // a wait.
  std::unique_lock lock(record.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  bool presenter_healthy = record.running && record.startup == StartupStatus::ready &&
                           !record.exited && !record.closed && record.accepting.load();
  PresenterLayerState state;
  // Called with record.mutex held, so present_state must not lock it again. A missing function and
  // an empty snapshot both end up as layer_busy, with attached and visible left at their defaults.
  auto snapshot = present_state ? present_state() : std::nullopt;
  if (!snapshot) {
    state.layer_busy = true;
  } else {
    bool has_viewport = snapshot->surface_width && snapshot->surface_height &&
                        snapshot->viewport_handoff;
    // The fallback only avoids reading an empty optional; without a viewport the layer is never
    // reported visible.
    double surface_width = has_viewport ? *snapshot->surface_width : 1.0;
    double surface_height = has_viewport ? *snapshot->surface_height : 1.0;
    // Whole pixels of a side. The negated test also sends NaN to 0, and the cap at 2^32 - 1 keeps
    // the cast in range: 1920.7 gives 1920, 0.5 gives 0.
    auto drawable = [](double side) -> uint64_t {
      if (!(side > 0)) return 0;
      return static_cast<uint64_t>(std::min(side, 4294967295.0));
    };
    // A retained frame counts only if it belongs to the viewport's own handoff; one left from an
    // earlier handoff does not make the layer visible.
    bool retained = has_viewport && snapshot->frame_width && snapshot->frame_height &&
                    snapshot->frame_handoff == snapshot->viewport_handoff;
    bool retained_nonzero = retained && *snapshot->frame_width != 0 && *snapshot->frame_height != 0;
    auto usable = [](double side) { return std::isfinite(side) && side >= 1.0; };
    state.layer_attached = presenter_healthy;
    state.layer_visible = presenter_healthy && snapshot->revealed && has_viewport &&
                          retained_nonzero && usable(surface_width) && usable(surface_height) &&
                          drawable(surface_width) != 0 && drawable(surface_height) != 0 &&
                          values.initialized && values.revealed &&
                          values.last_presented_handoff != 0;
  }
  // Independent of the layer snapshot, so a presenter can be healthy while its layer is busy.
  state.healthy = values.mailbox_bound && presenter_healthy && values.admitted_handoff != 0 &&
                  values.initialized;
  state.owner_session = values.session;
  state.owner_epoch = values.epoch;
  state.owner_handoff = values.admitted_handoff;
  state.identity = values;
  return state;
}

// Ends one job: returns its buffer, runs the callback, counts the outcome, then frees its place in
// the sequence order. Takes record.mutex itself, so callers must not hold it.
void deliver_present_completion(PresenterRecord& record, PresentJob job, PresentJobOutcome outcome,
                                Clock::time_point started_at, Clock::duration present_duration,
                                std::optional<Clock::time_point> presented_at,
                                std::optional<PresentStageTimings> timings) {
  PresentJobCompletion completion;
  completion.header = job.header;
  completion.handoff = job.handoff;
  completion.outcome = outcome;
  completion.admitted_at = job.admitted_at;
  completion.started_at = started_at;
  completion.completed_at = Clock::now();
  completion.queue_wait = std::max(Clock::duration::zero(), started_at - job.admitted_at);
  completion.present_duration = present_duration;
  completion.presented_at = presented_at;
  completion.timings = std::move(timings);
  completion.byte_payload = is_byte_payload(job.payload);
  // The frame's pixels are uploaded or dropped by now; hand the buffer back before the
  // producer hears of the outcome, so that its next frame can reuse it.
  if (auto* bytes = std::get_if<0>(&job.payload); bytes != nullptr && job.bytes_pool) {
    job.bytes_pool->give_back(std::move(*bytes));
  }
  if (record.callback) {
    // An exception leaving the callback would skip the accounting below, so waiters would never
    // see this sequence complete and its slot would stay taken. The slot is still counted during
    // the callback.
    try {
      record.callback(completion);
    } catch (...) {
      QV_ERROR("quorvane::windows_output_presenter",
               "Windows Canvas Output completion callback panicked",
               {"sequence", job.header.sequence});
    }
  }
  switch (outcome.kind) {
    case PresentJobOutcome::Kind::presented: record.presented_count.fetch_add(1); break;
    case PresentJobOutcome::Kind::not_presented:
    case PresentJobOutcome::Kind::failed: record.not_presented_or_failed_count.fetch_add(1); break;
    case PresentJobOutcome::Kind::superseded: record.superseded_count.fetch_add(1); break;
    case PresentJobOutcome::Kind::closed: record.closed_count.fetch_add(1); break;
  }
  {
    std::lock_guard lock(record.mutex);
    std::erase_if(record.in_flight, [&](const PresentFrameHeader& header) {
      return header.sequence == job.header.sequence;
    });
    record.completed_sequences.insert(job.header.sequence);
    // Advances only over an unbroken run from the oldest admitted job. With 5, 6 and 7 admitted, 6
    // ending first is just remembered; when 5 ends, both are passed, last_completed_sequence
    // becomes 6 and two slots open.
    while (!record.accepted_sequences.empty() &&
           record.completed_sequences.erase(record.accepted_sequences.front()) == 1) {
      record.last_completed_sequence = record.accepted_sequences.front();
      record.accepted_sequences.pop_front();
      record.pending_count.fetch_sub(1);
    }
    record.wake.bump();
  }
}

// For jobs that were never presented: the start time is now, so queue_wait covers their whole
// stay, and the present duration is zero.
void deliver_present_outcomes(PresenterRecord& record,
                              std::deque<PresenterRecord::RetiredJob> batch) {
  for (auto& entry : batch) {
    deliver_present_completion(record, std::move(entry.job), std::move(entry.outcome), Clock::now(),
                               Clock::duration::zero(), std::nullopt);
  }
}

InFlightFrameGuard::InFlightFrameGuard(PresentJob job, Clock::time_point started_at,
                                       std::shared_ptr<PresenterRecord> record)
    : job_(std::move(job)), started_at_(started_at), record_(std::move(record)) {}

// Reached with a job still held only if complete() did not take it, for instance when an exception
// unwinds the presenting code. The job is then reported as failed, so its sequence cannot block
// later ones.
InFlightFrameGuard::~InFlightFrameGuard() {
  if (!job_) return;
  PresentJob job = std::move(*job_);
  job_.reset();
  deliver_present_completion(
      *record_, std::move(job),
      PresentJobOutcome{PresentJobOutcome::Kind::failed, std::nullopt,
                        "Windows presentation worker panicked while presenting a frame"},
      started_at_, Clock::now() - started_at_, std::nullopt);
}

// May be called once per guard, since it takes the job out.
void InFlightFrameGuard::complete(const std::expected<PresentResult, std::string>& result) {
  PresentJobOutcome outcome;
  {
    std::lock_guard lock(record_->mutex);
    // The order decides which outcome wins: closed, then superseded, then the result itself. A
    // frame that reached the surface is still reported as superseded if a clear changed the
    // generation meanwhile. A result that succeeded without presenting keeps the default,
    // not_presented.
    if (record_->closed) {
      outcome.kind = PresentJobOutcome::Kind::closed;
    } else if (job_->generation != record_->generation) {
      outcome.kind = PresentJobOutcome::Kind::superseded;
    } else if (!result) {
      outcome = {PresentJobOutcome::Kind::failed, std::nullopt, result.error()};
    } else if (result->presented) {
      outcome = {PresentJobOutcome::Kind::presented, result->presented_at, {}};
    }
  }
  PresentJob job = std::move(*job_);
  // Emptied before delivery, so the destructor cannot report the job a second time.
  job_.reset();
  // A failed result carries no elapsed time, so it is measured from the start.
  Clock::duration duration = result ? result->elapsed : Clock::now() - started_at_;
  auto presented_at = outcome.presented_at;
  std::optional<PresentStageTimings> timings;
  // The presented kind is set only when result holds a value, so the access is valid.
  if (outcome.kind == PresentJobOutcome::Kind::presented) timings = result->timings;
  deliver_present_completion(*record_, std::move(job), std::move(outcome), started_at_, duration,
                             presented_at, std::move(timings));
}

}  // namespace quorvane::output_presenter
