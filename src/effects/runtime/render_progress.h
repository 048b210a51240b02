// Render progress reported to the front end as "quorvane:render-progress" events.
//
// A `RenderProgressReporter` is the progress state of one render (or of one container inside
// it): where the current effect sits (ancestors, index, total, name), the render generation,
// the part [range start, range end] of the whole render it maps into, and the throttle
// state. Dispatch installs it as the calling thread's reporter while an effect runs
// (effects/effect_thread_state.h); long kernels test `progress_reporter_active()` first.
// Emission is throttled: the first call, fractions 0 and 1, a move of 0.05 or more, or 33 ms
// since the last event send; anything else returns at once. A failed send is ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/dispatch/effect_thread_state.h"
#include "json/value.h"

namespace quorvane::effects {

inline constexpr std::string_view kRenderProgressEvent = "quorvane:render-progress";

struct RenderProgressAncestor {
  std::string containerId;
  uint32_t indexInContainer = 1;
  uint32_t totalInContainer = 1;
};

// Sends one event to the web views; may throw (the throw is ignored).
using ProgressEmitter = std::function<void(std::string_view event, const json::Value& payload)>;

class RenderProgressReporter {
public:
  std::vector<RenderProgressAncestor> ancestors;
  std::optional<std::string> effect_name;
  std::optional<uint32_t> effect_index;
  std::optional<uint32_t> effect_total;
  std::shared_ptr<const ProgressEmitter> emitter;
  uint64_t generation = 0;
  float range_start = 0.0f;
  float range_end = 1.0f;

  // Throttle state, updated by emit_render_progress on a reporter that is otherwise read
  // only while installed.
  mutable std::optional<std::chrono::steady_clock::time_point> last_emission;
  mutable float last_value = -1.0f;
};
using RenderProgressContext = RenderProgressReporter;

// The context for the effects inside one container: the parent's ancestors plus
// {containerId, the parent's effect index or 1, the parent's effect total or 1}; emitter,
// generation, throttle state and range copied; effect name, index and total absent.
RenderProgressReporter push_progress_scope(const RenderProgressReporter& parent,
                                           std::string_view container_id);

// Reports that `fraction` of the context's work is done (throttled; see above). Returns
// whether an event was sent.
bool emit_render_progress(const RenderProgressReporter& context, float fraction);

// Narrows the calling thread's installed reporter to [a, b] of its range until the guard
// ends (a = start clamped to 0..1, b = end clamped to a..1). Without one, does nothing.
class ProgressSubrange {
public:
  ProgressSubrange(float start, float end);
  ~ProgressSubrange();
  ProgressSubrange(const ProgressSubrange&) = delete;
  ProgressSubrange& operator=(const ProgressSubrange&) = delete;

  const RenderProgressReporter* context() const { return narrowed_.get(); }

private:
  std::unique_ptr<RenderProgressReporter> narrowed_;
  ProgressScope scope_;
};

}  // namespace quorvane::effects
