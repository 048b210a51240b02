/*
 * Takes a prepared live run out of the registry and brings it to a started worker. The request is
 * first checked against the capture session and the current registry entry, while a refusal still
 * leaves that entry in its slot. The run and its prepared data then move into an `ArmedRun`, which
 * outlives the registry lock and feeds the ring claim and the worker package. A ring claim or
 * thread start that fails goes through `fail_live_pump_startup`, so the run ends stopped and does
 * not stay in the running phase.
 */
#include "live/live_arm.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "live/live_prepare.h"

namespace quorvane::live {
namespace {

std::string_view phase_name(shell::LivePumpPhase phase) {
  switch (phase) {
    case shell::LivePumpPhase::prepared:
      return "Prepared";
    case shell::LivePumpPhase::running:
      return "Running";
    case shell::LivePumpPhase::stopped:
      return "Stopped";
  }
  // Reached only by a value outside the three enumerators.
  return "Stopped";
}

// A program with an empty binding list counts as none, so such a run needs no capture session.
bool has_live_audio_bindings(const PreparedLivePumpRun& prepared) {
  return prepared.request.liveAudioProgram && !prepared.request.liveAudioProgram->bindings.empty();
}

// What steps 4 to 10 leave for the worker's start.
struct ArmedRun {
  std::shared_ptr<PreparedLivePumpRun> prepared;
  std::shared_ptr<shell::LivePumpRun> run;
  shell::PresentationLatchHandle latch;
};

}  // namespace

std::string fail_live_pump_startup(shell::LivePumpRun& run,
                                   const shell::PresentationLatchHandle& latch,
                                   const LiveWorkerServices& services, std::string error) {
  shell::finish_live_pump_run(run.slot, shell::LivePumpStopReason::startupFailed);
  {
    // Both locks are held across the release, so whoever takes either one sees the released frames
    // and the cleared flag as one step. Code that needs both must take them in this order, or the
    // two sides can deadlock.
    auto finalized = run.finalized.lock_ignoring_poison();
    auto held = run.shared_frames_held.lock_ignoring_poison();
    shared_frames::release_shared_frame_run(services.ring(), run.run_id);
    *held = false;
  }
  shell::LiveRenderPumpStopResult stopped = live_pump_stop_result(run, error);
  // The latch is set before the event goes out, so a listener that is slow or throws cannot hold
  // up a thread waiting for the run to settle.
  if (latch) latch->set();
  if (services.emit_stopped) {
    try {
      services.emit_stopped(stopped);
    } catch (...) {
      // the stop is recorded in the run; the event is not essential
    }
  }
  // The text is handed back so that callers can fail the run and wrap the error in a single return
  // statement.
  return error;
}

std::expected<bool, std::string> arm_live_render_pump(shell::LiveRenderPumpRuntimeState& state,
                                                      const LiveArmServices& services,
                                                      const LivePumpArmRequest& request,
                                                      std::string_view window_label) {
  // 1. Only the main window arms.
  if (window_label != "main") {
    return std::unexpected(std::string(kMainWindowRequired) + std::string(window_label));
  }
  // 2. The live-audio capture session the token names.
  std::shared_ptr<LiveAudioCaptureSession> capture;
  // Without a token `capture` stays null, which step 6 accepts only for a run that needs no
  // capture. An empty token is refused even if the armed token is empty too.
  if (request.captureSessionToken) {
    std::optional<ArmedLiveAudioCapture> armed;
    if (services.live_audio) armed = services.live_audio();
    if (request.captureSessionToken->empty() || !armed || !armed->session ||
        armed->token != *request.captureSessionToken) {
      return std::unexpected(std::string(kLiveAudioIdentityNotArmed));
    }
    capture = std::move(armed->session);
    if (!capture->capturing()) return std::unexpected(std::string(kLiveAudioCaptureInactive));
  }
  // 3. The continuation's anchor.
  std::optional<std::chrono::steady_clock::time_point> anchor;
  // The clock is read before the registry lock is taken, so any wait for that lock counts as time
  // after the anchor.
  if (request.continuationTimeSeconds) anchor = std::chrono::steady_clock::now();

  ArmedRun armed;
  {
    // 4. The current prepared run, by id.
    auto registry = state.registry.lock_ignoring_poison();
    // A run that is gone or replaced answers false and not an error: there is simply nothing to
    // arm.
    if (!registry->current_run || registry->current_run->run->run_id != request.runId) {
      return false;
    }
    shell::PreparedRunEntry& entry = *registry->current_run;
    if (!entry.prepared) entry.prepared = std::make_shared<PreparedLivePumpRun>();
    const PreparedLivePumpRun& prepared = *entry.prepared;
    // 5. The continuation lies inside the project.
    if (request.continuationTimeSeconds) {
      const double t = *request.continuationTimeSeconds;
      // The negated comparison also refuses a duration that is NaN. With a duration of 10, the
      // times 0 and 9.99 pass and 10 is refused.
      if (!std::isfinite(t) || t < 0 || !(t < prepared.request.project.duration)) {
        return std::unexpected(std::string(kContinuationOutOfRange));
      }
    }
    // 6. The capture session exactly when a native run has live-audio bindings.
    const bool needs_capture = !shell::is_shared_buffer_transport(entry.run->transport) &&
                               has_live_audio_bindings(prepared);
    // A mismatch is refused both ways: bindings without a session, and a session the run would not
    // use. The capture is asked again because it may have stopped since step 2.
    if (needs_capture != static_cast<bool>(capture) || (capture && !capture->capturing())) {
      return std::unexpected(std::string(kLiveAudioArmMismatch));
    }
    // 7. The run leaves the prepared slot.
    armed.prepared = std::move(entry.prepared);
    armed.run = std::move(entry.run);
    // `entry` refers into this slot, so both moves must come before the reset.
    registry->current_run.reset();
    armed.prepared->live_audio_session = capture;
    if (request.continuationTimeSeconds) {
      armed.prepared->request.startTimeSeconds = *request.continuationTimeSeconds;
      armed.prepared->continuation_anchor = anchor;
    }
    shell::LivePumpRun& run = *armed.run;
    // 8. Still the current run.
    const auto current = [&] {
      return run.slot.marker->current.load(std::memory_order_acquire) == run.slot.generation;
    };
    if (!current()) return std::unexpected(std::string(kArmRunStale));
    // 9. Prepared, and now running.
    {
      std::lock_guard lock(run.status().mutex);
      // Asked again under the status mutex, since another run may have become current while this
      // thread waited for it.
      if (!current()) return std::unexpected(std::string(kArmRunStale));
      shell::LiveRenderPumpRunStatus& status = run.status().status;
      if (status.phase != shell::LivePumpPhase::prepared) {
        return std::unexpected("live render pump phase is " +
                               std::string(phase_name(status.phase)) + "; expected Prepared");
      }
      status.phase = shell::LivePumpPhase::running;
    }
    // 10. The completion latch, once.
    armed.latch = std::make_shared<shell::PresentationLatch>();
    {
      auto latch = run.completion_latch.lock_ignoring_poison();
      // A latch already in place marks a run that was given a worker before; it is left untouched.
      if (*latch) return std::unexpected(std::string(kArmRunHasWorker));
      *latch = armed.latch;
    }
  }  // 11.

  // The registry lock ended with the block above, so the ring claim, the thread start and the wait
  // for the report do not block other users of the registry.
  const LiveWorkerServices& worker = *services.worker;
  shell::LivePumpRun& run = *armed.run;
  // 12. The editor ring for a shared-buffer run.
  if (const auto* shared = std::get_if<shell::WindowsSharedBufferTransport>(&run.transport)) {
    if (!shared_frames::claim_shared_frame_ring(worker.ring(), shared->document_generation,
                                                run.run_id)) {
      return std::unexpected(fail_live_pump_startup(run, armed.latch, worker,
                                                    std::string(kEditorRingClaimFailed)));
    }
  }
  // 13. The worker.
  auto startup = std::make_shared<LivePumpStartupSignal>();
  // The package gets its own shared pointers; `armed` keeps its copies because the failure path
  // below still needs the run and the latch.
  LiveWorkerPackage package{armed.prepared, armed.run, armed.latch, state.worker_lock, startup,
                            services.worker};
  if (auto started = start_live_render_pump_worker(std::move(package)); !started) {
    return std::unexpected(fail_live_pump_startup(
        run, armed.latch, worker, std::string(kWorkerStartFailed) + started.error()));
  }
  // 14. Its start-up report.
  LivePumpStartupOutcome outcome = startup->wait();
  // A failure reported by the worker is only passed on. `fail_live_pump_startup` is called here
  // just for starts that never got a worker.
  switch (outcome.kind) {
    case LivePumpStartupOutcome::Kind::started:
      return true;
    case LivePumpStartupOutcome::Kind::failed:
      return std::unexpected(std::move(outcome.message));
    default:
      return false;
  }
}

}  // namespace quorvane::live
