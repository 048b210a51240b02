#include "live/live_worker.h"

#include <sys/prctl.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "live/live_prepare.h"

namespace quorvane::live {
namespace {

// The text of the exception being handled.
std::string panic_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string(kUnknownPanicPayload);
  } catch (...) {
    return std::string(kUnknownPanicPayload);
  }
}

void name_worker_thread(std::uint64_t run_id) {
  const std::string name = std::string(kWorkerThreadPrefix) + std::to_string(run_id);
  (void)::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);  // the system keeps 15 bytes
}

}  // namespace

shared_frames::SharedFrameRingState& LiveWorkerServices::ring() const {
  return editor_ring ? *editor_ring : shared_frames::editor_shared_frame_ring();
}

shell::LiveRenderPumpStopResult live_pump_stop_result(shell::LivePumpRun& run,
                                                      std::optional<std::string> error) {
  shell::LiveRenderPumpStopResult result;
  result.run_id = run.run_id;
  result.terminal_frame = shell::live_pump_run_terminal_frame(run);
  result.status = shell::write_live_pump_run_status(shell::read_live_pump_run_status(run));
  result.error = std::move(error);
  return result;
}

void live_render_pump_worker_main(LiveWorkerPackage package) {
  shell::LivePumpRun& run = *package.run;
  const LiveWorkerServices& services = *package.services;

  // 1. The frame loop, one at a time across runs.
  std::optional<std::string> message;
  std::optional<shell::LivePumpStopReason> reason;
  {
    std::lock_guard one_loop(*package.worker_lock);
    try {
      auto ended = services.loop ? services.loop(package) : std::expected<void, LivePumpFailure>();
      if (!ended) {
        message = std::move(ended.error().message);
        reason = ended.error().reason;
      }
    } catch (...) {
      message = std::string(kWorkerPanicked) + panic_text();
      reason = shell::LivePumpStopReason::renderFailed;
    }
  }

  // 2. The run's stop.
  if (reason) {
    shell::finish_live_pump_run(run.slot, *reason);
  } else if (shell::live_pump_run_is_current(run.slot)) {
    shell::finish_live_pump_run(run.slot, shell::LivePumpStopReason::completed);
  }
  // 3. A native run's staged Canvas Output frames.
  if (!shell::is_shared_buffer_transport(run.transport) && services.discard_canvas_output_frames) {
    services.discard_canvas_output_frames(run.run_id);
  }
  // 4. The Canvas Output drain's failure.
  if (auto drain = shell::take_live_pump_run_outcome(run); drain && !message) {
    message = std::string(kCanvasOutputDrainFailed) + *drain;
  }
  // 5. The worker has left its loop.
  run.terminal_frame.lock_ignoring_poison()->worker_exited = true;
  // 6. The stop record.
  shell::LiveRenderPumpStopResult stopped = live_pump_stop_result(run, message);
  // 7. The editor ring's claim, unless frames of the run are still held.
  {
    auto held = run.shared_frames_held.lock_ignoring_poison();
    *held = shared_frames::drop_idle_shared_frame_claim(services.ring(), run.run_id);
  }
  // 8. Waiters may go on: the run is settled.
  if (package.latch) package.latch->set();
  // 9. The front end hears of the end.
  if (services.emit_stopped) {
    try {
      services.emit_stopped(stopped);
    } catch (...) {
      // an emission that fails is of no consequence to the run
    }
  }
  // 10. The outcome, for an arm still waiting.
  if (package.startup) {
    package.startup->signal(message ? LivePumpStartupOutcome{LivePumpStartupOutcome::Kind::failed,
                                                             std::move(*message)}
                                    : LivePumpStartupOutcome{LivePumpStartupOutcome::Kind::ended,
                                                             {}});
  }
  // 11. The package goes with the thread.
  package = {};
}

std::expected<void, std::string> start_live_render_pump_worker(LiveWorkerPackage package) {
  const std::uint64_t run_id = package.run->run_id;
  shell::enter_live_pump_thread();
  try {
    std::thread([package = std::move(package), run_id]() mutable {
      name_worker_thread(run_id);
      live_render_pump_worker_main(std::move(package));
      shell::leave_live_pump_thread();
    }).detach();
  } catch (const std::system_error& e) {
    shell::leave_live_pump_thread();
    return std::unexpected(e.code().message());
  }
  return {};
}

bool drain_live_render_pump_at_exit(shell::LiveRenderPumpRuntimeState& runtime,
                                    const shell::ProcessCleanupServices& services) {
  const auto deadline = std::chrono::steady_clock::now() + services.settle_wait;
  shell::LivePumpCleanupRuns runs = shell::supersede_and_collect_live_runs(runtime);
  runs.latches.clear();
  if (!runs.run_ids.empty()) shell::process_cleanup(runtime, services, runs.run_ids);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return shell::wait_for_live_pump_threads(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace quorvane::live
