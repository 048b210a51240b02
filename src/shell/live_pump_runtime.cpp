/*
 * Keeps the table of live pump runs and takes each run from registration through stop to
 * finalization. Registering a run supersedes the earlier ones, and a stop marks the status record,
 * signals the stop events and hands back latches for the caller to wait on outside the locks. A
 * run leaves the table only when it is settled and finalized. Locks nest in one order: registry,
 * then slots or a run's finalized flag, then the run's status or latch. The process clean-up runs
 * the same steps on a detached thread, which a global census counts until it leaves.
 */
#include "shell/live_pump_runtime.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

#include "json/output.h"
#include "logging/log.h"
#include "shell/framework.h"

namespace quorvane::shell {
namespace {

constexpr std::string_view kLogTarget = "quorvane::live_render_pump";
// The pause between two looks at an unsettled run, and so roughly how late wait_for_settled may
// notice a change.
constexpr std::chrono::milliseconds kSettlePollInterval{5};

// Names the calling thread; the system keeps the first 15 bytes.
void name_drain_thread() {
  const std::string name(kLiveRenderDrainThreadName);
  (void)::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

void report_undrained(std::uint64_t run_id) {
  QV_ERROR(kLogTarget, kUndrainedPresentationMessage, {"run_id", run_id});
}

std::string errno_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

void close_fd(int& fd) {
  if (fd >= 0) (void)::close(fd);  // a failure to close is of no consequence here
  // The -1 makes a second call do nothing, so a descriptor number the system has since reused is
  // not closed by mistake.
  fd = -1;
}

// The runs of `ids` still in the table, looked up under the registry lock only.
std::vector<std::shared_ptr<LivePumpRun>> runs_in_table(LiveRenderPumpRuntimeState& runtime,
                                                        const std::vector<std::uint64_t>& ids) {
  std::vector<std::shared_ptr<LivePumpRun>> runs;
  auto registry = runtime.registry.lock_ignoring_poison();
  for (std::uint64_t id : ids) {
    // Ids no longer in the table are skipped, so the result may be shorter than `ids`. The shared
    // pointers keep the runs alive after the lock is released.
    if (auto it = registry->runs.find(id); it != registry->runs.end()) runs.push_back(it->second);
  }
  return runs;
}

// Waits until every run has settled or `bound` has passed; never holds two locks at once.
void wait_for_settled(const std::vector<std::shared_ptr<LivePumpRun>>& runs,
                      std::chrono::milliseconds bound) {
  // One deadline serves all runs together. With a bound of 100 ms, a first run that settles after
  // 80 ms leaves about 20 ms for the rest. A run already settled costs no time, even with a bound
  // of zero.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (const auto& run : runs) {
    while (!live_pump_run_is_settled(*run)) {
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(kSettlePollInterval);
    }
  }
}

bool remembered(const LiveRenderPumpRegistry& registry, std::uint64_t id) {
  const auto& ids = registry.finalized_run_ids;
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Under `run`'s latch lock: a reference to its completion latch, if any.
PresentationLatchHandle completion_latch_of(LivePumpRun& run) {
  // The handle is copied while the temporary guard still holds the lock, so the caller can use the
  // latch with no lock held.
  return *run.completion_latch.lock_ignoring_poison();
}

std::uint64_t next_run_id(std::uint64_t id) {
  // Zero is skipped on wrap-around because a marker of 0 means that no run is registered: 2^64 - 1
  // is followed by 1.
  return id + 1 == 0 ? 1 : id + 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Transport, stop event and timer.

std::string_view live_pump_transport_name(const LivePumpTransport& transport) {
  return is_shared_buffer_transport(transport) ? "windowsSharedBuffer" : "nativePresent";
}

bool is_shared_buffer_transport(const LivePumpTransport& transport) {
  return std::holds_alternative<WindowsSharedBufferTransport>(transport);
}

std::expected<PumpStopEvent, std::string> PumpStopEvent::create() {
  // Non-blocking, so that signal() gets EAGAIN from a full counter instead of hanging.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(kStopEventCreateFailed) + errno_text(errno));
  return PumpStopEvent(fd);
}

// The source is left with -1, which its destructor ignores, so one object owns the descriptor at a
// time.
PumpStopEvent::PumpStopEvent(PumpStopEvent&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PumpStopEvent& PumpStopEvent::operator=(PumpStopEvent&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first; the self-assignment test above keeps that from
    // closing the one being moved.
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PumpStopEvent::~PumpStopEvent() {
  close_fd(fd_);
}

void PumpStopEvent::signal() const {
  const std::uint64_t one = 1;
  ssize_t written = 0;
  do {
    // A write interrupted by a signal handler is repeated; otherwise the stop request would be
    // lost.
    written = ::write(fd_, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  // A full counter (EAGAIN) means it was written before: it is readable already.
  if (written < 0 && errno != EAGAIN) {
    QV_WARN(kLogTarget, kStopEventSignalFailed,
            {"module_path", "live_render_pump_runtime::deadline_wait"},
            {"error", errno_text(errno)});
  }
}

bool PumpStopEvent::is_signalled() const {
  // Polls with a zero timeout and does not read the counter, so asking never blocks and never uses
  // up the signal.
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

std::expected<PumpDeadlineTimer, std::string> PumpDeadlineTimer::create() {
  // The monotonic clock keeps deadlines unaffected by changes to the wall-clock time.
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(kTimerCreateFailed) + errno_text(errno));
  return PumpDeadlineTimer(fd);
}

PumpDeadlineTimer::PumpDeadlineTimer(PumpDeadlineTimer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

PumpDeadlineTimer& PumpDeadlineTimer::operator=(PumpDeadlineTimer&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PumpDeadlineTimer::~PumpDeadlineTimer() {
  close_fd(fd_);
}

// ---------------------------------------------------------------------------------------
// Runs and the registry.

LivePumpRun::LivePumpRun(LivePumpTransport transport_in, LivePumpRunHandle slot_in,
                         PumpStopEvent stop_event_in, PumpDeadlineTimer deadline_timer_in,
                         std::shared_ptr<const LiveStackItems> items,
                         std::shared_ptr<shared_frames::SharedFrameRingState> editor_ring)
    : transport(std::move(transport_in)),
      slot(std::move(slot_in)),
      run_id(slot.generation),
      stop_event(std::move(stop_event_in)),
      deadline_timer(std::move(deadline_timer_in)),
      editor_ring_(std::move(editor_ring)) {
  live_parameters.lock_ignoring_poison()->items = std::move(items);
}

// Gives back the ring's frames for this run id even if finalization never happened. The
// shared_frames_held flag is not consulted, so the release may be a second one after
// finalize_live_pump_run.
LivePumpRun::~LivePumpRun() {
  auto held = shared_frames_held.lock_ignoring_poison();
  if (editor_ring_) shared_frames::release_shared_frame_run(*editor_ring_, run_id);
  *held = false;
}

// The pointer to the process-wide ring is built on an empty owner: it can be used like any shared
// pointer but never deletes the ring.
LiveRenderPumpRuntimeState::LiveRenderPumpRuntimeState()
    : LiveRenderPumpRuntimeState(std::shared_ptr<shared_frames::SharedFrameRingState>(
          std::shared_ptr<void>(), &shared_frames::editor_shared_frame_ring())) {}

LiveRenderPumpRuntimeState::LiveRenderPumpRuntimeState(
    std::shared_ptr<shared_frames::SharedFrameRingState> ring)
    : current_generation(std::make_shared<PumpGenerationMarker>()),
      worker_lock(std::make_shared<std::mutex>()),
      editor_ring(std::move(ring)) {}

std::expected<LivePumpRegistration, std::string> register_live_pump_run(
    LiveRenderPumpRuntimeState& state, LivePumpTransport transport,
    std::shared_ptr<const LiveStackItems> items,
    std::shared_ptr<live::PreparedLivePumpRun> prepared) {
  // Both descriptors are created before any state is touched, so a failure here uses up no id and
  // leaves the earlier runs going.
  auto stop_event = PumpStopEvent::create();
  if (!stop_event) return std::unexpected(std::move(stop_event.error()));
  auto timer = PumpDeadlineTimer::create();
  if (!timer) return std::unexpected(std::move(timer.error()));

  // Held to the end of the function, so stop requests and clean-ups see the registration either
  // whole or not at all.
  auto registry = state.registry.lock_ignoring_poison();
  prune_finalized_live_pump_runs(*registry);

  LivePumpRunHandle slot;
  {
    auto slots = state.slots.lock_ignoring_poison();
    // The generation doubles as the run id, which is why the marker, the status record and the
    // table key can be compared directly.
    const std::uint64_t id = slots->next_generation;
    slots->next_generation = next_run_id(id);
    slot.marker = state.current_generation;
    slot.status = std::make_shared<SharedRunStatus>();
    slot.generation = id;
    slot.status->status.runId = id;
    slot.status->status.presentationContract = is_shared_buffer_transport(transport) ? 1 : 0;
    // From this store on, the old run fails the test for being current, even before its own record
    // is updated below.
    state.current_generation->current.store(id, std::memory_order_release);
    std::optional<LivePumpRunHandle> old = std::exchange(slots->active_slot, slot);
    if (old) {
      // Done by hand because finish_live_pump_run would refuse: the marker no longer holds the old
      // generation.
      std::lock_guard lock(old->status->mutex);
      LiveRenderPumpRunStatus& s = old->status->status;
      // A run that ended as completed or failed keeps its reason; one still going, or stopped on
      // request, becomes superseded.
      if (s.phase != LivePumpPhase::stopped || s.stopReason == LivePumpStopReason::requested) {
        s.phase = LivePumpPhase::stopped;
        s.stopReason = LivePumpStopReason::superseded;
      }
    }
  }

  auto run = std::make_shared<LivePumpRun>(std::move(transport), slot, std::move(*stop_event),
                                           std::move(*timer), std::move(items),
                                           state.editor_ring);
  LivePumpRegistration registration;
  // The new run is not in the table yet, so this loop neither signals it nor lists it as
  // superseded.
  for (auto& [id, earlier] : registry->runs) {
    registration.superseded_ids.push_back(id);
    earlier->stop_event.signal();
    if (auto latch = completion_latch_of(*earlier)) registration.latches.push_back(latch);
  }
  registry->runs.insert_or_assign(slot.generation, run);
  // Replaces the previous entry, which gives up its reference to the earlier run's prepared data.
  registry->current_run = PreparedRunEntry{std::move(prepared), run};
  registration.run = std::move(run);
  registration.run_id = slot.generation;
  return registration;
}

// Stops a run at most once; true means this call changed the record. The first reason stands,
// except that superseded may replace requested.
bool finish_live_pump_run(const LivePumpRunHandle& slot, LivePumpStopReason reason) {
  std::lock_guard lock(slot.status->mutex);
  LiveRenderPumpRunStatus& s = slot.status->status;
  if (s.phase == LivePumpPhase::stopped) {
    if (reason == LivePumpStopReason::superseded && s.stopReason == LivePumpStopReason::requested) {
      s.stopReason = LivePumpStopReason::superseded;
      return true;
    }
    return false;
  }
  std::uint64_t expected = slot.generation;
  // Clears the marker only if it still names this run. For generation 7, a marker of 7 becomes 0
  // and the run stops; a marker of 8 stays, and so does the record. Doing it under the status
  // mutex keeps phase and marker in step for the counter functions.
  if (!slot.marker->current.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
    return false;
  }
  s.phase = LivePumpPhase::stopped;
  s.stopReason = reason;
  return true;
}

void finish_active_live_pump_run(LiveRenderPumpRuntimeState& state, bool only_id, std::uint64_t id,
                                 LivePumpStopReason reason) {
  auto slots = state.slots.lock_ignoring_poison();
  // `id` matters only when `only_id` is set; otherwise whichever run holds the slot is finished.
  if (slots->active_slot && (!only_id || slots->active_slot->generation == id)) {
    finish_live_pump_run(*slots->active_slot, reason);
  }
}

std::optional<LiveRenderPumpRunStatus> live_render_pump_status_snapshot(
    LiveRenderPumpRuntimeState& state) {
  auto slots = state.slots.lock_ignoring_poison();
  // Finishing a run leaves its slot in place, so a stopped run's last counters can still be read
  // here.
  if (!slots->active_slot) return std::nullopt;
  std::lock_guard lock(slots->active_slot->status->mutex);
  return slots->active_slot->status->status;
}

LiveRenderPumpRunStatus read_live_pump_run_status(const LivePumpRun& run) {
  std::lock_guard lock(run.status().mutex);
  return run.status().status;
}

LivePumpStopRequest request_live_pump_stop(LiveRenderPumpRuntimeState& state, bool only_id,
                                           std::uint64_t id) {
  LivePumpStopRequest result;
  // Registration needs this lock too, so the active run cannot change between the snapshot and the
  // finish below.
  auto registry = state.registry.lock_ignoring_poison();
  const auto snapshot = live_render_pump_status_snapshot(state);
  // An empty result means that no run was ever made active or that another id is active; nothing
  // has been signalled then.
  if (!snapshot || (only_id && snapshot->runId != id)) return result;
  // The run may already be pruned while its status is still in the slot; result.run then stays
  // null.
  if (auto it = registry->runs.find(snapshot->runId); it != registry->runs.end()) {
    result.run = it->second;
  }
  finish_active_live_pump_run(state, true, snapshot->runId, LivePumpStopReason::requested);
  if (registry->current_run && registry->current_run->run->run_id == snapshot->runId) {
    registry->current_run.reset();
  }
  // Signals every run in the table, not just the requested one, so earlier runs still winding down
  // are covered and their latches are returned as well.
  for (auto& [run_id, run] : registry->runs) {
    run->stop_event.signal();
    if (auto latch = completion_latch_of(*run)) result.latches.push_back(std::move(latch));
  }
  return result;
}

LivePumpCleanupRuns supersede_and_collect_live_runs(LiveRenderPumpRuntimeState& state) {
  LivePumpCleanupRuns collected;
  auto registry = state.registry.lock_ignoring_poison();
  // The active run is finished first through its slot, since it may no longer be in the table.
  finish_active_live_pump_run(state, false, 0, LivePumpStopReason::superseded);
  registry->current_run.reset();
  for (auto& [id, run] : registry->runs) {
    // Turns a requested stop into superseded; for a run already stopped for another reason it
    // changes nothing.
    finish_live_pump_run(run->slot, LivePumpStopReason::superseded);
    run->stop_event.signal();
    collected.run_ids.push_back(id);
    if (auto latch = completion_latch_of(*run)) collected.latches.push_back(std::move(latch));
  }
  return collected;
}

// Settled means that the phase is stopped and the completion latch, if there is one, is set. The
// status lock is released before the latch is looked up, so the two are never held together.
bool live_pump_run_is_settled(LivePumpRun& run) {
  {
    std::lock_guard lock(run.status().mutex);
    if (run.status().status.phase != LivePumpPhase::stopped) return false;
  }
  const PresentationLatchHandle latch = completion_latch_of(run);
  return !latch || latch->is_set();
}

// Asks the Canvas Output binding how the run ended. Without an error the binding is dropped, and
// later calls return nothing. With an error the binding stays, so the next call asks it again.
std::optional<std::string> take_live_pump_run_outcome(LivePumpRun& run) {
  std::optional<std::string> error;
  {
    auto binding = run.canvas_output_binding.lock_ignoring_poison();
    if (!*binding) return std::nullopt;
    error = (*binding)->outcome();
    if (!error) {
      binding->reset();
      return std::nullopt;
    }
  }
  std::lock_guard lock(run.status().mutex);
  LiveRenderPumpRunStatus& s = run.status().status;
  // A presentation error overrides only the two reasons that report a normal end. A run stopped as
  // superseded or renderFailed keeps that reason.
  if (s.phase == LivePumpPhase::stopped && (s.stopReason == LivePumpStopReason::requested ||
                                            s.stopReason == LivePumpStopReason::completed)) {
    s.stopReason = LivePumpStopReason::presentFailed;
  }
  return error;
}

std::optional<std::string> take_live_pump_run_outcome_by_id(LiveRenderPumpRuntimeState& state,
                                                            std::uint64_t id) {
  std::shared_ptr<LivePumpRun> run;
  {
    auto registry = state.registry.lock_ignoring_poison();
    // Only the lookup happens under the registry lock; the shared pointer keeps the run alive
    // while its outcome is taken.
    if (auto it = registry->runs.find(id); it != registry->runs.end()) run = it->second;
  }
  if (!run) return std::nullopt;
  return take_live_pump_run_outcome(*run);
}

std::optional<std::string> live_pump_run_terminal_frame(LivePumpRun& run) {
  return run.terminal_frame.lock_ignoring_poison()->report;
}

void note_finalized_live_pump_run(LiveRenderPumpRegistry& registry, std::uint64_t id) {
  auto& ids = registry.finalized_run_ids;
  // An id is kept once, oldest first. When the list passes its limit the oldest ids are forgotten,
  // and finalizing such an id after its run was pruned reports missing.
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
  ids.push_back(id);
  while (ids.size() > kRecentlyFinishedRunLimit) ids.pop_front();
}

void prune_finalized_live_pump_runs(LiveRenderPumpRegistry& registry) {
  std::erase_if(registry.runs, [](const auto& entry) {
    LivePumpRun& run = *entry.second;
    // Both conditions are needed: a run that is settled but not finalized may still have an error
    // to report or frames to give back. The caller holds the registry lock, and this takes the
    // finalized lock inside it.
    return live_pump_run_is_settled(run) && *run.finalized.lock_ignoring_poison();
  });
}

// Finalizes a run once and can be repeated: a remembered id reports finalized with no further
// work, and an unsettled one can be tried again later.
LivePumpFinalization finalize_live_pump_run(LiveRenderPumpRuntimeState& state, std::uint64_t id,
                                            const DiscardCanvasOutputFrames& discard) {
  std::shared_ptr<LivePumpRun> run;
  {
    auto registry = state.registry.lock_ignoring_poison();
    if (remembered(*registry, id)) return LivePumpFinalization::finalized;
    auto it = registry->runs.find(id);
    if (it == registry->runs.end()) return LivePumpFinalization::missing;
    run = it->second;
  }
  {
    auto finalized = run->finalized.lock_ignoring_poison();
    if (!*finalized) {
      // A presentation error also counts as unsettled. The flag stays false, so the run remains in
      // the table and its frames are not released here.
      if (!live_pump_run_is_settled(*run) || take_live_pump_run_outcome(*run)) {
        return LivePumpFinalization::unsettled;
      }
      *finalized = true;
      // Runs under the finalized lock, so the callback must neither finalize this run nor take the
      // registry lock, which pruning holds while it waits for this one.
      if (discard) discard(id);
      if (is_shared_buffer_transport(run->transport)) {
        auto held = run->shared_frames_held.lock_ignoring_poison();
        shared_frames::release_shared_frame_run(*state.editor_ring, id);
        *held = false;
      }
    }
  }
  // Taken only after the finalized lock is released, because pruning locks that same flag again.
  // `run` was declared earlier and so outlives this guard: if it is the last reference, the run is
  // destroyed outside the registry lock.
  auto registry = state.registry.lock_ignoring_poison();
  note_finalized_live_pump_run(*registry, id);
  prune_finalized_live_pump_runs(*registry);
  return LivePumpFinalization::finalized;
}

bool finalize_stale_live_pump_run(LiveRenderPumpRuntimeState& state, std::uint64_t id,
                                  const DiscardCanvasOutputFrames& discard) {
  // Unsettled and missing both come out as false; call finalize_live_pump_run to tell them apart.
  return finalize_live_pump_run(state, id, discard) == LivePumpFinalization::finalized;
}

// ---------------------------------------------------------------------------------------
// The process clean-up.

bool start_process_cleanup(const std::shared_ptr<LiveRenderPumpRuntimeState>& runtime,
                           const ProcessCleanupServices& services) {
  if (!runtime) return false;
  // The runs are stopped here on the caller's thread, so a false from a failed thread start below
  // still leaves them superseded and signalled.
  LivePumpCleanupRuns runs = supersede_and_collect_live_runs(*runtime);
  if (runs.run_ids.empty()) return false;
  // Counted before the thread exists; otherwise a wait_for_live_pump_threads call right after this
  // could see zero and return too early.
  enter_live_pump_thread();
  try {
    std::thread([runtime = runtime, services = services, ids = std::move(runs.run_ids),
                 latches = std::move(runs.latches)]() mutable {
      name_drain_thread();
      process_cleanup(*runtime, services, ids);
      latches.clear();
      // Called before the census count drops, so whoever waits for the threads knows that the
      // callback has returned.
      if (services.finished) services.finished();
      // Nothing of the drain outlives its count.
      runtime.reset();
      services = {};
      leave_live_pump_thread();
    }).detach();
  } catch (const std::system_error&) {
    leave_live_pump_thread();
    return false;  // the lambda's copies of the handles are gone with it
  }
  return true;
}

namespace {

// Counts pump threads that have entered and not yet left, so that detached threads can still be
// waited for.
struct LivePumpThreadCensus {
  std::mutex mutex;
  std::condition_variable left;
  std::size_t alive = 0;
};

LivePumpThreadCensus& thread_census() {
  static auto* census = new LivePumpThreadCensus;  // never destroyed: threads may leave at exit
  return *census;
}

}  // namespace

// Each call needs exactly one leave_live_pump_thread; a missing one makes later waits run into
// their bound.
void enter_live_pump_thread() {
  std::lock_guard lock(thread_census().mutex);
  ++thread_census().alive;
}

void leave_live_pump_thread() {
  LivePumpThreadCensus& census = thread_census();
  std::lock_guard lock(census.mutex);
  // The count is unsigned, so leaving without having entered would wrap it to a huge number.
  --census.alive;
  census.left.notify_all();
}

std::size_t live_pump_threads_alive() {
  std::lock_guard lock(thread_census().mutex);
  return thread_census().alive;
}

bool wait_for_live_pump_threads(std::chrono::milliseconds bound) {
  LivePumpThreadCensus& census = thread_census();
  std::unique_lock lock(census.mutex);
  // Returns true at once if no thread is alive, and false if some still are when the bound passes.
  return census.left.wait_for(lock, bound, [&] { return census.alive == 0; });
}

bool start_process_cleanup(App& app, const ProcessCleanupServices& services) {
  return start_process_cleanup(app.try_state<LiveRenderPumpRuntimeState>(), services);
}

void process_cleanup(LiveRenderPumpRuntimeState& runtime, const ProcessCleanupServices& services,
                     const std::vector<std::uint64_t>& run_ids) {
  // The runs were just told to stop: give their workers and presentations time to finish.
  wait_for_settled(runs_in_table(runtime, run_ids), services.settle_wait);
  // Each id is tried even if the wait ran out. An id whose run is gone and no longer remembered
  // counts as missing and is reported too.
  for (std::uint64_t id : run_ids) {
    if (finalize_live_pump_run(runtime, id, services.drop_canvas_output_run_entries) !=
        LivePumpFinalization::finalized) {
      report_undrained(id);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Status and the stop record.

records::LiveRenderPumpStatus live_pump_status_record(const LiveRenderPumpRunStatus& status) {
  records::LiveRenderPumpStatus out;
  out.runId = status.runId;
  // 1 is the value that registration stores for the shared buffer transport; any other value maps
  // to the native contract.
  out.presentationContract = status.presentationContract == 1
                                 ? records::PresentationContract::acknowledged_frame_slots
                                 : records::PresentationContract::native_producer_ui_observer;
  // Converted by number, as is the stop reason, so both pairs of enums must keep the same
  // numbering.
  out.phase = static_cast<records::LiveRenderPumpPhase>(status.phase);
  // The none value has no counterpart in the record; the field is simply left unset.
  if (status.stopReason != LivePumpStopReason::none) {
    out.stopReason = static_cast<records::LiveRenderPumpStopReason>(status.stopReason);
  }
  auto& c = out.counters;
  const auto n = [&](LivePumpCounter which) { return status.counter(which); };
  // Copied field by field: a new counter reaches the record only if it gets its own line here.
  c.renderedFrames = n(LivePumpCounter::renderedFrames);
  c.presentedFrames = n(LivePumpCounter::presentedFrames);
  c.droppedPresentations = n(LivePumpCounter::droppedPresentations);
  c.skippedDeadlines = n(LivePumpCounter::skippedDeadlines);
  c.staleOutputs = n(LivePumpCounter::staleOutputs);
  c.gpuResidentFrames = n(LivePumpCounter::gpuResidentFrames);
  c.cpuMaterializedFrames = n(LivePumpCounter::cpuMaterializedFrames);
  c.tailReadbacks = n(LivePumpCounter::tailReadbacks);
  c.seedUploads = n(LivePumpCounter::seedUploads);
  c.editorNativeGpuSubmissions = n(LivePumpCounter::editorNativeGpuSubmissions);
  c.editorNativeByteSubmissions = n(LivePumpCounter::editorNativeByteSubmissions);
  c.editorSharedBufferWrites = n(LivePumpCounter::editorSharedBufferWrites);
  c.outputReadbacks = n(LivePumpCounter::outputReadbacks);
  c.temporalPreviousCaptures = n(LivePumpCounter::temporalPreviousCaptures);
  c.temporalHistoryRingCopies = n(LivePumpCounter::temporalHistoryRingCopies);
  c.temporalHistoryRingCopyBytes = n(LivePumpCounter::temporalHistoryRingCopyBytes);
  return out;
}

std::string write_live_pump_run_status(const LiveRenderPumpRunStatus& status) {
  return records::write_live_render_pump_status(live_pump_status_record(status));
}

// Status and terminal frame are inserted as they are and must already be valid JSON; only the
// error text is quoted. Run 7 with an empty status, no frame and no error gives
// {"runId":7,"status":null,"terminalFrame":null}.
std::string write_live_render_pump_stop_result(const LiveRenderPumpStopResult& result) {
  std::string out;
  // The 4 is the length of null. The error text is not counted, so a result with one may make the
  // string grow.
  out.reserve(64 + result.status.size() +
              (result.terminal_frame ? result.terminal_frame->size() : 4));
  out += "{\"runId\":";
  // A 64-bit number takes at most 20 characters, so the conversion cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, result.run_id).ptr;
  out.append(digits, end);
  out += ",\"status\":";
  out += result.status.empty() ? std::string_view("null") : std::string_view(result.status);
  out += ",\"terminalFrame\":";
  out +=
      result.terminal_frame ? std::string_view(*result.terminal_frame) : std::string_view("null");
  // Without an error the key is left out rather than written as null, unlike the two fields before
  // it.
  if (result.error) {
    out += ",\"error\":";
    json::append_quoted(out, *result.error);
  }
  out += '}';
  return out;
}

std::expected<void, std::string> emit_live_render_pump_stopped(
    ShellFramework& framework, const LiveRenderPumpStopResult& result) {
  // Addressed to the "main" label; a failure to emit is returned to the caller rather than logged
  // here.
  return framework.emit(kLiveRenderPumpStoppedEvent, write_live_render_pump_stop_result(result),
                        "main");
}

}  // namespace quorvane::shell
