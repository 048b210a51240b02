/*
 * Checks how three live sources, a clock, a render pump and an output state, are condensed into
 * one reading, and when that reading counts as live output being shown. Sources owns the three
 * states and hands out references that do not keep them alive, so a test controls their lifetime
 * through the scope of that object. A test sets the states, takes a reading and passes it to
 * live_output_shown. Shown needs an output that is open and ready, plus either a running clock or
 * a pump run that renders.
 */
#include "commands/product_analytics/live_output_reading.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <memory>
#include <mutex>

#include "realtime_output/clock.h"
#include "realtime_output/realtime_output_state.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::commands::product_analytics {
namespace {

// io comes first because the clock's initializer takes its executor; members are destroyed in
// reverse order, so io goes last.
struct Sources {
  asio::io_context io;
  std::shared_ptr<realtime_output::LivePerformanceClockState> clock =
      std::make_shared<realtime_output::LivePerformanceClockState>(
          realtime_output::LiveClockRuntime{io.get_executor(), nullptr});
  std::shared_ptr<shell::LiveRenderPumpRuntimeState> pump = std::make_shared<shell::LiveRenderPumpRuntimeState>();
  std::shared_ptr<realtime_output::RealtimeOutputState> output =
      std::make_shared<realtime_output::RealtimeOutputState>();

  void set(bool running, bool open, bool ready) {
    (*clock->clock.lock())->running = running;
    // The clock's lock ended with the statement above, so the two locks are not held together.
    // This one lasts until the function returns and covers both flags.
    auto core = output->lock_main();
    core->open = open;
    core->ready = ready;
  }
  LiveOutputSources weak() const { return {clock, pump, output}; }
};

TEST(LiveOutputReading, ReadsTheClockAndTheCanvasOutput) {
  struct Case {
    bool running, open, ready, shown;
  };
  // In the last case the output is enabled, yet nothing is shown, because neither the clock nor a
  // pump run is active.
  for (const Case c : {Case{false, false, false, false}, Case{true, false, false, false},
                       Case{true, true, false, false}, Case{true, true, true, true},
                       Case{false, true, true, false}}) {
    Sources s;
    s.set(c.running, c.open, c.ready);
    const auto reading = read_live_output(s.weak());
    EXPECT_EQ(reading.clock_running, c.running);
    EXPECT_EQ(reading.canvas_output_enabled, c.open && c.ready);
    EXPECT_FALSE(reading.pump_run_rendering);  // no run registered
    EXPECT_EQ(quorvane::product_analytics::live_output_shown(reading), c.shown)
        << c.running << c.open << c.ready;
  }
}

TEST(LiveOutputReading, SourcesThatAreGoneReadAsNoLiveOutput) {
  LiveOutputSources gone;
  {
    Sources s;
    s.set(true, true, true);
    // Declared outside the block, so the references outlive the states they point to.
    gone = s.weak();
    set_product_live_output_sources(gone);
    EXPECT_TRUE(quorvane::product_analytics::live_output_shown(read_product_live_output()));
  }
  const auto reading = read_live_output(gone);
  EXPECT_FALSE(reading.clock_running || reading.canvas_output_enabled || reading.pump_run_rendering);
  EXPECT_FALSE(quorvane::product_analytics::live_output_shown(read_product_live_output()));
}

TEST(LiveOutputReading, PumpRunCountsOnceRunningWithARenderedFrame) {
  Sources s;
  // The clock stands still here, so a rendering pump run is the one thing that can make the output
  // shown.
  s.set(false, true, true);
  auto registered = shell::register_live_pump_run(*s.pump, shell::NativePresentTransport{5, 0, 9});
  ASSERT_TRUE(registered) << registered.error();
  const auto set_status = [&](shell::LivePumpPhase phase, std::uint64_t frames) {
    std::lock_guard<std::mutex> lock(registered->run->status().mutex);
    registered->run->status().status.phase = phase;
    registered->run->status().status.counter(shell::LivePumpCounter::renderedFrames) = frames;
  };
  struct Case {
    shell::LivePumpPhase phase;
    std::uint64_t frames;
    bool rendering;
  };
  // Neither condition is enough alone: 3 frames while prepared and 9 while stopped do not count,
  // nor does running with 0 frames.
  for (const Case c : {Case{shell::LivePumpPhase::prepared, 3, false}, Case{shell::LivePumpPhase::running, 0, false},
                       Case{shell::LivePumpPhase::running, 1, true}, Case{shell::LivePumpPhase::stopped, 9, false}}) {
    set_status(c.phase, c.frames);
    const auto reading = read_live_output(s.weak());
    EXPECT_EQ(reading.pump_run_rendering, c.rendering) << static_cast<int>(c.phase) << " " << c.frames;
    EXPECT_EQ(quorvane::product_analytics::live_output_shown(reading), c.rendering);
  }
  // A rendering run without the Canvas Output shows nothing.
  set_status(shell::LivePumpPhase::running, 1);
  s.set(false, false, false);
  EXPECT_FALSE(quorvane::product_analytics::live_output_shown(read_live_output(s.weak())));
  (void)shell::supersede_and_collect_live_runs(*s.pump);
}

}  // namespace
}  // namespace quorvane::commands::product_analytics
