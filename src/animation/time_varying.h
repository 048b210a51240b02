// Which items of a layer stack change over time: items a track really animates (its enabled
// keyframes do not all hold one value), temporal effects, image layers fed by a live or
// video source, effects whose parameters ask for temporal frames, and anything holding such
// an item (group children, enabled 3D scene nodes, mask items). The items before the first
// top-level item that changes form the stable prefix that animated runs render only once.
// Pure analysis: nothing is rendered, locked or kept.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "animation/sampling.h"
#include "json/value.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::animation {

using renderer::StackItem;

struct TimeVaryingTargets {
  bool has_time_varying_item = false;
  // Index of the first top-level item that changes, or of an earlier one that holds the input
  // portal of an output at or behind it (the items from here on are rendered for every
  // frame); the item count when none changes.
  size_t first_time_varying_item = 0;
  std::unordered_set<std::string> animated_target_ids;
};

// Adds the id of every enabled item, through enabled groups and masks that are present and
// not disabled, and the ids of the enabled nodes of enabled 3D scenes.
void collect_stack_source_ids(const std::vector<StackItem>& items,
                              std::unordered_set<std::string>& ids);

// "usesTemporalFrames", "temporalFrames" or "temporalMode" true, or "/temporal/enabled" or
// "/temporal/frames" true (the JSON literal true only).
bool effect_requests_temporal_frames(const qj::Value& parameters);

// Whether the item or anything inside it changes over time (item `enabled` flags are not
// read; 3D scene node flags are).
bool stack_uses_temporal_effects(const StackItem& item,
                                 const std::unordered_set<std::string>& animated_ids);

TimeVaryingTargets collect_time_varying_targets(const std::vector<StackItem>& items,
                                                std::span<const AnimationTrack> tracks);

// The stack with the values of the tracks that hold one value at every time (a single
// keyframe, or keyframes that all hold the same value) written in, as every frame shows them.
// Such tracks do not make their item change over time, so the item may lie in the stable
// prefix, which is rendered once without sampling. Tracks of items not in the stack are left
// out; a track that cannot be sampled leaves the stack as it is (each frame's render reports
// it). The result is pruned again, so a track that switches an item off removes it.
std::vector<StackItem> apply_static_track_values(const std::vector<StackItem>& pruned,
                                                 std::span<const AnimationTrack> tracks);

// The stack with every disabled item that its "enabled" track switches on at some time (an
// enabled keyframe of value true) made enabled and unlocked, through groups and masks. A
// hidden layer whose track shows it would otherwise be pruned before its track is sampled; as
// an unlocked enabled item, each frame's sampled value shows or hides it, as the editor's own
// frames do (a locked layer takes only true values there, and its own value is false).
std::vector<StackItem> enable_items_switched_on_by_tracks(const std::vector<StackItem>& items,
                                                          std::span<const AnimationTrack> tracks);

// The stack an animated render starts from (the export, the previews and the playback pump):
// the items switched on by their tracks enabled, the disabled ones pruned, then the tracks of
// one value written in (apply_static_track_values).
std::vector<StackItem> prepare_animated_stack(const std::vector<StackItem>& items,
                                              std::span<const AnimationTrack> tracks);

}  // namespace quorvane::animation
