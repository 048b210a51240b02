// The sparkle position capture at a reduced render scale places the sparkles as the effect does
// in that render: a size and a smallest distance in pixels count at the size they have in the
// full render, so they place exactly as the same lengths given in percent of the canvas.
#include <string>

#include <gtest/gtest.h>

#include "commands/sparkle_snapshot_command.h"
#include "json/value.h"

namespace quorvane::commands {
namespace {

renderer::StackItem sparkle_scale_item(const std::string& params) {
  auto read = renderer::deserialize_stack_item(json::Value::parse(
      R"({"kind":"effect","id":"s","type":"sparkle","enabled":true,"order":0,"parameters":)" +
      params + "}"));
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return read ? *read : renderer::StackItem{};
}

std::string sparkle_scale_capture(image::ImageStateManager& images, const std::string& params,
                                  float scale) {
  auto records = capture_sparkle_position_snapshot({sparkle_scale_item(params)}, "s", scale,
                                                   nullptr, images, nullptr);
  EXPECT_TRUE(records.has_value()) << (records ? "" : records.error());
  return records ? json::to_text(*records) : std::string();
}

TEST(SparkleSnapshotRenderScale, PixelLengthsPlaceAsTheirPercentOfTheFullCanvas) {
  image::ImageStateManager images;
  ASSERT_TRUE(images.set_blank_canvas(400, 300, image::ColorSpace::Srgb,
                                      image::RgbaColor{255, 255, 255, 255}));
  // 30 px of the full canvas are 10 % of its 300 px side, 24 px are 8 %.
  const std::string px =
      R"({"density":2000,"placement":"random","seed":3,"size":24,"sizeUnit":"px","minDistance":30,"minDistanceUnit":"px"})";
  const std::string percent =
      R"({"density":2000,"placement":"random","seed":3,"size":8,"sizeUnit":"%","minDistance":10,"minDistanceUnit":"%"})";
  for (const float scale : {1.0f, 0.5f, 0.25f}) {
    SCOPED_TRACE(scale);
    const std::string by_px = sparkle_scale_capture(images, px, scale);
    ASSERT_NE(by_px, "[]");
    EXPECT_EQ(by_px, sparkle_scale_capture(images, percent, scale));
  }
}

}  // namespace
}  // namespace quorvane::commands
