/*
 * Checks the capture of sparkle positions, both as a direct call and as a dispatched command. A
 * capture finds the sparkle effect by id in a list of layers, draws the layers below it and
 * answers the placed records. The direct calls settle errors, counts and the part that assets
 * play; the dispatched ones must then give the same records and leave a correctly coloured frame
 * in the render cache. Assets and that cache are shared by the whole process, so the colour test
 * clears the cache before and after its work.
 */
#include "commands/sparkle_snapshot_command.h"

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

// A text that does not parse as a layer fails the test here, but an empty item is returned so that
// the caller can go on.
StackItem item(const std::string& text) {
  auto read = renderer::deserialize_stack_item(json::Value::parse(text));
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return read ? *read : StackItem{};
}

// `params` is pasted in as JSON text, so a test can also pass something that is not an object,
// such as `5`. `order` is the layer's place in the stack and matters once other layers lie below.
StackItem sparkle(const std::string& id, const std::string& params, int order = 0) {
  return item(R"({"kind":"effect","id":")" + id + R"(","type":"sparkle","enabled":true,"order":)" +
              std::to_string(order) + R"(,"parameters":)" + params + "}");
}

// The three calls fail one stage later each time: finding the effect, reading its parameters, then
// needing an image. No image is loaded throughout, so the first two errors also show that those
// checks come before the image is asked for.
TEST(SparkleSnapshotCommand, FindsTheRootEffectAndReadsItsParameters) {
  image::ImageStateManager images;
  const std::string id = "s1";
  // The group carries the id that is searched for, so a match by id alone is not enough: the
  // target has to be a sparkle effect.
  const StackItem group = item(
      R"({"kind":"group","id":"s1","name":"g","enabled":true,"order":0,"collapsed":false,)"
      R"("selfContained":false,"children":[]})");
  auto missing = capture_sparkle_position_snapshot({group}, id, 1.0f, nullptr, images, nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kSparkleNotAtRoot);

  auto invalid =
      capture_sparkle_position_snapshot({sparkle(id, "5")}, id, 1.0f, nullptr, images, nullptr);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().rfind("Invalid sparkle parameters: ", 0), 0u) << invalid.error();

  auto no_image = capture_sparkle_position_snapshot({sparkle(id, "{}")}, id, 1.0f, nullptr,
                                                    images, nullptr);
  ASSERT_FALSE(no_image.has_value());
  EXPECT_EQ(no_image.error(), "No image loaded");
}

TEST(SparkleSnapshotCommand, AnswersTheRecordsOfThePlacementOnTheFrameBelow) {
  image::ImageStateManager images;
  ASSERT_TRUE(images.set_blank_canvas(400, 300, image::ColorSpace::Srgb,
                                      image::RgbaColor{255, 255, 255, 255}));
  const std::string params = R"({"density":200,"placement":"random","seed":3})";
  auto records =
      capture_sparkle_position_snapshot({sparkle("s", params)}, "s", 1.0f, nullptr, images, nullptr);
  ASSERT_TRUE(records.has_value()) << records.error();
  ASSERT_EQ(records->size(), 24u);  // 200 per million pixels of 400 x 300
  // Positions are fractions of the canvas, not pixels: x stays within 0 and 1 although the canvas
  // is 400 wide.
  for (const auto& r : *records) {
    EXPECT_GE(r.x, 0.0f);
    EXPECT_LE(r.x, 1.0f);
    ASSERT_TRUE(r.uSize.has_value() && r.uIntensity.has_value());
  }
  // A density of 0 is a valid request for no sparkles, so the answer is an empty list and not an
  // error.
  auto none = capture_sparkle_position_snapshot({sparkle("s", R"({"density":0})")}, "s", 1.0f,
                                                nullptr, images, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(json::to_text(*none), "[]");
}

// The frame below the effect is rendered as an editor render draws it, assets included: a
// displacement layer whose map is an uploaded asset moves the highlights the placement picks.
TEST(SparkleSnapshotCommand, TheFrameBelowReadsTheLayersAssets) {
  constexpr uint32_t kSide = 32;
  std::vector<uint8_t> source(kSide * kSide * 4), map(kSide * kSide * 4);
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      const size_t i = (y * kSide + x) * 4;
      // The picture is a horizontal ramp and the map a repeating diagonal pattern. At x = 10, y =
      // 2 the picture holds 80 and the map ((30 + 10) % 32) * 8 = 64. The largest value is 31 * 8
      // = 248, so nothing overflows a byte.
      source[i] = source[i + 1] = source[i + 2] = static_cast<uint8_t>(x * 8);
      map[i] = map[i + 1] = map[i + 2] = static_cast<uint8_t>(((x * 3 + y * 5) % kSide) * 8);
      source[i + 3] = map[i + 3] = 255;
    }
  }
  // The command is registered without a store argument, so the assets go into the process-wide
  // one, which the lookup given to the direct call below reads as well.
  const auto& store = quorvane::assets::managed_asset_store();
  auto picture = quorvane::assets::store_asset_bytes(
      store, *assets::encode_rgba_png(source, kSide, kSide), "sparkle-picture.png");
  auto meta = quorvane::assets::store_asset_bytes(
      store, *assets::encode_rgba_png(map, kSide, kSide), "sparkle-map.png");
  ASSERT_TRUE(picture && meta);
  image::ImageStateManager images;
  images.store_loaded(*image::RgbaFrame::from_bytes(kSide, kSide, source));
  // The picture is at order 0, the displacement at 1 and the sparkles at 2, so both other layers
  // belong to the frame on which highlights are sought.
  const std::vector<StackItem> items{
      item(R"({"kind":"effect","id":"p","type":"image","enabled":true,"order":0,)"
           R"("parameters":{"assetId":")" +
           picture->assetId + R"("}})"),
      item(R"({"kind":"effect","id":"d","type":"distortion","enabled":true,"order":1,)"
           R"("parameters":{"effectType":"texture_displacement","mapSource":"asset",)"
           R"("assetId":")" +
           meta->assetId + R"(","strength":12,"strengthUnit":"px"}})"),
      sparkle("s",
              R"({"density":200000,"placement":"highlights","highlightThreshold":0.6,)"
              R"("seed":5})",
              2)};
  effects::AppHandle with_assets({}, quorvane::assets::managed_decoded_image_lookup());
  auto expected =
      capture_sparkle_position_snapshot(items, "s", 1.0f, &with_assets, images, nullptr);
  // The control: the same layers captured without an asset lookup. If both captures agreed, the
  // comparison with the command at the end could not tell whether the command reads assets.
  auto without_assets =
      capture_sparkle_position_snapshot(items, "s", 1.0f, nullptr, images, nullptr);
  ASSERT_TRUE(expected) << expected.error();
  ASSERT_TRUE(without_assets) << without_assets.error();
  ASSERT_FALSE(expected->empty());
  ASSERT_NE(json::to_text(*expected), json::to_text(*without_assets));  // the map matters

  shell::Dispatcher dispatcher;
  register_sparkle_snapshot_command(dispatcher, images);
  std::promise<shell::CommandResult> done;
  shell::Invoke call{
      "capture_sparkle_position_snapshot", "main",
      R"({"items":)" + json::to_text(items) + R"(,"targetId":"s","scale":1})",
      shell::Resolver([&done](shell::CommandResult r) { done.set_value(std::move(r)); })};
  ASSERT_TRUE(dispatcher.dispatch_command(call));
  auto answered = done.get_future().get();
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_TRUE(answered->json == json::to_text(*expected))
      << "the command placed its sparkles over a frame drawn without the layers' assets";
}

// The frame below the effect is drawn in the canvas colour space, as an editor render draws
// it: on an sRGB canvas an sRGB picture keeps its values. That frame also fills the effect
// cache, so the editor's next render of the same layers shows it.
TEST(SparkleSnapshotCommand, TheFrameBelowIsDrawnInTheCanvasColourSpace) {
  std::vector<uint8_t> red;
  for (int i = 0; i < 4; ++i) red.insert(red.end(), {255, 0, 0, 255});
  auto picture = quorvane::assets::store_asset_bytes(quorvane::assets::managed_asset_store(),
                                                     *assets::encode_rgba_png(red, 2, 2),
                                                     "sparkle-red.png");
  ASSERT_TRUE(picture) << picture.error();
  image::ImageStateManager images;
  ASSERT_TRUE(images.set_blank_canvas(2, 2, image::ColorSpace::Srgb, std::nullopt));
  const StackItem layer =
      item(R"({"kind":"effect","id":"p","type":"image","enabled":true,"order":0,)"
           R"("parameters":{"assetId":")" +
           picture->assetId + R"("}})");
  // With density 0 no sparkle is placed; this capture matters only for the frame it draws and
  // leaves in the cache.
  const std::vector<StackItem> items{layer, sparkle("s", R"({"density":0})", 1)};

  shell::Dispatcher dispatcher;
  register_render_commands(dispatcher, images, render_states());
  register_sparkle_snapshot_command(dispatcher, images);
  auto invoke = [&](const std::string& name, const std::string& args) {
    std::promise<shell::CommandResult> done;
    shell::Invoke call{name, "main", args, shell::Resolver([&done](shell::CommandResult r) {
                         done.set_value(std::move(r));
                       })};
    EXPECT_TRUE(dispatcher.dispatch_command(call));
    return done.get_future().get();
  };
  // Empties the cache so that the frame in it is the one the snapshot draws, not one from an
  // earlier test.
  render_states().cache.clear();
  auto snapshot = invoke("capture_sparkle_position_snapshot",
                         R"({"items":)" + json::to_text(items) + R"(,"targetId":"s","scale":1})");
  ASSERT_TRUE(snapshot) << snapshot.error();
  // Has to follow the snapshot, since the point is what a render of the same layer shows once the
  // snapshot has filled the cache.
  auto rendered = invoke("render_effect_stack",
                         R"({"items":[)" + json::to_text(layer) + R"(],"scale":1})");
  ASSERT_TRUE(rendered) << rendered.error();
  // The pixels start at byte 18 and take 2 x 2 x 4 = 16 bytes. Bytes 18 to 21 are the first pixel,
  // which must still be pure, opaque red.
  ASSERT_EQ(rendered->bytes->size(), 18u + 16u);
  EXPECT_EQ(std::vector<uint8_t>(rendered->bytes->begin() + 18, rendered->bytes->begin() + 22),
            (std::vector<uint8_t>{255, 0, 0, 255}));
  render_states().cache.clear();
}

}  // namespace
}  // namespace quorvane::commands
