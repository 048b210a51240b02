#include "shell/effects_menu.h"

#include <gtest/gtest.h>

namespace quorvane::shell {
namespace {

std::string nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"id":"n","label":"N","children":[)";
  text += R"({"id":"leaf","label":"Leaf"})";
  for (std::size_t i = 0; i < levels; ++i) text += "]}";
  return text;
}

TEST(EffectsMenuNode, ReadsObjectsArraysAndDefaults) {
  auto leaf = json::from_text<EffectsMenuNode>(R"({"id":"blur","label":"Blur","extra":1})");
  ASSERT_TRUE(leaf.has_value()) << leaf.error();
  EXPECT_EQ(leaf->id, "blur");
  EXPECT_EQ(leaf->accelerator, std::nullopt);
  EXPECT_TRUE(leaf->children.empty());

  auto tree = json::from_text<EffectsMenuNode>(
      R"({"id":"root","label":"Effects","accelerator":null,"children":[)"
      R"({"id":"a","label":"A","accelerator":"Ctrl+A"},["b","B",null,[]]]})");
  ASSERT_TRUE(tree.has_value()) << tree.error();
  ASSERT_EQ(tree->children.size(), 2u);
  EXPECT_EQ(tree->children[0].accelerator, "Ctrl+A");
  EXPECT_EQ(tree->children[1].label, "B");
}

TEST(EffectsMenuNode, ReaderErrors) {
  auto missing = json::from_value<EffectsMenuNode>(
      *json::parse(R"({"id":"r","label":"R","children":[{"id":"x"}]})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `label`"), std::string::npos) << missing.error();
  auto twice = json::from_text<EffectsMenuNode>(R"({"id":"a","id":"b","label":"L"})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().find("duplicate field `id`"), std::string::npos) << twice.error();
  // Also in a child: children are read from the text itself, not from a parsed copy.
  auto twice_below = json::from_text<EffectsMenuNode>(
      R"({"id":"r","label":"R","children":[{"id":"a","label":"L","label":"M"}]})");
  ASSERT_FALSE(twice_below.has_value());
  EXPECT_NE(twice_below.error().find("duplicate field `label`"), std::string::npos)
      << twice_below.error();
  auto short_array = json::from_text<EffectsMenuNode>(R"(["a"])");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().find("struct EffectsMenuNode with 4 elements"), std::string::npos)
      << short_array.error();
  auto number = json::from_text<EffectsMenuNode>("5");
  ASSERT_FALSE(number.has_value());
  EXPECT_NE(number.error().find("struct EffectsMenuNode"), std::string::npos) << number.error();
}

TEST(EffectsMenuNode, DeepTreesAreRefusedNotOverflowed) {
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
  auto from_text = json::from_text<EffectsMenuNode>(nested(kMaxEffectsMenuDepth + 1));
  EXPECT_FALSE(from_text.has_value());
}

}  // namespace
}  // namespace quorvane::shell
