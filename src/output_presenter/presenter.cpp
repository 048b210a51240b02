// Start-up, the presenter thread and its job loop, close and shutdown.
#include "output_presenter/presenter.h"

#include <pthread.h>

#include <fmt/format.h>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "logging/log.h"
#include "output_presenter/host_window.h"

namespace quorvane::output_presenter {

namespace {

constexpr const char* kThreadName = "quorvane-windows-output-present";
// Linux keeps 15 bytes of a thread name.
constexpr const char* kShortThreadName = "quorvane-window";

// Ends the start-up wait in start_native_surface_presenter. Status, message and limits change
// under one lock, so a starter that sees ready also sees the device limits. A failure also sets
// `exited`, because no job loop will follow.
void publish_startup(PresenterRecord& record, StartupStatus status, std::string message,
                     DeviceLimits limits = {}) {
  std::lock_guard lock(record.mutex);
  record.startup = status;
  record.startup_message = std::move(message);
  if (status == StartupStatus::ready) {
    record.device_frame_limit = limits.max_buffer_size;
    record.texture_dimension_limit = limits.max_texture_dimension_2d;
  } else {
    record.running = false;
    record.accepting.store(false);
    record.exited = true;
  }
  record.wake.bump();
}

// Last step of the presenter thread, run after a served loop and after a failed start-up alike. It
// answers whatever is still queued, clears the window and only then reports the exit.
void finish_windows_output_presenter(PresenterRecord& record) {
  std::deque<PresenterRecord::RetiredJob> taken;
  {
    std::lock_guard lock(record.mutex);
    record.running = false;
    record.accepting.store(false);
    // Reached when the thread ends without having published a start-up result; the starter would
    // otherwise sit out its whole timeout. A result already published keeps its own message.
    if (record.startup == StartupStatus::pending) {
      record.startup = StartupStatus::failed;
      record.startup_message = "Windows presentation worker stopped during initialization";
    }
    // close_windows_output_presenter empties this queue itself, so jobs are found here only when
    // the loop ended some other way, such as by an exception.
    for (auto& job : record.pending_jobs) {
      record.outcomes.push_back(
          {std::move(job), PresentJobOutcome{PresentJobOutcome::Kind::closed, std::nullopt, {}}});
    }
    record.pending_jobs.clear();
    // The swap takes the batch out of the record, so no job in it can be delivered twice, and lets
    // the delivery below run without this lock.
    taken.swap(record.outcomes);
    record.wake.bump();
  }
  deliver_present_outcomes(record, std::move(taken));
  // A presenter that stopped leaves nothing painted in its window.
  if (record.host != nullptr && record.host->is_live()) record.host->clear();
  // After a served loop `exited` comes last: whoever sees it set can rely on the retired jobs
  // having been delivered and the clear having been attempted.
  std::lock_guard lock(record.mutex);
  record.exited = true;
  record.wake.bump();
}

// A surface presenter call that throws fails as one that returns its error would: the loop goes
// on, and the jobs and waiters it took out of the record are still answered.
template <class Call>
auto guarded(const char* what, Call&& call) -> decltype(call()) {
  // `call` must return a std::expected whose error is a string, since both handlers answer with
  // std::unexpected. A thrown "device gone" comes back as "<what>: device gone"; a throw that is
  // no std::exception yields `what` alone.
  try {
    return call();
  } catch (const std::exception& error) {
    return std::unexpected(fmt::format("{}: {}", what, error.what()));
  } catch (...) {
    return std::unexpected(std::string(what));
  }
}

constexpr const char* kClearThrew =
    "Windows presentation worker panicked while clearing the canvas";

// One turn of the job loop; false when the loop ends.
bool serve_one(const std::shared_ptr<PresenterRecord>& shared, SurfacePresenterOps& ops) {
  PresenterRecord& record = *shared;
  std::unique_lock lock(record.mutex);
  // Close goes before all other work, so clears, resizes and viewports still requested are
  // dropped. The queued jobs were already moved into `outcomes` by close; they are delivered after
  // the clear, even if that clear failed.
  if (record.closed) {
    std::deque<PresenterRecord::RetiredJob> taken;
    taken.swap(record.outcomes);
    lock.unlock();
    (void)guarded(kClearThrew, [&] { return ops.clear_presenter(); });
    deliver_present_outcomes(record, std::move(taken));
    return false;
  }
  // One clear serves every request up to the generation read here. With requested 7, cleared 5 and
  // waiters {6, 7}, a single clear answers both. If request 8 arrives while the lock is released,
  // 8 > 7 still holds afterwards and the next turn clears again.
  if (record.requested_clear_generation > record.cleared_generation) {
    uint64_t generation = record.requested_clear_generation;
    std::deque<PresenterRecord::RetiredJob> taken;
    taken.swap(record.outcomes);
    lock.unlock();
    auto cleared = guarded(kClearThrew, [&] { return ops.clear_presenter(); });
    deliver_present_outcomes(record, std::move(taken));
    lock.lock();
    // The generation advances after a failed clear too, so it is not retried; the error reaches
    // the waiters through `clear_results`. Only registered waiters get an entry there.
    record.cleared_generation = std::max(record.cleared_generation, generation);
    while (!record.clear_waiters.empty() && *record.clear_waiters.begin() <= generation) {
      uint64_t waited = *record.clear_waiters.begin();
      record.clear_waiters.erase(record.clear_waiters.begin());
      record.clear_results[waited] =
          cleared ? std::nullopt : std::optional<std::string>(cleared.error());
    }
    record.wake.bump();
    return true;
  }
  // The record holds just the newest size: 800x600 followed by 1024x768 before this turn resizes
  // once, to 1024x768. Revision and size are copied under the same lock so that they belong
  // together.
  if (record.requested_resize_revision > record.applied_resize_revision) {
    uint64_t revision = record.requested_resize_revision;
    uint32_t width = record.requested_width, height = record.requested_height;
    lock.unlock();
    auto resized = guarded("Windows presentation worker panicked while resizing the surface",
                           [&] { return ops.resize_presenter(width, height); });
    if (resized && *resized) record.surface_resize_count.fetch_add(1);
    lock.lock();
    // Marks the revision read before unlocking, not the current one, so a resize requested
    // meanwhile is still served. A failed resize counts as applied and is not tried again.
    record.applied_resize_revision = std::max(record.applied_resize_revision, revision);
    return true;
  }
  if (record.viewport_revision > record.applied_viewport_revision && record.latest_viewport) {
    uint64_t revision = record.viewport_revision;
    // A copy, because another thread may replace `latest_viewport` once the lock is released for
    // the drawing.
    EditorViewport viewport = *record.latest_viewport;
    bool redraw = record.viewport_redraw;
    lock.unlock();
    auto applied =
        guarded("Windows presentation worker panicked while applying the editor viewport",
                [&] { return ops.apply_editor_viewport(viewport, redraw); });
    if (applied && applied->surface_changed) record.surface_resize_count.fetch_add(1);
    lock.lock();
    record.applied_viewport_revision = std::max(record.applied_viewport_revision, revision);
    // Answers every pending revision up to the one applied. With 3, 4 and 5 pending and 5 applied,
    // 3 and 4 become superseded, and 5 becomes presented, or stays `applied` when nothing was
    // presented. If the call failed, all three get failed with its error. Revision 6, posted
    // meanwhile, stays for the next turn.
    while (!record.pending_revisions.empty() &&
           record.pending_revisions.begin()->first <= revision) {
      uint64_t pending = record.pending_revisions.begin()->first;
      record.pending_revisions.erase(record.pending_revisions.begin());
      ViewportRevisionOutcome outcome;
      if (!applied) {
        outcome = {ViewportRevisionOutcome::Kind::failed, std::nullopt, applied.error()};
      } else if (pending != revision) {
        outcome.kind = ViewportRevisionOutcome::Kind::superseded;
      } else if (applied->presented) {
        outcome = {ViewportRevisionOutcome::Kind::presented, applied->presented_at, {}};
      }
      record.revision_outcomes[pending] = std::move(outcome);
    }
    record.wake.bump();
    return true;
  }
  // One job per turn, so a close, clear, resize or viewport posted while a frame is drawn is
  // served before the next queued frame.
  if (!record.pending_jobs.empty()) {
    PresentJob job = std::move(record.pending_jobs.front());
    record.pending_jobs.pop_front();
    // Done under the same lock as the pop: a thread holding the mutex never finds the job missing
    // from both `pending_jobs` and `in_flight`.
    record.in_flight.push_back(job.header);
    lock.unlock();
    auto started = Clock::now();
    // From here the guard owns the job, and the draw call reads it through the guard, as `job` has
    // been moved from.
    InFlightFrameGuard guard(std::move(job), started, shared);
    try {
      auto result = ops.present_frame_job(guard.job().header, guard.job().handoff,
                                          guard.job().payload);
      guard.complete(result);
    } catch (...) {
      // The guard delivers the job as failed.
    }
    return true;
  }
  // Read while the mutex is still held. Work posted after the unlock bumps the counter past
  // `seen`, so the wait returns at once instead of sleeping through it.
  uint32_t seen = record.wake.read();
  lock.unlock();
  // A change of the counter skips the poll and goes straight to the next turn; only a quiet 16 ms
  // leads to the size check.
  if (!record.wake.wait_changed(seen, Clock::now() + kIdlePoll)) {
    // The surface follows its host here; the resize counter counts requested resizes and
    // viewports only.
    auto polled = guarded("Windows presentation worker panicked while polling the host size",
                          [&] { return ops.poll_presenter_host_size(); });
    if (!polled) {
      QV_DEBUG("quorvane::windows_output_presenter",
               "Windows Canvas Output parent-size poll failed", {"error", polled.error()});
    }
  }
  return true;
}

}  // namespace

std::string WindowsPresenterStartError::text() const {
  switch (kind) {
    case Kind::invalid:
    case Kind::failed: return message;
    case Kind::timed_out: return "Windows Canvas Output presenter initialization timed out";
    case Kind::spawn: return "could not spawn Windows Canvas Output presenter: " + message;
  }
  return message;
}

// Builds the surface presenter, clears the window once, publishes the result and then serves turns
// until one returns false. `ops` is created, used and destroyed on this thread.
void windows_output_presenter_main(std::shared_ptr<PresenterRecord> record,
                                   SurfacePresenterFactory factory) {
  std::unique_ptr<SurfacePresenterOps> ops;
  // Set by every failure, also one whose text is empty.
  std::optional<std::string> failure;
  try {
    auto built = factory(*record);
    if (built) {
      ops = std::move(*built);
      auto limits = ops->presenter_device_limits();
      // A clear that throws fails the start-up as one that returns its error does.
      if (auto cleared = guarded(kClearThrew, [&] { return ops->clear_presenter(); }); !cleared) {
        failure = "initial native canvas clear failed: " + cleared.error();
      } else {
        // Published only after the first clear succeeded, so a starter never gets a handle to a
        // presenter that could not clear its window.
        publish_startup(*record, StartupStatus::ready, {}, limits);
      }
    } else {
      failure = built.error();
    }
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "Windows presentation worker stopped during initialization";
  }
  if (failure) {
    publish_startup(*record, StartupStatus::failed, std::move(*failure));
  } else {
    try {
      while (serve_one(record, *ops)) {
      }
    } catch (...) {
      // A failure outside a job ends the loop; the shutdown sequence still runs.
    }
  }
  finish_windows_output_presenter(*record);
  // The drawing objects go after `exited` is set, so seeing that flag does not mean they are gone;
  // joining the thread does.
  ops.reset();
}

// Checks the request, starts the thread and blocks until it reports ready, fails or runs out of
// time. On every error return after the spawn the thread has been joined, so the caller has
// nothing to shut down.
std::expected<WindowsOutputPresenter, WindowsPresenterStartError> start_native_surface_presenter(
    const WindowsPresenterStartRequest& request, PresentCompletionCallback callback,
    SurfacePresenterFactory factory) {
  using Kind = WindowsPresenterStartError::Kind;
  auto fail = [](Kind kind, std::string message) {
    return std::unexpected(WindowsPresenterStartError{kind, std::move(message)});
  };
  if (request.host == nullptr) {
    return fail(Kind::invalid, "native presenter host is invalid or no longer live");
  }
  if (request.activation == 0 || request.session == 0) {
    return fail(Kind::invalid, "Windows Canvas Output activation and session must be positive");
  }
  if (request.initial_width == 0 || request.initial_height == 0) {
    return fail(Kind::invalid, "Windows Canvas Output initial size must be nonzero");
  }
  if (request.timeout_seconds == 0 && request.timeout_nanoseconds == 0) {
    return fail(Kind::invalid, "Windows Canvas Output startup timeout must be positive");
  }
  if (auto host = validate_native_host_window(request.host); !host) {
    return fail(Kind::failed, host.error());
  }
  // Both parts add up: 1 second and 500000000 nanoseconds give 1.5 seconds. Either may be zero,
  // but not both.
  auto timeout = std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(request.timeout_seconds) +
      std::chrono::nanoseconds(request.timeout_nanoseconds));
  auto record = std::make_shared<PresenterRecord>(
      request.activation, request.session, request.editor_mode, request.host, timeout,
      request.initial_width, request.initial_height, std::move(callback));
  WindowsOutputPresenter presenter{record, std::make_shared<WindowsOutputPresenter::JoinSlot>()};
  try {
    // The thread holds its own reference to the record, which therefore lives until the thread
    // body is done, whatever happens to the handles. If the spawn throws, the join slot stays
    // empty.
    presenter.join->thread.emplace([record, factory = std::move(factory)]() mutable {
      // Takes the short name because pthread_setname_np refuses a longer one rather than cutting
      // it.
      pthread_setname_np(pthread_self(), kShortThreadName);
      windows_output_presenter_main(std::move(record), std::move(factory));
    });
  } catch (const std::system_error& error) {
    return fail(Kind::spawn, error.what());
  }
  auto deadline = Clock::now() + timeout;
  std::unique_lock lock(record->mutex);
  while (true) {
    // The status is checked before the clock, so a presenter that became ready just at the
    // deadline is still returned.
    if (record->startup == StartupStatus::ready) return presenter;
    if (record->startup == StartupStatus::failed) {
      std::string message = record->startup_message;
      lock.unlock();
      join_windows_output_presenter(presenter);
      return fail(Kind::failed, std::move(message));
    }
    if (Clock::now() >= deadline) {
      lock.unlock();
      // Close makes the job loop stop on its first turn should start-up still succeed. The join
      // waits for the factory to return, so this call can last longer than the timeout.
      close_windows_output_presenter(presenter);
      join_windows_output_presenter(presenter);
      return fail(Kind::timed_out, {});
    }
    uint32_t seen = record->wake.read();
    lock.unlock();
    record->wake.wait_changed(seen, deadline);
    lock.lock();
  }
}

// Only marks the record and wakes the thread; the presenter thread delivers the closed jobs. A
// second call changes nothing. A job already being drawn is left to finish with its own result.
void close_windows_output_presenter(const WindowsOutputPresenter& presenter) {
  PresenterRecord& record = *presenter.record;
  record.accepting.store(false);
  std::lock_guard lock(record.mutex);
  if (record.closed) return;
  record.running = false;
  record.closed = true;
  record.generation = next_nonzero(record.generation);
  // Jobs retired earlier but not yet delivered, such as superseded ones, are now reported as
  // closed. They stay ahead of the queued jobs appended next.
  for (auto& entry : record.outcomes) {
    entry.outcome = PresentJobOutcome{PresentJobOutcome::Kind::closed, std::nullopt, {}};
  }
  for (auto& job : record.pending_jobs) {
    record.outcomes.push_back(
        {std::move(job), PresentJobOutcome{PresentJobOutcome::Kind::closed, std::nullopt, {}}});
  }
  record.pending_jobs.clear();
  record.wake.bump();
}

// The swap hands the thread to one caller; others find the slot empty and return at once, even
// while that join is still running. Must not be called on the presenter thread, which cannot join
// itself. A join is needed before the last handle goes, since destroying a joinable std::thread
// terminates the process.
void join_windows_output_presenter(const WindowsOutputPresenter& presenter) {
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(presenter.join->mutex);
    thread.swap(presenter.join->thread);
  }
  if (thread && thread->joinable()) thread->join();
}

std::expected<void, WindowsPresenterCommandError> shutdown_windows_output_presenter(
    const WindowsOutputPresenter& presenter, Clock::duration deadline) {
  close_windows_output_presenter(presenter);
  PresenterRecord& record = *presenter.record;
  // The deadline bounds only the wait for `exited`. The join below has no limit, so after
  // wait_timed_out the call may have taken longer.
  auto end = Clock::now() + deadline;
  bool exited;
  {
    std::unique_lock lock(record.mutex);
    // The counter also changes for other reasons, so each wake checks `exited` again.
    while (!record.exited && Clock::now() < end) {
      uint32_t seen = record.wake.read();
      lock.unlock();
      bool woke = record.wake.wait_changed(seen, end);
      lock.lock();
      if (!woke) break;
    }
    // Read again under the lock, so an exit that came just as the wait timed out still counts as
    // success.
    exited = record.exited;
  }
  join_windows_output_presenter(presenter);
  if (!exited) {
    return std::unexpected(
        WindowsPresenterCommandError{WindowsPresenterCommandError::Kind::wait_timed_out, 0, {}});
  }
  return {};
}

// Each entry captures the record or the whole handle by value, so the table stays callable after
// the caller's handle is gone. Shutdown needs the handle for its join slot.
OutputPresenterJobInterface job_interface(const WindowsOutputPresenter& presenter) {
  auto record = presenter.record;
  OutputPresenterJobInterface table;
  table.available_present_slots = [record] { return available_present_slots(*record); };
  table.enqueue_output_frame = [record](const PresentFrameHeader& header, PresentPayload payload) {
    return enqueue_output_frame(*record, header, std::move(payload));
  };
  table.request_output_resize = [record](uint32_t width, uint32_t height) {
    return request_output_resize(*record, width, height);
  };
  table.request_output_clear = [record] { return request_output_clear(*record); };
  table.wait_output_clear = [record](uint64_t generation, Clock::duration limit) {
    return wait_output_clear(*record, generation, limit);
  };
  table.close_output_presenter = [presenter] { close_windows_output_presenter(presenter); };
  table.wait_presented_through = [record](uint64_t activation, uint64_t session, uint64_t sequence,
                                          Clock::duration limit) {
    return wait_presented_through(*record, activation, session, sequence, limit);
  };
  table.shutdown_output_presenter =
      [presenter](Clock::duration deadline) -> std::expected<void, std::string> {
    auto done = shutdown_windows_output_presenter(presenter, deadline);
    if (!done) return std::unexpected(done.error().text());
    return {};
  };
  return table;
}

}  // namespace quorvane::output_presenter
