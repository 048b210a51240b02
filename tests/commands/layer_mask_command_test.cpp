#include "commands/layer_mask_command.h"

#include <gtest/gtest.h>

namespace quorvane::commands {
namespace {

using renderer::StackItem;

StackItem item(const std::string& text) {
  auto read = renderer::deserialize_stack_item(json::Value::parse(text));
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return read ? *read : StackItem{};
}

StackItem effect(const std::string& id, const std::string& type, int order,
                 const std::string& params, bool enabled = true, const std::string& mask = "") {
  std::string text = R"({"kind":"effect","id":")" + id + R"(","type":")" + type +
                     R"(","enabled":)" + (enabled ? "true" : "false") + R"(,"order":)" +
                     std::to_string(order) + R"(,"parameters":)" + params;
  if (!mask.empty()) text += R"(,"mask":)" + mask;
  return item(text + "}");
}

TEST(LayerMaskCommand, EmptyAnswersWithoutAMaskToShow) {
  renderer::LastStackState mirror;
  image::ImageStateManager images;
  const std::vector<uint8_t> empty(8, 0);
  EXPECT_EQ(*get_layer_mask_bytes(mirror, images, nullptr, nullptr, "a"), empty);
  {
    auto g = mirror.data.lock();
    (*g)->items = std::vector<StackItem>{
        effect("plain", "blur", 0, "{}"),
        effect("off", "blur", 1, "{}", true,
               R"({"id":"m","children":[{"kind":"effect","id":"c","type":"blur","enabled":true,"order":0,"parameters":{}}],"disabled":true})"),
        effect("hollow", "blur", 2, "{}", true,
               R"({"id":"m2","children":[{"kind":"effect","id":"c2","type":"blur","enabled":false,"order":0,"parameters":{}}]})")};
    (*g)->width = 1000;
    (*g)->height = 500;
  }
  for (const char* id : {"unknown", "plain", "off", "hollow"}) {
    EXPECT_EQ(*get_layer_mask_bytes(mirror, images, nullptr, nullptr, id), empty) << id;
  }
}

TEST(LayerMaskCommand, SizeFollowsCropAndResolutionItemsBeforeTheLayer) {
  struct Case {
    const char* what;
    std::vector<StackItem> before;
    uint32_t w, h;
  };
  const Case cases[] = {
      {"half", {effect("r", "resolution", 0, R"({"percentage":0.5})")}, 500, 250},
      {"ten counts as three", {effect("r", "resolution", 0, R"({"percentage":10})")}, 3000, 1500},
      {"disabled crop, turned",
       {effect("c", "crop", 0,
               R"({"transform":{"translate":{"x":0.5,"y":0.5},"rotate":0,"scale":{"x":0.5,"y":0.25},"anchor":{"x":0.5,"y":0.5}},"canvasRotate":"cw90"})",
               false)},
       125, 500},
      {"fixed, free aspect",
       {effect("r", "resolution", 0,
               R"({"mode":"fixed","width":40000,"height":10000,"lockAspect":false})")},
       16384, 4096},
      {"fixed, locked aspect",
       {effect("r", "resolution", 0, R"({"mode":"fixed","width":40000,"lockAspect":true})")},
       16384, 8192},
      {"unreadable parameters are skipped",
       {effect("r", "resolution", 0, R"({"percentage":"half"})")}, 1000, 500},
  };
  for (const Case& c : cases) {
    std::vector<StackItem> items = c.before;
    items.push_back(effect("layer", "blur", 5, "{}"));
    // An item ordered after the layer does not count.
    items.push_back(effect("late", "resolution", 9, R"({"percentage":0.1})"));
    EXPECT_EQ(layer_mask_size(items, "layer", 1000, 500), std::make_pair(c.w, c.h)) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::commands
