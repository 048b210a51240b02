/*
 * Puts starting, retuning and stopping the live clock behind JSON commands. Each handler reads its
 * arguments, takes a share of the clock from a weak pointer and calls a plain function, which
 * checks the calling window before it touches the clock. Refusals travel back as error texts
 * through the expected results. Nothing here catches exceptions, so the one thrown for a poisoned
 * clock lock passes through to the caller.
 */
#include "realtime_output/clock_commands.h"

#include <utility>

#include <fmt/format.h>

namespace quorvane::realtime_output {
namespace {

using JsonResult = std::expected<json::Value, std::string>;

constexpr std::string_view kEditorWindow = "main";

std::expected<std::shared_ptr<LivePerformanceClockState>, std::string> managed_clock(
    const std::weak_ptr<LivePerformanceClockState>& state, std::string_view command) {
  // The share obtained here lasts until the handler returns, so the clock cannot be destroyed in
  // the middle of a command.
  if (auto held = state.lock()) return held;
  return std::unexpected(
      fmt::format("state not managed for field `state` on command `{}`; register the state "
                  "LivePerformanceClockState before the command is used",
                  command));
}

// Wraps the answer for the dispatcher: the new generation for a start, a bool for an update or a
// stop. An error text is passed on unchanged.
template <class T>
JsonResult to_json(std::expected<T, std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return json::Value(*answer);
}

}  // namespace

std::string live_clock_window_refused(std::string_view label) {
  return fmt::format("window {} is not allowed to use this canvas output command", label);
}

std::expected<std::uint64_t, std::string> start_live_performance_clock(
    LivePerformanceClockState& state, std::string_view window, double target_fps) {
  // The window is checked before the rate, so a call from another window with 500 fps is answered
  // with the window text and not with the rate text.
  if (window != kEditorWindow) return std::unexpected(live_clock_window_refused(window));
  return start_live_clock(state, target_fps);
}

std::expected<bool, std::string> update_live_performance_clock(LivePerformanceClockState& state,
                                                               std::string_view window,
                                                               std::uint64_t generation,
                                                               double target_fps) {
  if (window != kEditorWindow) return std::unexpected(live_clock_window_refused(window));
  return update_live_clock(state, generation, target_fps);
}

std::expected<bool, std::string> stop_live_performance_clock(LivePerformanceClockState& state,
                                                             std::string_view window,
                                                             std::uint64_t generation) {
  // A wrong window is an error, whereas a generation that is not running is an ordinary answer of
  // false.
  if (window != kEditorWindow) return std::unexpected(live_clock_window_refused(window));
  return stop_live_clock_generation(state, generation);
}

// Each handler captures its own copy of the weak pointer, so registering the commands does not
// keep the clock alive.
void register_live_performance_clock_commands(shell::Dispatcher& dispatcher,
                                              std::weak_ptr<LivePerformanceClockState> state) {
  (void)dispatcher.register_json(
      "start_live_performance_clock", [state](shell::CommandCall& call) -> JsonResult {
        auto fps = call.arg<double>("targetFps");
        if (!fps) return std::unexpected(std::move(fps.error()));
        auto clock = managed_clock(state, call.name());
        if (!clock) return std::unexpected(std::move(clock.error()));
        // The first dereference opens the expected, the second the shared pointer; both are valid
        // only after the check above.
        return to_json(start_live_performance_clock(**clock, call.window_label(), *fps));
      });
  (void)dispatcher.register_json(
      "update_live_performance_clock", [state](shell::CommandCall& call) -> JsonResult {
        // Read before the rate, so when both arguments are bad the caller gets the error for the
        // generation.
        auto generation = call.u64("generation");
        if (!generation) return std::unexpected(std::move(generation.error()));
        auto fps = call.arg<double>("targetFps");
        if (!fps) return std::unexpected(std::move(fps.error()));
        auto clock = managed_clock(state, call.name());
        if (!clock) return std::unexpected(std::move(clock.error()));
        return to_json(
            update_live_performance_clock(**clock, call.window_label(), *generation, *fps));
      });
  (void)dispatcher.register_json(
      "stop_live_performance_clock", [state](shell::CommandCall& call) -> JsonResult {
        auto generation = call.u64("generation");
        if (!generation) return std::unexpected(std::move(generation.error()));
        auto clock = managed_clock(state, call.name());
        if (!clock) return std::unexpected(std::move(clock.error()));
        return to_json(stop_live_performance_clock(**clock, call.window_label(), *generation));
      });
}

}  // namespace quorvane::realtime_output
