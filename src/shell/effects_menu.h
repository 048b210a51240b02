#pragma once
// One node of the native effects menu as the front end describes it: id and label
// (required), an accelerator text passed on unchanged, and the sub-entries. Read from an
// object by key (other keys ignored) or from an array by position. A tree nested deeper
// than `kMaxEffectsMenuDepth` levels of nodes is refused, so no input can exhaust the stack.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::shell {

inline constexpr std::size_t kMaxEffectsMenuDepth = 32;

struct EffectsMenuNode {
  std::string id;
  std::string label;
  std::optional<std::string> accelerator;
  std::vector<EffectsMenuNode> children;
};

namespace detail {
std::expected<std::vector<EffectsMenuNode>, std::string> read_effects_menu_children(
    const json::Value& value);
}

inline const auto& describe(json::tag<EffectsMenuNode>) {
  static const auto desc = json::record<EffectsMenuNode>("EffectsMenuNode")
                               .field("id", &EffectsMenuNode::id)
                               .required()
                               .field("label", &EffectsMenuNode::label)
                               .required()
                               .field("accelerator", &EffectsMenuNode::accelerator)
                               .field("children", &EffectsMenuNode::children)
                               .with(detail::read_effects_menu_children);
  return desc;
}

// The text of a tree that is nested too deeply.
std::string effects_menu_too_deep_error();

}  // namespace quorvane::shell
