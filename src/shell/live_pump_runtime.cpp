#include "shell/live_pump_runtime.h"

#include <sys/prctl.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>

#include "json/output.h"
#include "logging/log.h"
#include "shell/framework.h"

namespace quorvane::shell {
namespace {

constexpr std::chrono::milliseconds kSettlePollInterval{5};

// Names the calling thread; the system keeps the first 15 bytes.
void name_drain_thread() {
  const std::string name(kLiveRenderDrainThreadName);
  (void)::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

void report_undrained(std::uint64_t run_id) {
  QV_ERROR("quorvane::live_render_pump", kUndrainedPresentationMessage, {"run_id", run_id});
}

// The runs of `ids` still in the table, looked up under the runtime's lock only.
std::vector<std::shared_ptr<LivePumpRun>> runs_in_table(LiveRenderPumpRuntimeState& runtime,
                                                        const std::vector<std::uint64_t>& ids) {
  std::vector<std::shared_ptr<LivePumpRun>> runs;
  auto registry = runtime.registry.lock_ignoring_poison();
  for (std::uint64_t id : ids) {
    if (auto it = registry->runs.find(id); it != registry->runs.end()) runs.push_back(it->second);
  }
  return runs;
}

// Waits until every run has settled or `bound` has passed; never holds two locks at once.
void wait_for_settled(const std::vector<std::shared_ptr<LivePumpRun>>& runs,
                      std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (const auto& run : runs) {
    while (!live_pump_run_is_settled(*run)) {
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(kSettlePollInterval);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Live presentation.

void LivePresentation::complete(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  complete_ = true;
  error_ = std::move(error);
}

bool LivePresentation::is_complete() const {
  std::lock_guard lock(mutex_);
  return complete_;
}

std::expected<void, std::string> LivePresentation::outcome() const {
  std::lock_guard lock(mutex_);
  if (error_) return std::unexpected(*error_);
  return {};
}

void LivePresentation::mark_finished() {
  std::lock_guard lock(mutex_);
  finished_ = true;
}

bool LivePresentation::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

// ---------------------------------------------------------------------------------------
// Runs.

LivePumpRun::LivePumpRun(std::uint64_t run_id)
    : id(run_id), status(std::make_shared<SharedRunStatus>()) {
  status->status.runId = run_id;
}

std::shared_ptr<LivePumpRun> register_live_pump_run(
    LiveRenderPumpRuntimeState& state, std::shared_ptr<LivePresentation> presentation) {
  auto registry = state.registry.lock_ignoring_poison();
  const std::uint64_t id = registry->next_run_id++;
  auto run = std::make_shared<LivePumpRun>(id);
  run->lock.lock_ignoring_poison()->presentation = std::move(presentation);
  if (registry->current) {
    finish_live_pump_run(state, *registry->current, LivePumpStopReason::superseded);
  }
  registry->current = run;
  registry->runs.emplace(id, run);
  state.current_run_token.store(id, std::memory_order_release);
  return run;
}

bool finish_live_pump_run(LiveRenderPumpRuntimeState& state, LivePumpRun& run,
                          LivePumpStopReason reason) {
  std::lock_guard lock(run.status->mutex);
  LiveRenderPumpRunStatus& s = run.status->status;
  if (s.phase == LivePumpPhase::stopped) {
    if (reason == LivePumpStopReason::superseded && s.stopReason == LivePumpStopReason::requested) {
      s.stopReason = LivePumpStopReason::superseded;
      return true;
    }
    return false;
  }
  std::uint64_t expected = run.id;
  if (!state.current_run_token.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
    return false;
  }
  s.phase = LivePumpPhase::stopped;
  s.stopReason = reason;
  return true;
}

void note_recently_finished_run(LiveRenderPumpRegistry& registry, std::uint64_t id) {
  auto& ids = registry.recently_finished;
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
  ids.push_back(id);
  while (ids.size() > kRecentlyFinishedRunLimit) ids.pop_front();
}

LivePumpCleanupRuns stop_all_runs_for_cleanup(LiveRenderPumpRuntimeState& state) {
  LivePumpCleanupRuns collected;
  auto registry = state.registry.lock_ignoring_poison();
  if (registry->current) {
    finish_live_pump_run(state, *registry->current, LivePumpStopReason::superseded);
  }
  for (auto& [id, run] : registry->runs) {
    finish_live_pump_run(state, *run, LivePumpStopReason::superseded);
    run->stop_requested.store(true, std::memory_order_release);
    collected.run_ids.push_back(id);
    if (auto presentation = run->lock.lock_ignoring_poison()->presentation) {
      collected.presentations.push_back(std::move(presentation));
    }
  }
  return collected;
}

bool live_pump_run_is_settled(const LivePumpRun& run, const LivePumpRun::Slot& locked) {
  {
    std::lock_guard lock(run.status->mutex);
    if (run.status->status.phase != LivePumpPhase::stopped) return false;
  }
  if (run.has_worker.load(std::memory_order_acquire) &&
      !run.worker_finished.load(std::memory_order_acquire)) {
    return false;
  }
  return !locked.presentation || locked.presentation->is_complete();
}

bool live_pump_run_is_settled(LivePumpRun& run) {
  auto slot = run.lock.lock_ignoring_poison();
  return live_pump_run_is_settled(run, *slot);
}

std::expected<void, std::string> take_live_pump_run_outcome(LivePumpRun&,
                                                            LivePumpRun::Slot& locked) {
  if (!locked.presentation) return {};
  if (auto outcome = locked.presentation->outcome(); !outcome) return outcome;
  locked.presentation->mark_finished();
  locked.presentation.reset();
  return {};
}

void release_shared_frame_run(SharedFrameTransport& transport, std::uint64_t run_id) {
  auto binding = transport.lock.lock_ignoring_poison();
  if (binding->bound_run != run_id) return;
  for (auto& post : binding->posts) {
    if (post.run_id == run_id) post.released = true;
  }
  binding->bound_run.reset();
}

// ---------------------------------------------------------------------------------------
// The process clean-up.

bool start_process_cleanup(const std::shared_ptr<LiveRenderPumpRuntimeState>& runtime,
                           const ProcessCleanupServices& services) {
  if (!runtime) return false;
  LivePumpCleanupRuns runs = stop_all_runs_for_cleanup(*runtime);
  if (runs.run_ids.empty()) return false;
  try {
    std::thread([runtime, services, ids = std::move(runs.run_ids),
                 presentations = std::move(runs.presentations)]() mutable {
      name_drain_thread();
      process_cleanup(*runtime, services, ids);
      presentations.clear();
      if (services.finished) services.finished();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // the lambda's copies of the handles are gone with it
  }
  return true;
}

bool start_process_cleanup(App& app, const ProcessCleanupServices& services) {
  return start_process_cleanup(app.try_state<LiveRenderPumpRuntimeState>(), services);
}

void process_cleanup(LiveRenderPumpRuntimeState& runtime, const ProcessCleanupServices& services,
                     const std::vector<std::uint64_t>& run_ids) {
  // The runs were just told to stop: give their workers and presentations time to finish.
  wait_for_settled(runs_in_table(runtime, run_ids), services.settle_wait);

  for (std::uint64_t id : run_ids) {
    std::shared_ptr<LivePumpRun> run;
    {
      auto registry = runtime.registry.lock_ignoring_poison();
      const auto& finished = registry->recently_finished;
      if (std::find(finished.begin(), finished.end(), id) != finished.end()) continue;
      if (auto it = registry->runs.find(id); it != registry->runs.end()) run = it->second;
    }
    if (!run) {
      report_undrained(id);
      continue;
    }

    bool drained = false;
    bool release_shared_frames = false;
    {
      auto slot = run->lock.lock_ignoring_poison();
      if (run->drained.load(std::memory_order_acquire)) {
        drained = true;
      } else if (live_pump_run_is_settled(*run, *slot) &&
                 take_live_pump_run_outcome(*run, *slot).has_value()) {
        run->drained.store(true, std::memory_order_release);
        if (services.drop_canvas_output_run_entries) services.drop_canvas_output_run_entries(id);
        release_shared_frames = !slot->presentation;
        drained = true;
      }
    }
    if (!drained) {
      report_undrained(id);
      continue;
    }
    if (release_shared_frames) {
      release_shared_frame_run(runtime.shared_frame_transport, id);
      run->shared_frames.lock_ignoring_poison()->bound = false;
    }

    auto registry = runtime.registry.lock_ignoring_poison();
    note_recently_finished_run(*registry, id);
    std::erase_if(registry->runs, [&](const auto& entry) {
      return entry.second->drained.load(std::memory_order_acquire);
    });
  }
}

// ---------------------------------------------------------------------------------------
// The stop record.

std::string write_live_render_pump_stop_result(const LiveRenderPumpStopResult& result) {
  std::string out;
  out.reserve(64 + result.status.size() +
              (result.terminal_frame ? result.terminal_frame->size() : 4));
  out += "{\"runId\":";
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, result.run_id).ptr;
  out.append(digits, end);
  out += ",\"status\":";
  out += result.status.empty() ? std::string_view("null") : std::string_view(result.status);
  out += ",\"terminalFrame\":";
  out +=
      result.terminal_frame ? std::string_view(*result.terminal_frame) : std::string_view("null");
  if (result.error) {
    out += ",\"error\":";
    json::append_quoted(out, *result.error);
  }
  out += '}';
  return out;
}

std::expected<void, std::string> emit_live_render_pump_stopped(
    ShellFramework& framework, const LiveRenderPumpStopResult& result) {
  return framework.emit(kLiveRenderPumpStoppedEvent, write_live_render_pump_stop_result(result),
                        "main");
}

}  // namespace quorvane::shell
