// strip_media_effects: imported media and generated layers leave a stack at every depth;
// everything else keeps its order.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "renderer/stack/stack_items.h"
#include "renderer/stack/stack_normalize.h"

namespace quorvane::renderer {
namespace {

// Builds a complete effect in which only the id and type vary. Both are pasted into the JSON
// unescaped, so they must not contain quotes or backslashes.
std::string effect(const char* id, const char* type) {
  return std::string(R"({"kind":"effect","id":")") + id + R"(","type":")" + type +
         R"(","enabled":true,"order":0,"parameters":{}})";
}

// Media and `ai_` types are placed at the top level, in group g and in group h inside it, mixed
// with effects that must stay.
TEST(StripMediaEffects, RemovesMediaAndAiItemsAtAnyDepth) {
  auto items = stack_items_from_text(
      "[" + effect("a", "image") + R"(,{"kind":"group","id":"g","name":"g","enabled":true,"order":0,"children":[)" +
      effect("b", "ai_edit") + "," + effect("c", "blur") +
      R"(,{"kind":"group","id":"h","name":"h","enabled":true,"order":0,"children":[)" + effect("d", "ai_video") + "," +
      effect("e", "ai_outpaint") + "," + effect("f", "ai_image") + "," + effect("i", "images") +
      "]}]}," + effect("j", "blur") + "]");
  ASSERT_TRUE(items) << items.error();
  // Works in place on the list, so the checks below look at the same object.
  strip_media_effects(*items);
  ASSERT_EQ(items->size(), 2u);
  const auto& g = std::get<GroupDescriptor>((*items)[0].value);
  EXPECT_EQ(std::get<EffectDescriptor>((*items)[1].value).id, "j");
  ASSERT_EQ(g.children.size(), 2u);
  EXPECT_EQ(std::get<EffectDescriptor>(g.children[0].value).id, "c");
  const auto& h = std::get<GroupDescriptor>(g.children[1].value);
  // Only `i` is left of four: its type `images` merely begins with `image`, which shows that a
  // prefix is not enough for removal.
  ASSERT_EQ(h.children.size(), 1u);
  EXPECT_EQ(std::get<EffectDescriptor>(h.children[0].value).id, "i");
}

}  // namespace
}  // namespace quorvane::renderer
