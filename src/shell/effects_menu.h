#pragma once
// One node of the native effects menu as the front end describes it: id and label
// (required), an accelerator text passed on unchanged, and the sub-entries. Read from an
// object by key (other keys ignored) or from an array by position. A tree nested deeper
// than `kMaxEffectsMenuDepth` levels of nodes is refused, so no input can exhaust the stack.
// A member named twice in any node fails with the reader's duplicate-field error (seen where
// the node is read from JSON text, as command arguments that hold it are).
//
// `EffectsMenuState` keeps what the front end last handed over: the tree
// (`install_effects_menu`) and the availability of menu commands (`sync_menu_availability`),
// each under its own lock. This platform builds no native menu from them.

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/poisonable.h"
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

// One element of `sync_menu_availability`'s `commands`.
struct MenuCommandAvailability {
  std::string id;
  bool enabled = false;
};

inline const auto& describe(json::tag<MenuCommandAvailability>) {
  static const auto desc = json::record<MenuCommandAvailability>("MenuCommandAvailability")
                               .field("id", &MenuCommandAvailability::id)
                               .required()
                               .field("enabled", &MenuCommandAvailability::enabled)
                               .required();
  return desc;
}

// The managed state of the effects menu; both parts start empty.
struct EffectsMenuState {
  base::Poisonable<std::vector<EffectsMenuNode>> tree;
  base::Poisonable<std::map<std::string, bool>> availability;
};

// Replaces the stored tree as a whole. When its lock is poisoned the received tree is
// dropped and the stored one stays; the command still succeeds.
void install_effects_menu(EffectsMenuState& state, std::vector<EffectsMenuNode> tree);
// Replaces the stored availability with `commands` (the last entry of an id wins); ids not
// named are no longer recorded. Fails with the poisoned-lock text and keeps the map.
std::expected<void, std::string> sync_menu_availability(
    EffectsMenuState& state, const std::vector<MenuCommandAvailability>& commands);

class Dispatcher;
// install_effects_menu and sync_menu_availability over `state`; neither checks the window.
void register_effects_menu_commands(Dispatcher& dispatcher,
                                    std::shared_ptr<EffectsMenuState> state);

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
