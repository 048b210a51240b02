// In-place parameter edits of a running live stack.
//
// While a live run plays, the front end sends edits as a batch of changes, each the id of an
// effect item or of a 3D scene node and the complete new parameter object of that target. A
// change is applied to the running item list without rebuilding the run only when it is
// continuous: it changes numbers and nothing else, and its target's renderer takes new numbers
// from one frame to the next. Anything else is refused with one of the two rebuild texts, and
// a refused change leaves the list exactly as it was.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::live {

namespace qj = quorvane::json;

struct ContinuousParameterChange {
  std::string id;         // an effect item's or a 3D scene node's id
  qj::Value parameters;   // the target's complete new parameters
};

inline constexpr std::string_view kParameterEditNeedsRebuild =
    "Parameter edit requires a Live route rebuild";
inline constexpr std::string_view kSceneEditNeedsRebuild =
    "Scene edit requires a Live route rebuild";

// True when `next` differs from `current` in numbers only: two numbers always pass; arrays of
// the same length pass element by element; objects with the same number of members pass when
// every member of `current` is in `next` under its key and passes; anything else (null,
// booleans, strings, values of different kinds) passes only when equal. 7 to "7" fails.
bool is_continuous_value_change(const qj::Value& current, const qj::Value& next);

// True when two node parameter objects pass `is_continuous_value_change` and every member
// that differs is a number under one of the ten transform keys (scale, scaleX..Z,
// rotationX..Z, translateX..Z). An opacity or a nested material number is no transform.
bool is_continuous_transform_change(const qj::Value& current, const qj::Value& next);

// Searches `items` depth-first in list order and acts on the first target with the change's
// id: an effect (before its own mask), a 3D scene's nodes (the scene's own id is no target), a
// group's children then its mask, a portal's mask only; every mask is searched whether
// disabled or not. An effect of a "temporal_" type or of one of the types that hold state
// between frames (crop, image, brush, select, ai_edit, ai_image, ai_video, resolution,
// ai_outpaint, three_d_augment), or whose new parameters change more than numbers, fails with
// `kParameterEditNeedsRebuild`; a node that is not an "object" node of type svgMesh, textMesh,
// importedMesh or primitiveMesh, or whose change is not transform-only, fails with
// `kSceneEditNeedsRebuild`. Applied: the target's whole `parameters` becomes a copy of the
// change's and true is answered; nothing else changes. No target with that id: false.
std::expected<bool, std::string> apply_continuous_parameter_change(
    std::vector<renderer::StackItem>& items, const ContinuousParameterChange& change);

// The targets of a stack indexed once, for a batch of changes: for every id, the target that
// `apply_continuous_parameter_change` would act on (the first in its search order), so that
// `apply` gives exactly its result without searching the tree again. Valid while no item or
// node of the stack is added, removed or moved; parameter edits keep it valid.
class ContinuousTargets {
public:
  explicit ContinuousTargets(std::vector<renderer::StackItem>& items);
  std::expected<bool, std::string> apply(const ContinuousParameterChange& change) const;

private:
  struct Target {
    renderer::EffectDescriptor* effect = nullptr;
    renderer::Scene3DNode* node = nullptr;
  };
  void add(std::vector<renderer::StackItem>& items);
  void add_mask(std::optional<renderer::MaskGroup>& mask);
  std::unordered_map<std::string_view, Target> targets_;  // keys view the items' ids
};

}  // namespace quorvane::live
