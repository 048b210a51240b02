#include "shell/effects_menu.h"

namespace quorvane::shell {
namespace {

// Levels of nodes being read on this thread; the children of each level are read by a
// nested call, so this bounds the reader's recursion.
thread_local std::size_t menu_depth = 0;

struct DepthScope {
  DepthScope() { ++menu_depth; }
  ~DepthScope() { --menu_depth; }
};

}  // namespace

std::string effects_menu_too_deep_error() {
  return "effects menu is nested deeper than " + std::to_string(kMaxEffectsMenuDepth) + " levels";
}

std::expected<std::vector<EffectsMenuNode>, std::string> detail::read_effects_menu_children(
    const json::Value& value) {
  DepthScope scope;
  if (menu_depth >= kMaxEffectsMenuDepth) return std::unexpected(effects_menu_too_deep_error());
  return json::from_value<std::vector<EffectsMenuNode>>(value);
}

}  // namespace quorvane::shell
