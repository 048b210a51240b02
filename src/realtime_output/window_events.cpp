/*
 * Turns events of the main and Canvas Output windows, and the application's exit, into an ordered
 * switch-off of native output. A close switches the output off, then a posted task waits for the
 * retired presenters under the retirement lock and destroys the window. The closing flag in the
 * shared state ties these steps together: the first close sets it, and a failed task or the
 * destroyed event clears it. Exit takes the same order but blocks its caller until the wait is
 * over.
 */
#include "realtime_output/window_events.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "logging/log.h"
#include "realtime_output/clock.h"
#include "realtime_output/native_scheduling.h"
#include "realtime_output/staging.h"

namespace quorvane::realtime_output {
namespace {

// The window event hook runs on the event loop and never fails: a poisoned record is logged.
template <typename Step>
void logged_step(std::string_view what, Step step) {
  // A throw ends only the step it came from: a clock that cannot be stopped still lets the output
  // be closed.
  try {
    step();
  } catch (const std::exception& e) {
    QV_ERROR(kLogTarget, what, {"error", e.what()});
  }
}

// Looks up the presenter of the current activation generation and drops the resize when there is
// none. A zero side is raised to one, so 0 x 720 is requested as 1 x 720.
void resize_current_presenter(RealtimeOutputState& state, uint32_t width, uint32_t height) {
  const uint64_t generation = realtime_output_activation_generation(state);
  auto presenter = native_presenter_for(state, generation);
  if (!presenter) return;
  auto resized = presenter->request_resize(std::max<uint32_t>(width, 1),
                                           std::max<uint32_t>(height, 1));
  if (!resized) {
    QV_DEBUG(kLogTarget, "could not resize the native Canvas Output presenter",
             {"error", resized.error()});
  }
}

// The main window's close request can still be refused (the page asks to save first), so
// the main page is told when this switch-off found the output on: the window's own close
// below finds it off already and says nothing.
void close_output_and_window(const std::shared_ptr<RealtimeOutputState>& state,
                             const CanvasOutputWindowServices& services) {
  const bool was_on = services.close_realtime_output();
  // Without a window there is no destroyed event to clear the closing flag, so the close is not
  // begun.
  if (services.window_exists()) begin_canvas_output_window_close(state, services);
  if (was_on) services.emit_state(false);
}

}  // namespace

void set_window_closing(RealtimeOutputState& state, bool closing) {
  // Stored before the notify: a woken atomic waiter rechecks the value and would sleep on if it
  // still saw the old one.
  state.native_window_closing.store(closing);
  state.native_window_closing.notify_all();
}

void begin_canvas_output_window_close(const std::shared_ptr<RealtimeOutputState>& state,
                                      const CanvasOutputWindowServices& services) {
  // Test and set are one atomic step, so of two simultaneous requests only one goes on, and
  // repeated requests start no second task.
  if (state->native_window_closing.exchange(true)) return;
  // Off before the task starts, so the presenter retired here is among those the task waits for.
  if (services.close_realtime_output()) services.emit_state(false);
  destroy_canvas_output_window_task(state, services);
}

void destroy_canvas_output_window_task(const std::shared_ptr<RealtimeOutputState>& state,
                                       const CanvasOutputWindowServices& services) {
  // The task owns copies of the state pointer and the services, because the caller may have
  // returned before it runs.
  run_with_retirement_lock(state, services.post_blocking, [state, services] {
    // Starts as success. A failed wait, a failed destroy and an exception all end up in this
    // value, so the one block below clears the flag for each of them.
    std::expected<void, std::string> done;
    try {
      done = await_native_retirements(*state);
      if (done) {
        if (auto destroyed = services.destroy_window(); !destroyed) {
          done = std::unexpected(std::string(kDestroyFailedPrefix) + destroyed.error());
        }
      }
    } catch (const std::exception& e) {
      // If the exception left the task, the flag would stay set and later close requests would
      // return at the exchange.
      done = std::unexpected(std::string(e.what()));
    }
    // On success the flag stays set until the destroyed event arrives.
    if (!done) {
      set_window_closing(*state, false);
      QV_ERROR(kLogTarget, "could not close the retired native Canvas Output window",
               {"error", done.error()});
    }
  });
}

void handle_canvas_output_window_event(const std::shared_ptr<RealtimeOutputState>& state,
                                       LivePerformanceClockState* clock,
                                       const CanvasOutputWindowServices& services,
                                       std::string_view label, const shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  if (label == kMainWindowLabel) {
    if (event.kind != Kind::close_requested && event.kind != Kind::destroyed) return;
    // The clock comes first and in a step of its own, so it is stopped even when there is no
    // output state.
    if (clock) logged_step("could not stop the live performance clock", [&] { stop_live_clock(*clock); });
    if (state) {
      logged_step("could not close the Canvas Output",
                  [&] { close_output_and_window(state, services); });
    }
    return;
  }
  if (label != kCanvasOutputLabel || !state) return;
  switch (event.kind) {
    case Kind::close_requested:
      // Vetoed also while a close is already running: the window has to outlive its presenters.
      if (event.prevent_close) event.prevent_close();
      if (services.window_exists()) {
        logged_step("could not close the Canvas Output window",
                    [&] { begin_canvas_output_window_close(state, services); });
      }
      return;
    case Kind::resized:
      logged_step("could not resize the native Canvas Output presenter",
                  [&] { resize_current_presenter(*state, event.width, event.height); });
      return;
    case Kind::destroyed:
      // The output goes off while the closing flag still holds back a waiting switch-on:
      // cleared first, the flag would let that switch-on start its activation in between,
      // and this switch-off would close the new activation under it.
      logged_step("could not close the Canvas Output", [&] {
        // After a regular close the output is already off and nothing is sent; this reports a
        // window that went away without one.
        if (services.close_realtime_output()) services.emit_state(false);
      });
      // Kept outside the logged step so that the flag is cleared even when the switch-off throws.
      set_window_closing(*state, false);
      return;
    default:
      return;
  }
}

std::expected<void, std::string> shut_down_native_output(
    const std::shared_ptr<RealtimeOutputState>& state, const NativeOutputShutdown& shutdown) {
  // Comes before the null check: native presentation ends even when there is no output state.
  if (shutdown.end_native_presentation) shutdown.end_native_presentation();
  if (!state) return {};
  state->shutting_down.store(true);
  // Reset before the switch-off, so that a failure recorded by the retirements started below is
  // not wiped out.
  state->lock_retirement_failure()->reset();
  set_window_closing(*state, true);
  (void)shutdown.windows.close_realtime_output();
  // Waits for any other holder, such as a destroy task, and keeps the lock until return, so the
  // final wait runs under it. A presenter may arrive during this wait, hence the second
  // switch-off.
  AsyncPermit::Held held = acquire_retirement_lock_blocking(*state);
  // A presenter installed meanwhile is retired too.
  (void)shutdown.windows.close_realtime_output();
  return await_native_retirements(*state);
}

void install_canvas_output_window_events(shell::StartupConfig& config,
                                         CanvasOutputWindowServices services) {
  // The captures are initialised before the assignment, so the earlier handler is saved before it
  // is replaced.
  config.window_event = [services = std::move(services), next = std::move(config.window_event)](
                            shell::App& app, shell::Window& window,
                            const shell::WindowEvent& event) {
    // Both states are looked up anew for each event. The temporary holding the clock lives until
    // the call ends, which keeps the raw pointer valid.
    handle_canvas_output_window_event(app.try_state<RealtimeOutputState>(),
                                      app.try_state<LivePerformanceClockState>().get(), services,
                                      window.label(), event);
    if (next) next(app, window, event);
  };
}

void install_canvas_output_shutdown(shell::StartupConfig& config,
                                    shell::CanvasOutputServices& exit_services,
                                    std::shared_ptr<RealtimeOutputState> state,
                                    NativeOutputShutdown shutdown) {
  // Copies the window services, so it must come before the shutdown is moved into the closure
  // below.
  install_canvas_output_window_events(config, shutdown.windows);
  exit_services.install_retirement(
      [state, shutdown = std::move(shutdown)] { return shut_down_native_output(state, shutdown); });
  exit_services.install_run_entry_drop(
      [state](uint64_t run_id) { (void)discard_live_frames_of_owner(state.get(), run_id); });
}

}  // namespace quorvane::realtime_output
