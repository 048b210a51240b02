/*
 * Reads the menu tree under a depth limit and stores what two commands deliver. Reading the tree
 * recurses through the node codec: it calls read_effects_menu_node, whose record description reads
 * the children through the codec again. The depth count is per thread, while the stored tree and
 * availability are shared through one state object.
 */
#include "shell/effects_menu.h"

#include "shell/dispatcher.h"
#include "shell/panic.h"

namespace quorvane::shell {
namespace {

// Levels of nodes being read on this thread; each node's children are read by nested
// calls, so this bounds the reader's recursion.
thread_local std::size_t menu_depth = 0;

// Ties the count to the scope, so it falls again on a failed read as well; otherwise a refused
// tree would leave less depth for the next one on this thread.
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
  // The node is already counted here, so level 32 is still read and level 33 is refused before its
  // members are touched.
  if (menu_depth > kMaxEffectsMenuDepth) return in.fail(effects_menu_too_deep_error());
  return describe(json::tag<EffectsMenuNode>{}).read(&node, in);
}

void install_effects_menu(EffectsMenuState& state, std::vector<EffectsMenuNode> tree) {
  auto stored = state.tree.lock();
  if (!stored) return;
  **stored = std::move(tree);
}

std::expected<void, std::string> sync_menu_availability(
    EffectsMenuState& state, const std::vector<MenuCommandAvailability>& commands) {
  auto stored = state.availability.lock();
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The new map is filled apart and moved in whole, so old and new entries never mix.
  std::map<std::string, bool> next;
  for (const auto& command : commands) next[command.id] = command.enabled;
  **stored = std::move(next);
  return {};
}

// Both handlers hold a copy of the shared pointer, which keeps the state alive as long as they
// exist. A registration that fails ends in a panic.
void register_effects_menu_commands(Dispatcher& dispatcher,
                                    std::shared_ptr<EffectsMenuState> state) {
  auto must = [](std::expected<void, std::string> registered) {
    if (!registered) panic(registered.error());
  };
  must(dispatcher.register_command("install_effects_menu", [state](CommandCall& call)
                                                                -> CommandResult {
    auto tree = call.strict_arg<std::vector<EffectsMenuNode>>("tree");
    if (!tree) return std::unexpected(std::move(tree.error()));
    install_effects_menu(*state, std::move(*tree));
    return Answer::null();
  }));
  must(dispatcher.register_command("sync_menu_availability", [state](CommandCall& call)
                                                                  -> CommandResult {
    auto commands = call.arg<std::vector<MenuCommandAvailability>>("commands");
    if (!commands) return std::unexpected(std::move(commands.error()));
    if (auto synced = sync_menu_availability(*state, *commands); !synced) {
      return std::unexpected(std::move(synced.error()));
    }
    return Answer::null();
  }));
}

}  // namespace quorvane::shell
