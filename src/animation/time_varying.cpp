/*
 * Prepares a stack for an animated render and finds how many leading items can be rendered just
 * once. prepare_animated_stack enables items that tracks switch on, prunes, then writes in the
 * values of tracks that hold still. collect_time_varying_targets looks for the first top-level
 * item that changes and moves that cut forward where portals need it. track_is_animated joins the
 * two: a track whose item is present either marks it as changing or has its constant value written
 * in, so both sides must use the same test.
 */
#include "animation/time_varying.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "animation/apply.h"
#include "animation/snapshot.h"

namespace quorvane::animation {

namespace {

using renderer::EffectDescriptor;
using renderer::GroupDescriptor;
using renderer::MaskGroup;
using renderer::PortalDescriptor;
using renderer::Scene3DDescriptor;

// Types are matched by their exact text. A temporal effect absent from this list counts as still
// unless its id, parameters or mask say otherwise, and could then be frozen into the prefix. Keep
// the array size equal to the entries: a larger one adds empty names that match an empty type.
constexpr std::array<std::string_view, 13> kTemporalEffectTypes = {
    "temporal_data_mosh",      "temporal_rgb_delay",      "temporal_slit_scan",
    "temporal_difference",     "temporal_pixel_sort",     "temporal_frame_echo",
    "temporal_time_shear",     "temporal_pixel_smear",    "temporal_motion_trails",
    "temporal_feedback_warp",  "temporal_long_exposure",  "temporal_freeze_holdout",
    "temporal_phosphor_persistence"};

bool is_temporal_type(std::string_view type) {
  return std::find(kTemporalEffectTypes.begin(), kTemporalEffectTypes.end(), type) !=
         kTemporalEffectTypes.end();
}

// The type test comes before the read, so a number 1 or the string "true" counts as false, as does
// an absent key.
bool member_is_true(const qj::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

void collect_active_mask(const std::optional<MaskGroup>& mask,
                         std::unordered_set<std::string>& ids) {
  if (mask && !mask->disabled) collect_stack_source_ids(mask->children, ids);
}

// The mask's own disabled flag is not read here, unlike in collect_active_mask, so a temporal item
// in a disabled mask still makes its owner count as changing.
bool mask_varies(const std::optional<MaskGroup>& mask, const std::unordered_set<std::string>& ids) {
  if (!mask) return false;
  return std::any_of(mask->children.begin(), mask->children.end(),
                     [&](const StackItem& i) { return stack_uses_temporal_effects(i, ids); });
}

// Equal as keyframe values: numbers as 64-bit floats (a NaN differs from everything),
// anything else by JSON equality.
bool same_value(const qj::Value& a, const qj::Value& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return a == b;
}

// Comparing with the first enabled keyframe is enough to find any difference: 0, 0, 5 is animated,
// while 5 and a disabled 7 are not. Without enabled keyframes the answer is false.
bool track_is_animated(const AnimationTrack& track) {
  const qj::Value* reference = nullptr;
  for (const Keyframe& k : track.keyframes) {
    if (k.disabled) continue;
    if (reference == nullptr) {
      reference = &k.value;
    } else if (!same_value(*reference, k.value)) {
      return true;
    }
  }
  return false;
}

// The pair ids of the portals of `role` in these items and their groups' children, at any
// depth: the portals that share one walk's checkpoints (a mask renders a walk of its own).
void collect_portal_pairs(std::span<const StackItem> items, renderer::PortalRole role,
                          std::unordered_set<std::string>& pairs) {
  for (const StackItem& item : items) {
    if (const auto* p = std::get_if<PortalDescriptor>(&item.value)) {
      if (p->role == role) pairs.insert(p->pairId);
    } else if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
      collect_portal_pairs(g->children, role, pairs);
    }
  }
}

// The prefix length `cut` shortened so that no portal input in the prefix feeds an output
// behind it: the prefix and the items behind it render as two walks, and an output finds
// only the inputs of its own walk.
size_t cut_before_portal_inputs(std::span<const StackItem> items, size_t cut) {
  // Shortening the prefix puts more outputs behind it, so the search repeats until nothing
  // matches. Take input a, input b, output a, output b with cut 3: output b matches item 1, so cut
  // becomes 1; output a is now behind it and matches item 0, so cut becomes 0. Each repeat lowers
  // cut, so the loop ends.
  for (;;) {
    std::unordered_set<std::string> outputs;
    collect_portal_pairs(items.subspan(cut), renderer::PortalRole::output, outputs);
    size_t i = 0;
    for (; i < cut && !outputs.empty(); ++i) {
      std::unordered_set<std::string> inputs;
      collect_portal_pairs(items.subspan(i, 1), renderer::PortalRole::input, inputs);
      if (std::any_of(inputs.begin(), inputs.end(),
                      [&](const std::string& id) { return outputs.contains(id); })) {
        break;
      }
    }
    // With no outputs the scan stops at i = 0, which looks like a match on item 0; the second test
    // tells them apart.
    if (i >= cut || outputs.empty()) return cut;
    cut = i;
  }
}

}  // namespace

void collect_stack_source_ids(const std::vector<StackItem>& items,
                              std::unordered_set<std::string>& ids) {
  for (const StackItem& item : items) {
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          // Leaves only this item's visit, skipping the mask and children of a disabled item along
          // with its id.
          if (!d.enabled) return;
          ids.insert(d.id);
          if constexpr (std::is_same_v<T, Scene3DDescriptor>) {
            for (const auto& node : d.children) {
              if (node.enabled) ids.insert(node.id);
            }
          }
          collect_active_mask(d.mask, ids);
          if constexpr (std::is_same_v<T, GroupDescriptor>) collect_stack_source_ids(d.children, ids);
        },
        item.value);
  }
}

bool effect_requests_temporal_frames(const qj::Value& parameters) {
  if (!parameters.is_object()) return false;
  if (member_is_true(parameters, "usesTemporalFrames") ||
      member_is_true(parameters, "temporalFrames") || member_is_true(parameters, "temporalMode")) {
    return true;
  }
  // Only an object is looked into: {"temporal": {"frames": true}} counts, {"temporal": true} does
  // not.
  auto temporal = parameters.find("temporal");
  if (temporal == parameters.end() || !temporal->is_object()) return false;
  return member_is_true(*temporal, "enabled") || member_is_true(*temporal, "frames");
}

bool stack_uses_temporal_effects(const StackItem& item,
                                 const std::unordered_set<std::string>& ids) {
  if (const auto* e = std::get_if<EffectDescriptor>(&item.value)) {
    if (!ids.empty() && ids.contains(e->id)) return true;
    if (is_temporal_type(e->type)) return true;
    // Any other source kind does not settle the matter; the parameter and mask tests below still
    // apply.
    if ((e->type == "image" || e->type == "ai_image" || e->type == "ai_video") &&
        e->parameters.is_object()) {
      auto kind = e->parameters.find("sourceKind");
      if (kind != e->parameters.end() && kind->is_string() &&
          (*kind == "live" || *kind == "video")) {
        return true;
      }
    }
    if (effect_requests_temporal_frames(e->parameters)) return true;
    return mask_varies(e->mask, ids);
  }
  if (const auto* g = std::get_if<GroupDescriptor>(&item.value)) {
    if (ids.contains(g->id)) return true;
    // One changing child makes the whole group change, because the prefix is cut between top-level
    // items only.
    if (std::any_of(g->children.begin(), g->children.end(),
                    [&](const StackItem& c) { return stack_uses_temporal_effects(c, ids); })) {
      return true;
    }
    return mask_varies(g->mask, ids);
  }
  if (const auto* s = std::get_if<Scene3DDescriptor>(&item.value)) {
    if (ids.contains(s->id)) return true;
    for (const auto& node : s->children) {
      if (node.enabled &&
          (ids.contains(node.id) || effect_requests_temporal_frames(node.parameters))) {
        return true;
      }
    }
    return mask_varies(s->mask, ids);
  }
  // Portals are the one kind left here. A new descriptor kind needs its own branch above, or
  // std::get throws.
  const auto& p = std::get<PortalDescriptor>(item.value);
  return ids.contains(p.id) || mask_varies(p.mask, ids);
}

TimeVaryingTargets collect_time_varying_targets(const std::vector<StackItem>& items,
                                                std::span<const AnimationTrack> tracks) {
  std::unordered_set<std::string> present;
  collect_stack_source_ids(items, present);
  TimeVaryingTargets out;
  for (const AnimationTrack& track : tracks) {
    // Tracks aimed at absent or disabled items are ignored, so they cannot shorten the prefix.
    if (present.contains(track.effectId) && track_is_animated(track)) {
      out.animated_target_ids.insert(track.effectId);
    }
  }
  out.first_time_varying_item = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (stack_uses_temporal_effects(items[i], out.animated_target_ids)) {
      out.has_time_varying_item = true;
      // With five items and item 3 the first to change, the prefix is items 0 to 2; if item 1
      // holds the input of an output at item 4, only item 0 remains.
      out.first_time_varying_item = cut_before_portal_inputs(items, i);
      break;
    }
  }
  return out;
}

std::vector<StackItem> apply_static_track_values(const std::vector<StackItem>& pruned,
                                                 std::span<const AnimationTrack> tracks) {
  std::unordered_set<std::string> present;
  collect_stack_source_ids(pruned, present);
  SampledTrackValues values;
  for (const AnimationTrack& track : tracks) {
    if (!present.contains(track.effectId) || track_is_animated(track)) continue;
    // Any time would do, since the track holds one value throughout.
    auto value = sample_keyframe_track(track, 0.0);
    // Gives up the values gathered so far too, so the stack is never partly written.
    if (!value) return pruned;
    if (!*value) continue;
    values[track.effectId].insert_or_assign(track.parameterPath, std::move(**value));
  }
  if (values.empty()) return pruned;
  return apply_animation_to_layers(pruned, 0, values);
}

namespace {

void enable_switched_on(std::vector<StackItem>& items, const std::unordered_set<std::string>& ids) {
  for (StackItem& item : items) {
    std::visit(
        [&](auto& d) {
          using T = std::decay_t<decltype(d)>;
          // An item that is already enabled keeps its lock; only those switched on here are
          // unlocked.
          if (!d.enabled && ids.contains(d.id)) {
            d.enabled = true;
            d.locked = false;
          }
          // Descends whether or not this item is enabled, so a child can be switched on inside a
          // group that stays disabled; pruning then drops it with the group.
          if constexpr (std::is_same_v<T, GroupDescriptor>) enable_switched_on(d.children, ids);
          if (d.mask) enable_switched_on(d.mask->children, ids);
        },
        item.value);
  }
}

}  // namespace

std::vector<StackItem> enable_items_switched_on_by_tracks(const std::vector<StackItem>& items,
                                                          std::span<const AnimationTrack> tracks) {
  std::unordered_set<std::string> ids;
  for (const AnimationTrack& track : tracks) {
    if (track.parameterPath != "enabled") continue;
    // One such keyframe at any time is enough: false at 0 s and true at 2 s enables the item.
    if (std::any_of(track.keyframes.begin(), track.keyframes.end(), [](const Keyframe& k) {
          return !k.disabled && k.value.is_boolean() && k.value.get<bool>();
        })) {
      ids.insert(track.effectId);
    }
  }
  std::vector<StackItem> out = items;
  if (!ids.empty()) enable_switched_on(out, ids);
  return out;
}

std::vector<StackItem> prepare_animated_stack(const std::vector<StackItem>& items,
                                              std::span<const AnimationTrack> tracks) {
  // Enabling must come before pruning, or a hidden layer would be gone before its track could show
  // it. A disabled layer with a single true keyframe is enabled, survives the pruning and then has
  // true written in.
  return apply_static_track_values(
      prune_disabled_stack_items(enable_items_switched_on_by_tracks(items, tracks)), tracks);
}

}  // namespace quorvane::animation
