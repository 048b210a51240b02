#pragma once
// The app-exit handshake. Closing the main window and every exit request pass two gates:
//   1. the front end, which may hold unsaved work, is asked with "quorvane:request-app-exit"
//      (when it declared itself ready and has not approved yet) and answers with
//      `approve_app_exit`;
//   2. the exit clean-up task retires the Canvas Output's native output and only then lets
//      the exit through.
// A restart request (exit code 2147483647) skips the first gate. The phase moves Idle ->
// CleaningUp (one compare-and-swap, so a second request during the clean-up is only
// prevented) -> Done (every later request passes), or back to Idle when the clean-up fails.
// The clean-up is bounded: a retirement that does not finish within the bound is abandoned
// and the exit proceeds, so a hung native output never leaves the editor unable to quit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_exit_guard.h"

namespace quorvane::shell {

inline constexpr std::int32_t kRestartExitCode = 2147483647;
inline constexpr std::string_view kRequestAppExitEvent = "quorvane:request-app-exit";
inline constexpr std::chrono::milliseconds kAppExitCleanupBound{10000};

// What the exit handshake and the liveness watch ask of the framework.
class ShellFramework {
public:
  virtual ~ShellFramework() = default;
  // Asks the framework to end the application with `code`; it comes back as an exit request.
  virtual void request_exit(std::int32_t code) = 0;
  // Sends an event (JSON payload text) to the web view `label`, or to every one when empty.
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                std::string_view payload_json,
                                                std::string_view label) = 0;
  virtual bool has_webview(std::string_view label) = 0;
  virtual std::expected<void, std::string> reload_webview(std::string_view label) = 0;
  // Runs `task` on the async runtime; nobody waits for it.
  virtual void spawn(std::function<void()> task) = 0;
};

// Retires the Canvas Output's native output for the exit; the error text on failure.
using RetireNativeOutput = std::function<std::expected<void, std::string>()>;

// The Canvas Output's share of the exit and of the process clean-up, installed by its owner
// once it runs. Until then the exit has no native output to retire and no run has queued
// Canvas Output entries.
class CanvasOutputServices {
public:
  void install_retirement(RetireNativeOutput retire);
  void install_run_entry_drop(std::function<void(std::uint64_t run_id)> drop);
  // The installed retirement's outcome; success when none is installed.
  std::expected<void, std::string> retire_native_output() const;
  void drop_canvas_output_run_entries(std::uint64_t run_id) const;

private:
  mutable std::mutex mutex_;
  RetireNativeOutput retire_;
  std::function<void(std::uint64_t)> drop_;
};

struct AppExitServices {
  std::shared_ptr<state::AppExitGuard> guard;
  std::shared_ptr<ShellFramework> framework;
  RetireNativeOutput retire_native_output;  // empty: nothing to retire
  std::chrono::milliseconds cleanup_bound = kAppExitCleanupBound;
};

// The framework's exit-requested event, on the event-loop thread.
void handle_exit_requested(const AppExitServices& services, std::optional<std::int32_t> code,
                           const std::function<void()>& prevent_exit);

// The main window's close request: passes once the phase is Done, otherwise the close is
// prevented and an exit with code 0 is requested.
void handle_main_close_requested(const AppExitServices& services,
                                 const std::function<void()>& prevent_close);

// The main page's content process ended: the page that declared itself ready can no longer
// answer "quorvane:request-app-exit", so the front end counts as not ready (an exit goes
// straight to the clean-up) until a page loaded anew declares itself ready again.
void handle_main_content_process_ended(state::AppExitGuard& guard);

// The exit clean-up task body: on success the phase becomes Done and the exit is requested
// again with `code`; on failure the error is logged and the phase is Idle again.
void run_app_exit_cleanup(const AppExitServices& services, std::int32_t code);

// The commands.
void set_app_exit_guard_ready(state::AppExitGuard& guard, bool ready);
void approve_app_exit(state::AppExitGuard& guard, ShellFramework& framework);

}  // namespace quorvane::shell
