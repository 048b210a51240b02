/*
 * Holds back an exit until the native output has been retired, asking the front end first when it
 * is ready and has not yet approved. The guard's phase drives this: Idle becomes CleaningUp when a
 * cleanup starts, then Done, or Idle again if the retirement fails. Cleanup ends by requesting the
 * exit a second time, and that request passes because the phase is Done. Closing the main window
 * is turned into an exit request and takes the same path.
 */
#include "shell/app_exit.h"

#include <condition_variable>
#include <thread>

#include "logging/log.h"

namespace quorvane::shell {
namespace {

using state::AppExitPhase;

// The outcome of a retirement that runs on its own thread, so that waiting for it can end.
struct RetireOutcome {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<std::expected<void, std::string>> result;
};

// Runs the retirement and waits for it at most `bound`; none when it did not end in time.
std::optional<std::expected<void, std::string>> retire_within(const RetireNativeOutput& retire,
                                                              std::chrono::milliseconds bound) {
  // Shared ownership keeps the outcome alive for the detached thread, which may finish after the
  // wait below has given up.
  auto outcome = std::make_shared<RetireOutcome>();
  try {
    std::thread([retire, outcome] {
      std::expected<void, std::string> r;
      try {
        r = retire();
      } catch (const std::exception& e) {
        r = std::unexpected(std::string(e.what()));
      } catch (...) {
        r = std::unexpected(std::string("native output shutdown failed"));
      }
      std::lock_guard lock(outcome->mutex);
      outcome->result = std::move(r);
      outcome->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // A thread that cannot start counts as a failed retirement, not as a timeout, so the caller
    // keeps the application running.
    return std::expected<void, std::string>(std::unexpected(std::string(e.what())));
  }
  std::unique_lock lock(outcome->mutex);
  // The predicate covers a result stored before the wait began as well as spurious wake-ups.
  outcome->done_cv.wait_for(lock, bound, [&] { return outcome->result.has_value(); });
  return outcome->result;
}

}  // namespace

void CanvasOutputServices::install_retirement(RetireNativeOutput retire) {
  std::lock_guard lock(mutex_);
  retire_ = std::move(retire);
}

void CanvasOutputServices::install_run_entry_drop(std::function<void(std::uint64_t)> drop) {
  std::lock_guard lock(mutex_);
  drop_ = std::move(drop);
}

std::expected<void, std::string> CanvasOutputServices::retire_native_output() const {
  RetireNativeOutput retire;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called outside it, so a slow retirement does not block the
    // installers.
    retire = retire_;
  }
  if (!retire) return {};
  return retire();
}

void CanvasOutputServices::drop_canvas_output_run_entries(std::uint64_t run_id) const {
  std::function<void(std::uint64_t)> drop;
  {
    std::lock_guard lock(mutex_);
    drop = drop_;
  }
  if (drop) drop(run_id);
}

void handle_exit_requested(const AppExitServices& services, std::optional<std::int32_t> code,
                           const std::function<void()>& prevent_exit) {
  state::AppExitGuard& guard = *services.guard;
  const AppExitPhase phase = guard.phase.load(std::memory_order_acquire);
  if (phase == AppExitPhase::CleaningUp) {
    prevent_exit();
    return;
  }
  if (phase == AppExitPhase::Done) return;

  const std::int32_t exit_code = code.value_or(0);
  const bool restart = exit_code == kRestartExitCode;
  // A restart skips the question to the front end, and so does a front end that is not ready to
  // answer it.
  if (restart || !guard.ready.load(std::memory_order_acquire) ||
      guard.approved.load(std::memory_order_acquire)) {
    AppExitPhase expected = AppExitPhase::Idle;
    // Only one caller moves Idle to CleaningUp, so one cleanup runs at a time. On failure
    // `expected` holds the phase found: CleaningUp still blocks this exit, Done lets it through.
    if (guard.phase.compare_exchange_strong(expected, AppExitPhase::CleaningUp,
                                            std::memory_order_acq_rel)) {
      prevent_exit();
      services.framework->spawn(
          [services, exit_code] { run_app_exit_cleanup(services, exit_code); });
    } else if (expected == AppExitPhase::CleaningUp) {
      prevent_exit();
    }
    return;
  }

  prevent_exit();
  // The exit now waits for `approve_app_exit`, whose new request finds `approved` set and starts
  // the cleanup.
  guard.awaiting_front_end.store(true, std::memory_order_release);
  (void)services.framework->emit(kRequestAppExitEvent, "null", "main");
}

void handle_main_close_requested(const AppExitServices& services,
                                 const std::function<void()>& prevent_close) {
  if (services.guard->phase.load(std::memory_order_acquire) == AppExitPhase::Done) return;
  prevent_close();
  services.framework->request_exit(0);
}

void run_app_exit_cleanup(const AppExitServices& services, std::int32_t code) {
  state::AppExitGuard& guard = *services.guard;
  std::optional<std::expected<void, std::string>> result;
  if (services.retire_native_output) {
    result = retire_within(services.retire_native_output, services.cleanup_bound);
  } else {
    result = std::expected<void, std::string>();
  }
  // An empty result means the bound ran out; the exit then goes ahead, whereas a reported failure
  // cancels it.
  if (!result) {
    QV_ERROR("quorvane::app_exit",
             "native output shutdown did not finish in time; exiting without it",
             {"bound_ms", static_cast<std::int64_t>(services.cleanup_bound.count())});
  } else if (!*result) {
    const std::string& error = result->error();
    QV_ERROR("quorvane::app_exit",
             "native output shutdown failed; keeping windows alive, quit again to retry",
             {"error", error});
    guard.phase.store(AppExitPhase::Idle, std::memory_order_release);
    return;
  }
  // Done must be stored before the request, or the exit handler would see CleaningUp and prevent
  // this exit too.
  guard.phase.store(AppExitPhase::Done, std::memory_order_release);
  services.framework->request_exit(code);
}

void handle_main_content_process_ended(state::AppExitGuard& guard) {
  // With `ready` cleared, the next exit request goes straight to cleanup instead of waiting for a
  // page that is gone.
  guard.ready.store(false, std::memory_order_release);
  guard.awaiting_front_end.store(false, std::memory_order_release);
}

void set_app_exit_guard_ready(state::AppExitGuard& guard, bool ready) {
  guard.ready.store(ready, std::memory_order_release);
  guard.awaiting_front_end.store(false, std::memory_order_release);
}

void approve_app_exit(state::AppExitGuard& guard, ShellFramework& framework) {
  // Set before the request, which would otherwise ask a ready front end again.
  guard.approved.store(true, std::memory_order_release);
  guard.awaiting_front_end.store(false, std::memory_order_release);
  framework.request_exit(0);
}

}  // namespace quorvane::shell
