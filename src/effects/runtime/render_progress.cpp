/*
 * Turns an effect's local fraction into progress of the whole render and sends it as a throttled
 * JSON event. Containers and subranges work on copies of a reporter, so each copy keeps its own
 * throttle state from then on and nothing is written back to the source.
 */
#include "effects/runtime/render_progress.h"

#include <algorithm>
#include <cmath>

namespace quorvane::effects {

RenderProgressReporter push_progress_scope(const RenderProgressReporter& parent,
                                           std::string_view container_id) {
  RenderProgressReporter child;
  child.ancestors = parent.ancestors;
  child.ancestors.push_back(RenderProgressAncestor{
      std::string(container_id), parent.effect_index.value_or(1), parent.effect_total.value_or(1)});
  child.emitter = parent.emitter;
  child.generation = parent.generation;
  child.last_emission = parent.last_emission;
  child.last_value = parent.last_value;
  child.range_start = parent.range_start;
  child.range_end = parent.range_end;
  return child;
}

bool emit_render_progress(const RenderProgressReporter& ctx, float fraction) {
  // NaN is replaced first, since clamping would let it through; it counts as 0 and is therefore
  // sent.
  const float f = std::clamp(std::isnan(fraction) ? 0.0f : fraction, 0.0f, 1.0f);
  // With a range of 0.5 to 0.75, a fraction of 0.4 gives 0.6.
  const float m = ctx.range_start + (ctx.range_end - ctx.range_start) * f;
  const auto now = std::chrono::steady_clock::now();
  bool elapsed_enough = false;
  if (ctx.last_emission && now >= *ctx.last_emission) {
    elapsed_enough = now - *ctx.last_emission >= std::chrono::nanoseconds(33'000'000);
  }
  // The negative starting `last_value` marks a reporter that has not emitted yet. The 0.05 step is
  // measured on the whole render, so a narrow range relies more on the elapsed time.
  const bool send = ctx.last_value < 0.0f || f == 0.0f || f == 1.0f ||
                    std::fabs(m - ctx.last_value) >= 0.05f || elapsed_enough;
  if (!send) return false;

  if (ctx.emitter && *ctx.emitter) {
    json::Value payload = json::Value::object();
    payload["generation"] = ctx.generation;
    payload["value"] = std::clamp(m, 0.0f, 1.0f);
    payload["effectIndex"] = ctx.effect_index ? json::Value(*ctx.effect_index) : json::Value();
    payload["effectTotal"] = ctx.effect_total ? json::Value(*ctx.effect_total) : json::Value();
    payload["effectValue"] = f;
    payload["effectName"] = ctx.effect_name ? json::Value(*ctx.effect_name) : json::Value();
    json::Value ancestors = json::Value::array();
    for (const RenderProgressAncestor& a : ctx.ancestors) {
      ancestors.push_back({{"containerId", a.containerId},
                           {"indexInContainer", a.indexInContainer},
                           {"totalInContainer", a.totalInContainer}});
    }
    payload["ancestors"] = std::move(ancestors);
    try {
      (*ctx.emitter)(kRenderProgressEvent, payload);
    } catch (...) {
      // A failed send never fails the render.
    }
  }
  // The throttle state advances even when the emitter is absent or threw, so a failing receiver is
  // not called again on every step.
  ctx.last_emission = now;
  ctx.last_value = m;
  return true;
}

ProgressSubrange::ProgressSubrange(float start, float end) {
  const RenderProgressReporter* installed = current_progress_reporter();
  if (installed == nullptr) return;
  const float a = std::clamp(start, 0.0f, 1.0f);
  // Using `a` as the lower bound keeps the range from running backwards: start 0.6 with end 0.4
  // gives an empty range at 0.6.
  const float b = std::clamp(end, a, 1.0f);
  narrowed_ = std::make_unique<RenderProgressReporter>(*installed);
  const float s = installed->range_start;
  const float e = installed->range_end;
  // Nested ranges compose: 0.5 to 1 inside 0.2 to 0.6 becomes 0.4 to 0.6.
  narrowed_->range_start = s + (e - s) * a;
  narrowed_->range_end = s + (e - s) * b;
  scope_ = open_progress_scope(narrowed_.get());
}

ProgressSubrange::~ProgressSubrange() {
  // Restored only if the constructor opened a scope. The narrowed reporter is freed after this
  // body, so it outlives its installation.
  if (narrowed_) restore_progress_scope(scope_);
}

}  // namespace quorvane::effects
