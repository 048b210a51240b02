#include "shell/effects_menu.h"

namespace quorvane::shell {
namespace {

// Levels of nodes being read on this thread; each node's children are read by nested
// calls, so this bounds the reader's recursion.
thread_local std::size_t menu_depth = 0;

struct DepthScope {
  DepthScope() { ++menu_depth; }
  ~DepthScope() { --menu_depth; }
};

}  // namespace

std::string effects_menu_too_deep_error() {
  return "effects menu is nested deeper than " + std::to_string(kMaxEffectsMenuDepth) + " levels";
}

bool detail::read_effects_menu_node(EffectsMenuNode& node, json::Input& in) {
  DepthScope scope;
  if (menu_depth > kMaxEffectsMenuDepth) return in.fail(effects_menu_too_deep_error());
  return describe(json::tag<EffectsMenuNode>{}).read(&node, in);
}

}  // namespace quorvane::shell
