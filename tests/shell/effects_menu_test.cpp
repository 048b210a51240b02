/*
 * Checks how JSON becomes a tree of effects-menu nodes and how two commands put such trees and an
 * id-to-enabled map into shared state. The node tests call the JSON readers directly. The command
 * tests send an Invoke through a router and a dispatcher, wait for its answer, then copy the state
 * out under its locks. A call that fails to read its arguments must leave the stored value as it
 * was, and a part whose lock is poisoned keeps its last record.
 */
#include "shell/effects_menu.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "shell/dispatcher.h"
#include "shell/invoke_admission.h"

namespace quorvane::shell {
namespace {

// Builds a chain of `levels` parents around one leaf, so the tree is levels + 1 nodes deep:
// nested(0) is the leaf alone, nested(2) is n, n, leaf. The second loop closes as many arrays and
// objects as the first one opened.
std::string nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"id":"n","label":"N","children":[)";
  text += R"({"id":"leaf","label":"Leaf"})";
  for (std::size_t i = 0; i < levels; ++i) text += "]}";
  return text;
}

TEST(EffectsMenuNode, ReadsObjectsArraysAndDefaults) {
  // The unknown key `extra` is ignored, and the absent accelerator and children fall back to
  // nullopt and an empty list.
  auto leaf = json::from_text<EffectsMenuNode>(R"({"id":"blur","label":"Blur","extra":1})");
  ASSERT_TRUE(leaf.has_value()) << leaf.error();
  EXPECT_EQ(leaf->id, "blur");
  EXPECT_EQ(leaf->accelerator, std::nullopt);
  EXPECT_TRUE(leaf->children.empty());

  // A node can also be an array read by position: id, label, accelerator, children. Both forms may
  // stand side by side in one children list, and an explicit null accelerator is accepted like an
  // absent one.
  auto tree = json::from_text<EffectsMenuNode>(
      R"({"id":"root","label":"Effects","accelerator":null,"children":[)"
      R"({"id":"a","label":"A","accelerator":"Ctrl+A"},["b","B",null,[]]]})");
  ASSERT_TRUE(tree.has_value()) << tree.error();
  ASSERT_EQ(tree->children.size(), 2u);
  EXPECT_EQ(tree->children[0].accelerator, "Ctrl+A");
  EXPECT_EQ(tree->children[1].label, "B");
}

TEST(EffectsMenuNode, ReaderErrors) {
  // The fault sits in a child, so this also shows that an error from a lower level reaches the
  // caller of the outermost read.
  auto missing = json::from_value<EffectsMenuNode>(
      *json::parse(R"({"id":"r","label":"R","children":[{"id":"x"}]})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `label`"), std::string::npos) << missing.error();
  // A repeated key is an error here; the second `id` does not quietly replace the first.
  auto twice = json::from_text<EffectsMenuNode>(R"({"id":"a","id":"b","label":"L"})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().find("duplicate field `id`"), std::string::npos) << twice.error();
  // Also in a child: children are read from the text itself, not from a parsed copy.
  auto twice_below = json::from_text<EffectsMenuNode>(
      R"({"id":"r","label":"R","children":[{"id":"a","label":"L","label":"M"}]})");
  ASSERT_FALSE(twice_below.has_value());
  EXPECT_NE(twice_below.error().find("duplicate field `label`"), std::string::npos)
      << twice_below.error();
  // The array form needs all four elements, although the object form may leave out the accelerator
  // and the children.
  auto short_array = json::from_text<EffectsMenuNode>(R"(["a"])");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().find("struct EffectsMenuNode with 4 elements"), std::string::npos)
      << short_array.error();
  auto number = json::from_text<EffectsMenuNode>("5");
  ASSERT_FALSE(number.has_value());
  EXPECT_NE(number.error().find("struct EffectsMenuNode"), std::string::npos) << number.error();
}

TEST(EffectsMenuNode, DeepTreesAreRefusedNotOverflowed) {
  // kMaxEffectsMenuDepth - 1 parents plus the leaf make exactly kMaxEffectsMenuDepth levels, the
  // deepest tree that is accepted. One parent more, as in the next case, is refused.
  EXPECT_TRUE(
      json::from_value<EffectsMenuNode>(json::Value::parse(nested(kMaxEffectsMenuDepth - 1)))
          .has_value());
  // As deep as any parser admits: from an already parsed value, where only the depth limit
  // keeps the reader's recursion bounded.
  auto deeper = json::from_value<EffectsMenuNode>(json::Value::parse(nested(kMaxEffectsMenuDepth)));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_NE(deeper.error().find(effects_menu_too_deep_error()), std::string::npos)
      << deeper.error();
  EXPECT_FALSE(json::from_value<EffectsMenuNode>(json::Value::parse(nested(100000))).has_value());
  // Reading from text must refuse the too deep tree as well; which message it gives is left open.
  auto from_text = json::from_text<EffectsMenuNode>(nested(kMaxEffectsMenuDepth + 1));
  EXPECT_FALSE(from_text.has_value());
}

// Sends one invoke and blocks until its resolver is called. The promise is shared with the
// callback, so it still exists while the answering thread finishes set_value, even if this
// function has already returned. The resolver has to answer exactly once: a second set_value would
// throw, and without an answer get() would wait for good.
CommandResult call(InvokeRouter& router, std::string name, std::string args) {
  auto answered = std::make_shared<std::promise<CommandResult>>();
  auto future = answered->get_future();
  router.handle(Invoke{std::move(name), "any-window", std::move(args),
                       Resolver([answered](CommandResult r) { answered->set_value(r); })});
  return future.get();
}

// Leaves `part` poisoned: a holder that ends by exception.
template <class T>
void poison(base::Poisonable<T>& part) {
  // The exception destroys `held` while the stack unwinds, and that is what marks the lock as
  // poisoned. The catch keeps the exception inside the thread function, since one that escaped
  // would end the process. The join makes sure the holder is gone before the check below.
  std::thread([&] {
    try {
      auto held = part.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }).join();
  ASSERT_TRUE(part.is_poisoned());
}

// The router keeps working on the dispatcher, so the dispatcher is declared first and destroyed
// last. The destructor shuts them down from the outside in: first the router that takes calls,
// then the dispatcher behind it. `state` is shared with the registered commands, which lets the
// tests look at what a command stored.
struct MenuCommands : ::testing::Test {
  Dispatcher dispatcher{DispatcherOptions{1}};
  InvokeRouter router{dispatcher};
  std::shared_ptr<EffectsMenuState> state = std::make_shared<EffectsMenuState>();

  MenuCommands() { register_effects_menu_commands(dispatcher, state); }
  ~MenuCommands() override {
    router.shutdown();
    dispatcher.shutdown();
  }
  // Returns a copy made while the temporary guard is still held. Ignoring poison lets the same
  // helper read the tree after a holder has failed.
  std::vector<EffectsMenuNode> tree() { return *state->tree.lock_ignoring_poison(); }
  std::map<std::string, bool> availability() {
    return *state->availability.lock_ignoring_poison();
  }
};

TEST_F(MenuCommands, StartsEmptyWithBothLocksFree) {
  EXPECT_TRUE(tree().empty());
  EXPECT_TRUE(availability().empty());
  EXPECT_TRUE(state->tree.try_lock().has_value());
  EXPECT_TRUE(state->availability.try_lock().has_value());
}

TEST_F(MenuCommands, InstallReplacesTheTreeAndABadTreeKeepsIt) {
  auto answer = call(router, "install_effects_menu",
                     R"({"tree":[{"id":"blur","label":"Blur","accelerator":null},)"
                     R"({"id":"more","label":"More","children":[["a","A","Ctrl+A",[]]]}]})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->json, "null");
  ASSERT_EQ(tree().size(), 2u);
  EXPECT_EQ(tree()[0].accelerator, std::nullopt);
  EXPECT_TRUE(tree()[0].children.empty());
  EXPECT_EQ(tree()[1].children.at(0).accelerator, "Ctrl+A");

  // The reader's message is wrapped with the argument and the command it belongs to. The two nodes
  // installed before must survive the failed call.
  EXPECT_EQ(call(router, "install_effects_menu", R"({"tree":[{"id":"x"}]})"),
            std::unexpected(std::string(
                "invalid args `tree` for command `install_effects_menu`: missing field `label`")));
  EXPECT_EQ(tree().size(), 2u);

  // An empty list is a valid tree: it clears the menu, where the bad tree above kept it.
  EXPECT_EQ(call(router, "install_effects_menu", R"({"tree":[]})")->json, "null");
  EXPECT_TRUE(tree().empty());
}

TEST_F(MenuCommands, SyncReplacesTheMapAndTheLastEntryOfAnIdWins) {
  // The id `a` comes twice, first true and then false, and the map ends with false.
  EXPECT_EQ(call(router, "sync_menu_availability",
                 R"({"commands":[{"id":"a","enabled":true},{"id":"b","enabled":true},)"
                 R"({"id":"a","enabled":false}]})")
                ->json,
            "null");
  EXPECT_EQ(availability(), (std::map<std::string, bool>{{"a", false}, {"b", true}}));
  // The new map replaces the old one and is not merged into it, so `a` and `b` disappear. An entry
  // may also be an array of id and enabled.
  EXPECT_EQ(call(router, "sync_menu_availability", R"({"commands":[["c",true]]})")->json, "null");
  EXPECT_EQ(availability(), (std::map<std::string, bool>{{"c", true}}));
  // An entry without `enabled` fails the whole call, and the map from the call before stays.
  EXPECT_FALSE(call(router, "sync_menu_availability", R"({"commands":[{"id":"d"}]})"));
  EXPECT_EQ(availability(), (std::map<std::string, bool>{{"c", true}}));
  EXPECT_EQ(call(router, "sync_menu_availability", R"({"commands":[]})")->json, "null");
  EXPECT_TRUE(availability().empty());
}

TEST_F(MenuCommands, PoisonedPartsKeepTheirRecords) {
  // The records are stored while the locks are still sound, so that there is something to keep
  // once they are poisoned.
  install_effects_menu(*state, {EffectsMenuNode{"kept", "Kept", std::nullopt, {}}});
  ASSERT_TRUE(sync_menu_availability(*state, {{"kept", true}}));
  poison(state->tree);
  poison(state->availability);

  // The two commands treat a poisoned part differently: install answers null yet leaves the old
  // tree in place, while sync answers with an error. Neither one changes the record.
  EXPECT_EQ(call(router, "install_effects_menu", R"({"tree":[]})")->json, "null");
  ASSERT_EQ(tree().size(), 1u);
  EXPECT_EQ(tree()[0].id, "kept");
  EXPECT_EQ(call(router, "sync_menu_availability", R"({"commands":[]})"),
            std::unexpected(std::string("poisoned lock: another task failed inside")));
  EXPECT_EQ(availability(), (std::map<std::string, bool>{{"kept", true}}));
}

}  // namespace
}  // namespace quorvane::shell
