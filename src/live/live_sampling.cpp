/*
 * Builds a frame's layer list by pruning the stack, collecting the ids that remain, sampling the
 * tracks at the frame's time and writing the values into the pruned items. The same id set goes to
 * the track sampling and to the override overlay, so both agree on which targets count.
 */
#include "live/live_sampling.h"

#include <cmath>
#include <unordered_set>

#include "animation/apply.h"
#include "animation/snapshot.h"
#include "animation/time_varying.h"

namespace quorvane::live {

namespace qj = quorvane::json;

namespace {

void overlay_live_values(animation::SampledTrackValues& sampled,
                         const LiveParameterOverrides& overrides,
                         const std::unordered_set<std::string>& live_ids) {
  if (live_ids.empty()) return;
  for (const auto& [target, values] : overrides) {
    if (!live_ids.contains(target)) continue;
    // Creates the entry when the target has no sampled track, so a live value also reaches a
    // parameter without keyframes.
    animation::TrackEntry& entry = sampled[target];
    for (const auto& [path, number] : values) {
      // Replaces this path only: sampled 0.2 with a live 0.8 gives 0.8, while the target's other
      // paths keep their keyframed values.
      entry.insert_or_assign(path, std::isfinite(number) ? qj::Value(number) : qj::Value());
    }
  }
}

}  // namespace

std::expected<std::vector<renderer::StackItem>, std::string> sample_live_frame_stack(
    std::span<const animation::AnimationTrack> tracks,
    const std::vector<renderer::StackItem>& items, double sample_time,
    const LiveParameterOverrides* overrides) {
  // A hidden layer that its own visibility track shows at some time stays in, for that track.
  const std::vector<renderer::StackItem> pruned = animation::prune_disabled_stack_items(
      animation::enable_items_switched_on_by_tracks(items, tracks));
  std::unordered_set<std::string> live_ids;
  animation::collect_stack_source_ids(pruned, live_ids);
  auto sampled = animation::sample_animation_tracks(tracks, sample_time, live_ids);
  if (!sampled)
    return std::unexpected(animation::invalid_keyframe_interpolation_error(sampled.error()));
  // Must run between sampling and applying: earlier there is nothing to override, later the values
  // would miss the items.
  if (overrides != nullptr) overlay_live_values(*sampled, *overrides, live_ids);
  return animation::apply_animation_to_layers(pruned, 0, *sampled);
}

}  // namespace quorvane::live
