#pragma once
// One node of the native effects menu as the front end describes it: id and label
// (required), an accelerator text passed on unchanged, and the sub-entries. Read from an
// object by key (other keys ignored) or from an array by position. A tree nested deeper
// than `kMaxEffectsMenuDepth` levels of nodes is refused, so no input can exhaust the stack.
// A member named twice in any node fails with the reader's duplicate-field error (seen where
// the node is read from JSON text, as command arguments that hold it are).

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

}  // namespace quorvane::shell

// Nodes are read on the input itself, children included, so that a member named twice in
// any node of an argument's text is seen.
template <>
struct quorvane::json::Codec<quorvane::shell::EffectsMenuNode> {
  static bool read(shell::EffectsMenuNode& node, Input& in);
  static void write(const shell::EffectsMenuNode& node, Output& out);
};

namespace quorvane::shell {

inline const auto& describe(json::tag<EffectsMenuNode>) {
  static const auto desc = json::record<EffectsMenuNode>("EffectsMenuNode")
                               .field("id", &EffectsMenuNode::id)
                               .required()
                               .field("label", &EffectsMenuNode::label)
                               .required()
                               .field("accelerator", &EffectsMenuNode::accelerator)
                               .field("children", &EffectsMenuNode::children);
  return desc;
}

// The text of a tree that is nested too deeply.
std::string effects_menu_too_deep_error();

namespace detail {
// Reads one node through its description, counting the levels of nodes being read; false
// (with the depth error) beyond `kMaxEffectsMenuDepth`.
bool read_effects_menu_node(EffectsMenuNode& node, json::Input& in);
}  // namespace detail

}  // namespace quorvane::shell

inline bool quorvane::json::Codec<quorvane::shell::EffectsMenuNode>::read(
    shell::EffectsMenuNode& node, Input& in) {
  return shell::detail::read_effects_menu_node(node, in);
}
inline void quorvane::json::Codec<quorvane::shell::EffectsMenuNode>::write(
    const shell::EffectsMenuNode& node, Output& out) {
  describe(tag<shell::EffectsMenuNode>{}).write(&node, out);
}
