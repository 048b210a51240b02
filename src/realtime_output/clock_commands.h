#pragma once
// The page's three commands of the live performance clock, served to the window "main" only:
//
//   start_live_performance_clock  {targetFps}             the new generation
//   update_live_performance_clock {generation, targetFps} whether the clock of that generation
//                                                         runs at targetFps now
//   stop_live_performance_clock   {generation}            whether that clock ran and is stopped
//
// The arguments are read in that order, then the clock state; the window check follows them
// all and refuses any other window with "window LABEL is not allowed to use this canvas
// output command". A rate outside 1..120 is refused before the clock's lock is taken, so also
// for a stale generation. A generation that is not the running clock's answers false and
// changes nothing. A poisoned clock lock answers "LivePerformanceClockState poisoned"; the
// lock stays poisoned.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "realtime_output/clock.h"
#include "shell/dispatcher.h"

namespace quorvane::realtime_output {

// "window LABEL is not allowed to use this canvas output command", the label as it stands.
std::string live_clock_window_refused(std::string_view label);

// The command bodies, called from the window `window`.
std::expected<std::uint64_t, std::string> start_live_performance_clock(
    LivePerformanceClockState& state, std::string_view window, double target_fps);
std::expected<bool, std::string> update_live_performance_clock(LivePerformanceClockState& state,
                                                               std::string_view window,
                                                               std::uint64_t generation,
                                                               double target_fps);
std::expected<bool, std::string> stop_live_performance_clock(LivePerformanceClockState& state,
                                                             std::string_view window,
                                                             std::uint64_t generation);

// Registers the three commands over `state`. Once the state has gone they answer the
// framework's "state not managed for field `state` on command `NAME`…" text.
void register_live_performance_clock_commands(shell::Dispatcher& dispatcher,
                                              std::weak_ptr<LivePerformanceClockState> state);

}  // namespace quorvane::realtime_output
