/*
 * Checks the quick mask that get_layer_mask_bytes builds for a layer of the last rendered stack,
 * and the size that layer_mask_size gives it. The answer starts with eight bytes, width and then
 * height as little-endian 32-bit numbers, followed by one byte per pixel; eight zero bytes mean
 * that there is no mask to show. Except for the size table, the tests fill a LastStackState under
 * its lock with items and an output size, then ask for a layer by id. The last test compares the
 * direct call with the registered command, which reads the process-wide render state.
 */
#include "commands/layer_mask_command.h"

#include <future>

#include <gtest/gtest.h>

#include "assets/asset_decode.h"
#include "assets/asset_import.h"
#include "assets/asset_store.h"
#include "commands/assets/asset_commands.h"
#include "commands/render_commands.h"
#include "effects/dispatch/app_handle.h"

namespace quorvane::commands {
namespace {

using renderer::StackItem;

// Goes through the renderer's own reader, so the tests use the JSON shape that the renderer
// accepts. A parse error is recorded as a test failure and yields a default item, which lets the
// calling test go on.
StackItem item(const std::string& text) {
  auto read = renderer::deserialize_stack_item(json::Value::parse(text));
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return read ? *read : StackItem{};
}

// Both params and mask are spliced in as raw JSON and must already be valid; id and type are put
// between quotes without escaping. An empty mask leaves the member out instead of writing null.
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
  // With no items in the mirror the answer is a zero width and a zero height, not an error.
  EXPECT_EQ(*get_layer_mask_bytes(mirror, images, nullptr, nullptr, "a"), empty);
  {
    // The block gives the lock back before the mirror is queried below.
    auto g = mirror.data.lock();
    (*g)->items = std::vector<StackItem>{
        // Each item lacks a usable mask for another reason: plain has none, off has one that is
        // disabled, and hollow has an enabled mask whose single child is disabled.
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
  // Sizes start from the 1000 by 500 canvas passed below. The crop takes 0.5 * 1000 = 500 by 0.25
  // * 500 = 125, and the quarter turn swaps them to 125 by 500, even though the item is disabled.
  // In the fixed cases the width of 40000 ends at 16384, a factor of 0.4096, and the height
  // shrinks with it: 10000 becomes 4096 with a free aspect, and the 20000 that follows from the
  // canvas's 2:1 shape becomes 8192 with a locked one.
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
    // If the late item counted, the first case would give 50 by 25 instead of 500 by 250.
    EXPECT_EQ(layer_mask_size(items, "layer", 1000, 500), std::make_pair(c.w, c.h)) << c.what;
  }
}

// The mirror keeps the size of the render's output, after every crop and resolution item;
// the mask size starts from the canvas the walk starts from, so those items count once and
// the quick mask's base (the layer's output, at the layer's size) is kept.
TEST(LayerMaskCommand, CropAndResolutionItemsOfARenderedMirrorCountOnce) {
  image::ImageStateManager images;
  ASSERT_TRUE(
      images.set_blank_canvas(8, 4, image::ColorSpace::Srgb, image::RgbaColor{40, 80, 120, 255}));
  // The mask reads alpha, and inverting the colours leaves the canvas's alpha at 255. That is why
  // a full mask is expected below in each case, whatever the colours are.
  const std::string mask = R"({"id":"m","source":"image","interpretation":"alpha","children":[)"
                           R"({"kind":"effect","id":"i","type":"filter","enabled":true,"order":0,)"
                           R"("parameters":{"effectType":"invert"}}]})";
  struct Case {
    const char* what;
    std::vector<StackItem> before;
    float scale;
    uint32_t w, h;
  };
  // The half item at half scale takes the 8 by 4 canvas to 4 by 2 and then to 2 by 1. The fixed 6
  // by 3 at half scale becomes 3 by 1.5, and the expected height of 2 shows that the half is
  // rounded up.
  const Case cases[] = {
      {"half", {effect("r", "resolution", 0, R"({"percentage":0.5})")}, 1.0f, 4, 2},
      {"half at half scale", {effect("r", "resolution", 0, R"({"percentage":0.5})")}, 0.5f, 2, 1},
      {"half crop",
       {effect("c", "crop", 0,
               R"({"transform":{"translate":{"x":0.5,"y":0.5},"rotate":0,"scale":{"x":0.5,"y":0.5},"anchor":{"x":0.5,"y":0.5}}})")},
       1.0f,
       4,
       2},
      {"nothing before", {}, 1.0f, 8, 4},
      // A fixed size follows the render scale, as the resolution effect does.
      {"fixed at half scale",
       {effect("r", "resolution", 0, R"({"mode":"fixed","width":6,"height":3})")},
       0.5f,
       3,
       2},
  };
  for (const Case& c : cases) {
    std::vector<StackItem> items = c.before;
    items.push_back(effect("d", "filter", 5, R"({"effectType":"invert"})", true, mask));
    auto rendered = renderer::render_stack_to_pixels(items, c.scale, nullptr, images, nullptr,
                                                     false, nullptr, 0, std::nullopt, nullptr);
    ASSERT_TRUE(rendered) << rendered.error();
    // Nothing after the layer changes the size: the output is the layer's frame.
    ASSERT_EQ(std::make_pair(rendered->width, rendered->height), std::make_pair(c.w, c.h))
        << c.what;
    // The mirror is filled by hand with the items and scale that were rendered, but with the size
    // of the output. If the mask size started from that output, the first case would be halved
    // twice and give 2 by 1 instead of 4 by 2.
    renderer::LastStackState mirror;
    {
      auto g = mirror.data.lock();
      (*g)->items = items;
      (*g)->scale = c.scale;
      (*g)->width = rendered->width;
      (*g)->height = rendered->height;
    }
    auto bytes = get_layer_mask_bytes(mirror, images, nullptr, nullptr, "d");
    ASSERT_TRUE(bytes) << bytes.error();
    // The sizes in the table stay below 256, so the low byte of each header field holds the whole
    // value.
    std::vector<uint8_t> expected = {static_cast<uint8_t>(c.w), 0, 0, 0,
                                     static_cast<uint8_t>(c.h), 0, 0, 0};
    // Drawn over the opaque layer output: every pixel is kept.
    expected.resize(8 + c.w * c.h, 255);
    EXPECT_EQ(*bytes, expected) << c.what;
  }
}

// The command draws the mask the way the renderer does, assets included: a displacement
// layer whose map is an uploaded asset is applied with that map in the quick mask.
TEST(LayerMaskCommand, TheQuickMaskReadsTheLayersAssets) {
  constexpr uint32_t kSide = 8;
  std::vector<uint8_t> source(kSide * kSide * 4), map(kSide * kSide * 4);
  // The source is a grey ramp along x, at most 7 * 32 = 224. The map varies along both axes: at x
  // = 1, y = 2 it holds (3 + 10) % 8 * 32 = 160. An uneven map moves pixels by different amounts,
  // so its effect can show in a luminance mask.
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      const size_t i = (y * kSide + x) * 4;
      source[i] = source[i + 1] = source[i + 2] = static_cast<uint8_t>(x * 32);
      map[i] = map[i + 1] = map[i + 2] = static_cast<uint8_t>(((x * 3 + y * 5) % kSide) * 32);
      source[i + 3] = map[i + 3] = 255;
    }
  }
  // Both pictures go into the process's managed store, because the command is registered without a
  // store of its own and has to find them there.
  const auto& store = quorvane::assets::managed_asset_store();
  auto picture = quorvane::assets::store_asset_bytes(
      store, *assets::encode_rgba_png(source, kSide, kSide), "picture.png");
  auto meta = quorvane::assets::store_asset_bytes(
      store, *assets::encode_rgba_png(map, kSide, kSide), "map.png");
  ASSERT_TRUE(picture && meta);
  image::ImageStateManager images;
  images.store_loaded(*image::RgbaFrame::from_bytes(kSide, kSide, source));
  const std::string mask = R"({"id":"m","source":"image","interpretation":"luminance","children":[)"
                           R"({"kind":"effect","id":"i","type":"filter","enabled":true,"order":0,)"
                           R"("parameters":{"effectType":"invert"}}]})";
  const std::string params =
      R"({"effectType":"texture_displacement","mapSource":"asset","assetId":")" + meta->assetId +
      R"(","strength":3,"strengthUnit":"px"})";
  // Registration hands the command just the dispatcher and the images, so the stack has to be put
  // into the process-wide render state for the command to see it.
  RenderStates& states = render_states();
  {
    auto g = states.last_stack.data.lock();
    (*g)->items = std::vector<StackItem>{
        effect("p", "image", 0, R"({"assetId":")" + picture->assetId + R"("})"),
        effect("d", "distortion", 1, params, true, mask)};
    (*g)->scale = 1.0f;
    (*g)->width = kSide;
    (*g)->height = kSide;
  }
  effects::AppHandle with_assets({}, quorvane::assets::managed_decoded_image_lookup());
  auto expected = get_layer_mask_bytes(states.last_stack, images, nullptr, &with_assets, "d");
  // The same stack is drawn once more without asset access. If both answers were equal, comparing
  // the command with the first one would prove nothing about its use of assets.
  auto without_assets = get_layer_mask_bytes(states.last_stack, images, nullptr, nullptr, "d");
  ASSERT_TRUE(expected) << expected.error();
  ASSERT_TRUE(without_assets) << without_assets.error();
  ASSERT_EQ(expected->size(), 8u + kSide * kSide);
  ASSERT_NE(*expected, *without_assets);  // the map matters

  shell::Dispatcher dispatcher;
  register_layer_mask_command(dispatcher, images);
  std::promise<shell::CommandResult> done;
  shell::Invoke call{
      "get_layer_mask_bytes", "main", R"({"layerId":"d"})",
      shell::Resolver([&done](shell::CommandResult r) { done.set_value(std::move(r)); })};
  ASSERT_TRUE(dispatcher.dispatch_command(call));
  auto answered = done.get_future().get();
  // The items are dropped before the next assertion can leave the test, so this stack does not
  // stay behind in the process-wide state for other tests.
  states.last_stack.data.lock_ignoring_poison()->items.reset();
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered->bytes, *expected);
}

}  // namespace
}  // namespace quorvane::commands
