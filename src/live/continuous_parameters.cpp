#include "live/continuous_parameters.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <variant>

namespace quorvane::live {

namespace {

using renderer::EffectDescriptor;
using renderer::GroupDescriptor;
using renderer::MaskGroup;
using renderer::PortalDescriptor;
using renderer::Scene3DDescriptor;
using renderer::Scene3DNode;
using renderer::StackItem;

constexpr std::array<std::string_view, 10> kTransformKeys{
    "scale",     "scaleX",    "scaleY",    "scaleZ",     "rotationX",
    "rotationY", "rotationZ", "translateX", "translateY", "translateZ"};

// Effects whose renderers keep state between frames or rebuild resources from their
// parameters: new numbers need a new route.
constexpr std::array<std::string_view, 10> kRebuildEffectTypes{
    "crop",       "image",       "brush",           "select", "ai_edit", "ai_image", "ai_video",
    "resolution", "ai_outpaint", "three_d_augment"};

constexpr std::array<std::string_view, 4> kEditableMeshTypes{"svgMesh", "textMesh",
                                                             "importedMesh", "primitiveMesh"};

// Ids of one stack mostly share their length and often a prefix: the last byte settles
// nearly every mismatch before the whole texts are compared.
bool same_id(const std::string& id, const std::string& wanted) {
  return id.size() == wanted.size() && (id.empty() || id.back() == wanted.back()) && id == wanted;
}

template <size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

enum class Outcome { not_found, applied, parameter_rebuild, scene_rebuild };

// Makes `target` equal to `source` when `is_continuous_value_change(target, source)` holds:
// both then have the same shape (same array lengths, same keys, which both objects keep in
// the same order) and equal values other than numbers, so writing the numbers over the old
// ones gives exactly the copy without allocating anything.
void assign_numbers(qj::Value& target, const qj::Value& source) {
  if (target.is_number()) {
    target = source;
  } else if (target.is_array()) {
    for (size_t i = 0; i < target.size(); ++i) assign_numbers(target[i], source[i]);
  } else if (target.is_object()) {
    auto from = source.begin();
    for (auto it = target.begin(); it != target.end(); ++it, ++from) assign_numbers(*it, *from);
  }
}

Outcome search_items(std::vector<StackItem>& items, const ContinuousParameterChange& change);

Outcome search_mask(std::optional<MaskGroup>& mask, const ContinuousParameterChange& change) {
  return mask ? search_items(mask->children, change) : Outcome::not_found;
}

Outcome edit_effect(EffectDescriptor& effect, const ContinuousParameterChange& change) {
  if (effect.type.starts_with("temporal_") || one_of(kRebuildEffectTypes, effect.type) ||
      !is_continuous_value_change(effect.parameters, change.parameters)) {
    return Outcome::parameter_rebuild;
  }
  assign_numbers(effect.parameters, change.parameters);
  return Outcome::applied;
}

Outcome edit_node(Scene3DNode& node, const ContinuousParameterChange& change) {
  if (node.kind != "object" || !one_of(kEditableMeshTypes, node.nodeType) ||
      !is_continuous_transform_change(node.parameters, change.parameters)) {
    return Outcome::scene_rebuild;
  }
  assign_numbers(node.parameters, change.parameters);
  return Outcome::applied;
}

Outcome search_item(StackItem& item, const ContinuousParameterChange& change) {
  if (auto* effect = std::get_if<EffectDescriptor>(&item.value)) {
    if (same_id(effect->id, change.id)) return edit_effect(*effect, change);
    return search_mask(effect->mask, change);
  }
  if (auto* scene = std::get_if<Scene3DDescriptor>(&item.value)) {
    for (Scene3DNode& node : scene->children) {
      if (same_id(node.id, change.id)) return edit_node(node, change);
    }
    return search_mask(scene->mask, change);
  }
  if (auto* group = std::get_if<GroupDescriptor>(&item.value)) {
    const Outcome in_children = search_items(group->children, change);
    if (in_children != Outcome::not_found) return in_children;
    return search_mask(group->mask, change);
  }
  return search_mask(std::get<PortalDescriptor>(item.value).mask, change);
}

Outcome search_items(std::vector<StackItem>& items, const ContinuousParameterChange& change) {
  for (StackItem& item : items) {
    const Outcome outcome = search_item(item, change);
    if (outcome != Outcome::not_found) return outcome;
  }
  return Outcome::not_found;
}

std::expected<bool, std::string> result_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::applied:
      return true;
    case Outcome::not_found:
      return false;
    case Outcome::parameter_rebuild:
      return std::unexpected(std::string(kParameterEditNeedsRebuild));
    case Outcome::scene_rebuild:
      return std::unexpected(std::string(kSceneEditNeedsRebuild));
  }
  std::abort();
}

}  // namespace

bool is_continuous_value_change(const qj::Value& current, const qj::Value& next) {
  if (current.is_number() && next.is_number()) return true;
  if (current.is_array() && next.is_array()) {
    if (current.size() != next.size()) return false;
    for (size_t i = 0; i < current.size(); ++i) {
      if (!is_continuous_value_change(current[i], next[i])) return false;
    }
    return true;
  }
  if (current.is_object() && next.is_object()) {
    if (current.size() != next.size()) return false;
    // Objects keep their keys sorted and once each: with as many members on both sides,
    // every key of one is in the other exactly when the keys match pairwise in order.
    auto other = next.begin();
    for (auto it = current.begin(); it != current.end(); ++it, ++other) {
      if (it.key() != other.key() || !is_continuous_value_change(*it, *other)) return false;
    }
    return true;
  }
  // Different kinds never compare equal; nor does a number with anything but a number.
  return current == next;
}

bool is_continuous_transform_change(const qj::Value& current, const qj::Value& next) {
  if (!current.is_object() || !next.is_object() || !is_continuous_value_change(current, next)) {
    return false;
  }
  // The keys match pairwise in order (checked above).
  auto other = next.begin();
  for (auto it = current.begin(); it != current.end(); ++it, ++other) {
    if (*it == *other) continue;
    if (!it->is_number() || !other->is_number() || !one_of(kTransformKeys, it.key())) {
      return false;
    }
  }
  return true;
}

std::expected<bool, std::string> apply_continuous_parameter_change(
    std::vector<StackItem>& items, const ContinuousParameterChange& change) {
  return result_of(search_items(items, change));
}

ContinuousTargets::ContinuousTargets(std::vector<StackItem>& items) { add(items); }

// The same order as the search: an effect before its mask, a scene's nodes before its mask, a
// group's children before its mask, a portal's mask; the first target of an id is kept.
void ContinuousTargets::add(std::vector<StackItem>& items) {
  for (StackItem& item : items) {
    if (auto* effect = std::get_if<EffectDescriptor>(&item.value)) {
      targets_.try_emplace(effect->id, Target{effect, nullptr});
      add_mask(effect->mask);
    } else if (auto* scene = std::get_if<Scene3DDescriptor>(&item.value)) {
      for (Scene3DNode& node : scene->children) targets_.try_emplace(node.id, Target{nullptr, &node});
      add_mask(scene->mask);
    } else if (auto* group = std::get_if<GroupDescriptor>(&item.value)) {
      add(group->children);
      add_mask(group->mask);
    } else {
      add_mask(std::get<PortalDescriptor>(item.value).mask);
    }
  }
}

void ContinuousTargets::add_mask(std::optional<MaskGroup>& mask) {
  if (mask) add(mask->children);
}

std::expected<bool, std::string> ContinuousTargets::apply(
    const ContinuousParameterChange& change) const {
  const auto found = targets_.find(change.id);
  if (found == targets_.end()) return false;
  const Target& target = found->second;
  return result_of(target.effect ? edit_effect(*target.effect, change)
                                 : edit_node(*target.node, change));
}

}  // namespace quorvane::live
