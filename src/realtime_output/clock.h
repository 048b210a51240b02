#pragma once
// The live performance clock: a steady stream of "quorvane:live-performance-clock-pulse"
// events to the window "main", 1 to 120 a second, by which the front end paces its live work.
//
// `LivePerformanceClockState` keeps the running clock's rate, its generation (answered by a
// start, required by an update or a stop) and the pulse token. Every start, every retune to a
// new rate and every stop raises the token, publishes it in the token cell and aborts the
// running pulse task; a task whose own token is no longer the cell's ends at its next tick, so
// no two tasks ever pulse for the same token. Both counters go on at 1 after the largest
// value, so neither hands out 0.
//
// A pulse task runs on an Asio steady timer of the async runtime, with deadlines at its start
// + k periods. A late tick fires once as soon as it can; the ticks missed meanwhile are never
// delivered and the next one keeps the schedule. Each pulse carries the task's generation, its
// sequence (1 for the first pulse of every task, also after a retune) and the target rate. An
// emit that fails is not repeated; a stretch of failures is logged once, at debug level.
//
// The commands run on any thread; the task reads only the token cell, never the lock. A
// poisoned clock lock throws an exception carrying "LivePerformanceClockState poisoned" (the
// command guard answers it) and the state stays poisoned. Dropping the state with a poisoned
// lock takes the lock over, logs "LivePerformanceClockState poisoned during drop" at error level
// and still stops the task.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// After a standard header: Asio picks its allocator by what the standard library declares,
// and every file must see the same choice.
#include <asio/any_io_executor.hpp>

#include "base/poisonable.h"
#include "shell/app_exit.h"
#include "shell/framework.h"
#include "shell/startup.h"

namespace quorvane::realtime_output {

inline constexpr double kLiveClockMinFps = 1.0;
inline constexpr double kLiveClockMaxFps = 120.0;
inline constexpr std::string_view kLiveClockPulseEvent = "quorvane:live-performance-clock-pulse";
inline constexpr std::string_view kLiveClockPoisonedText = "LivePerformanceClockState poisoned";
inline constexpr std::string_view kLiveClockDropPoisonedText =
    "LivePerformanceClockState poisoned during drop";
inline constexpr std::string_view kLiveClockDeliveryUnavailableText =
    "Live clock pulse delivery is temporarily unavailable";

// 1 / fps seconds to the nearest nanosecond (60 gives 16666667 ns), or "Live clock FPS must be
// finite and between 1 and 120" for a rate that is not finite or outside 1..120 (inclusive).
std::expected<std::chrono::nanoseconds, std::string> live_clock_period(double target_fps);

// The payload of one pulse.
struct LivePerformanceClockPulse {
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;
  double target_fps = 0;
};
// {"generation":G,"sequence":S,"targetFps":F}
std::string live_clock_pulse_json(const LivePerformanceClockPulse& pulse);

// One running pulse task; the state aborts it through its handle.
class LiveClockPulseTask;

// What the clock needs of the application: the async runtime its timers run on and the
// event channel to the pages.
struct LiveClockRuntime {
  asio::any_io_executor executor;
  std::shared_ptr<shell::ShellFramework> events;
};

// The fields under the clock lock.
struct LiveClockFields {
  std::optional<double> target_fps;  // present exactly while a clock runs
  std::uint64_t generation = 0;      // 0: never started
  std::uint64_t pulse_token = 0;     // the newest task's token, published in the token cell
  std::shared_ptr<LiveClockPulseTask> pulse_task;
  bool running = false;
};

class LivePerformanceClockState {
public:
  explicit LivePerformanceClockState(LiveClockRuntime runtime);
  ~LivePerformanceClockState();
  LivePerformanceClockState(const LivePerformanceClockState&) = delete;
  LivePerformanceClockState& operator=(const LivePerformanceClockState&) = delete;

  const LiveClockRuntime runtime;
  // Shared with every pulse task this state starts.
  const std::shared_ptr<std::atomic<std::uint64_t>> pulse_token_cell =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  base::Poisonable<LiveClockFields> clock;
};

// Starts a clock at `target_fps` (replacing a running one) and answers its new generation;
// an invalid rate fails before anything changes.
std::expected<std::uint64_t, std::string> start_live_clock(LivePerformanceClockState& state,
                                                           double target_fps);
// Retunes the running clock of `generation`: false when that clock is not running; true when
// the rate is the same (the pulse sequence goes on) or the task was restarted at the new
// rate (its sequence starts again at 1, the generation stays).
std::expected<bool, std::string> update_live_clock(LivePerformanceClockState& state,
                                                   std::uint64_t generation, double target_fps);
// Stops the running clock of `generation`; false when that clock is not running.
bool stop_live_clock_generation(LivePerformanceClockState& state, std::uint64_t generation);
// Stops whatever runs; the generation is kept, so the next start answers a new one.
void stop_live_clock(LivePerformanceClockState& state);

// The clock's share of the page-load hook: a document starting to load in "main" stops the
// registered clock. A poisoned lock is logged, not thrown, on the event-loop thread.
void stop_live_clock_on_page_load(shell::App& app, shell::Webview& webview,
                                  shell::PageLoadEvent event);

// The clock's slot in the start-up's table of managed states, right after the Canvas Output's.
inline constexpr std::size_t kLivePerformanceClockStateSlot = 16;
// Registers one clock on `runtime` in its slot and puts its page-load stop before the rest of
// the Canvas Output's page-load handling; answers that clock, for its commands.
std::shared_ptr<LivePerformanceClockState> install_live_performance_clock(
    shell::StartupConfig& config, LiveClockRuntime runtime);

}  // namespace quorvane::realtime_output
