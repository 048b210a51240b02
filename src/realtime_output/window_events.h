#pragma once

// The Canvas Output's share of the window events and of the application's exit.
//
// The window "realtime-output" is never closed on its close request: the request switches the
// output off and starts one task that waits, under the retirement lock, until the window's
// retired presenters have shut down, and only then destroys the window (no second close
// request follows). The destroyed event clears the closing flag. A failed wait leaves the
// window open with the flag clear, so the next close request tries again.
//
// The exit shutdown ends native presentation for good (no native editor presenter installs
// any more, the installed one goes), switches the Canvas Output off and waits for every
// retired presenter; its failure keeps the windows open.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "realtime_output/retirement.h"
#include "shell/app_exit.h"
#include "shell/framework.h"
#include "shell/startup.h"

namespace quorvane::realtime_output {

inline constexpr std::string_view kCanvasOutputLabel = "realtime-output";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDestroyFailedPrefix =
    "failed to destroy retired Canvas Output window: ";

class LivePerformanceClockState;

// What the window handling needs of the application and of the output's life cycle.
struct CanvasOutputWindowServices {
  // Whether the window "realtime-output" exists.
  std::function<bool()> window_exists;
  // Destroys "realtime-output" without a close request; the host's error text.
  std::function<std::expected<void, std::string>()> destroy_window;
  // Switches the output off; whether it was enabled.
  std::function<bool()> close_realtime_output;
  // Sends the output's state to "main".
  std::function<void(bool enabled)> emit_state;
  PostBlocking post_blocking;
};

// Clears or sets the closing flag and wakes every waiter of it.
void set_window_closing(RealtimeOutputState& state, bool closing);

// Begins closing the window: only the request that sets the closing flag switches the output
// off (sending state false when it was on) and starts the destroy task.
void begin_canvas_output_window_close(const std::shared_ptr<RealtimeOutputState>& state,
                                      const CanvasOutputWindowServices& services);

// Waits for the retirements under the retirement lock, then destroys the window; on failure
// the closing flag is cleared and the error logged. The caller does not wait.
void destroy_canvas_output_window_task(const std::shared_ptr<RealtimeOutputState>& state,
                                       const CanvasOutputWindowServices& services);

// The steps of one window event for "main" and "realtime-output": a close request or the end
// of "main" stops the clock, switches the output off and closes its window; a close request
// of "realtime-output" is vetoed and begins its close; its destroyed event switches the output
// off and then clears the closing flag; a resize asks the current presenter for the size, at
// least 1 x 1. A null state or clock skips its steps.
void handle_canvas_output_window_event(const std::shared_ptr<RealtimeOutputState>& state,
                                       LivePerformanceClockState* clock,
                                       const CanvasOutputWindowServices& services,
                                       std::string_view label, const shell::WindowEvent& event);

struct NativeOutputShutdown {
  CanvasOutputWindowServices windows;
  // Marks native presentation as exiting and uninstalls the native editor presenter.
  std::function<void()> end_native_presentation;
};

// The exit's retirement of native output (runs on a thread that may block).
std::expected<void, std::string> shut_down_native_output(
    const std::shared_ptr<RealtimeOutputState>& state, const NativeOutputShutdown& shutdown);

// Puts the window-event steps into the start-up's chain, before the ones already there.
void install_canvas_output_window_events(shell::StartupConfig& config,
                                         CanvasOutputWindowServices services);

// The window events above, `shut_down_native_output` as the exit's retirement of native
// output, and the discard of a live run's staged frames when the run is cleaned up.
void install_canvas_output_shutdown(shell::StartupConfig& config,
                                    shell::CanvasOutputServices& exit_services,
                                    std::shared_ptr<RealtimeOutputState> state,
                                    NativeOutputShutdown shutdown);

}  // namespace quorvane::realtime_output
