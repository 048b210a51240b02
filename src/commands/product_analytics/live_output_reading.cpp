/*
 * Condenses three live sources into one reading for the analytics timer. The sources are held by
 * weak pointers, so they are kept alive only while being read. The product's set sits in a static
 * behind a mutex; until it is set, its pointers are empty and the reading stays at its defaults.
 */
#include "commands/product_analytics/live_output_reading.h"

#include <exception>
#include <mutex>

#include "realtime_output/clock.h"
#include "realtime_output/realtime_output_state.h"
#include "shell/live_pump_runtime.h"

namespace quorvane::commands::product_analytics {

namespace pa = quorvane::product_analytics;

namespace {

bool clock_running(realtime_output::LivePerformanceClockState& clock) {
  // `fields` holds the clock's lock while `running` is read; a lock that fails counts as a stopped
  // clock.
  auto fields = clock.clock.lock();
  return fields && (*fields)->running;
}

// The active run of the pump is running and has rendered a frame.
bool pump_rendering(shell::LiveRenderPumpRuntimeState& pump) {
  const auto status = shell::live_render_pump_status_snapshot(pump);
  return status && status->phase == shell::LivePumpPhase::running &&
         status->counter(shell::LivePumpCounter::renderedFrames) > 0;
}

std::mutex product_sources_mutex;
LiveOutputSources product_sources;

}  // namespace

pa::LiveOutputReading read_live_output(const LiveOutputSources& sources) {
  pa::LiveOutputReading reading;
  // An exception discards the values already taken as well: a clock found running is dropped if
  // the output then throws.
  try {
    if (auto clock = sources.clock.lock()) reading.clock_running = clock_running(*clock);
    if (auto pump = sources.pump.lock()) reading.pump_run_rendering = pump_rendering(*pump);
    if (auto output = sources.output.lock()) {
      reading.canvas_output_enabled = realtime_output::realtime_output_enabled(*output);
    }
  } catch (const std::exception&) {
    return {};  // a poisoned source: no live output
  }
  return reading;
}

void set_product_live_output_sources(LiveOutputSources sources) {
  std::lock_guard<std::mutex> lock(product_sources_mutex);
  product_sources = std::move(sources);
}

pa::LiveOutputReading read_product_live_output() {
  LiveOutputSources sources;
  {
    // Only the copy is made under this mutex, so it is not held while the sources' own locks are
    // taken.
    std::lock_guard<std::mutex> lock(product_sources_mutex);
    sources = product_sources;
  }
  return read_live_output(sources);
}

}  // namespace quorvane::commands::product_analytics
