#pragma once
// What the analytics scheduling task sees of the editor's live output at a tick: whether the
// live performance clock runs, whether the live render pump's current run is rendering, and
// whether the Canvas Output is on. A source that is gone or whose lock is poisoned reads as off.

#include <memory>

#include "product_analytics/scheduling.h"

namespace quorvane::realtime_output {
class LivePerformanceClockState;
class RealtimeOutputState;
}  // namespace quorvane::realtime_output
namespace quorvane::shell {
class LiveRenderPumpRuntimeState;
}

namespace quorvane::commands::product_analytics {

struct LiveOutputSources {
  std::weak_ptr<realtime_output::LivePerformanceClockState> clock;
  std::weak_ptr<shell::LiveRenderPumpRuntimeState> pump;
  std::weak_ptr<realtime_output::RealtimeOutputState> output;
};

quorvane::product_analytics::LiveOutputReading read_live_output(const LiveOutputSources& sources);

// The sources the product's scheduling task reads from now on (set once the clock exists).
void set_product_live_output_sources(LiveOutputSources sources);
quorvane::product_analytics::LiveOutputReading read_product_live_output();

}  // namespace quorvane::commands::product_analytics
