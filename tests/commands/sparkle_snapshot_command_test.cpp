#include "commands/sparkle_snapshot_command.h"

#include <gtest/gtest.h>

namespace quorvane::commands {
namespace {

using renderer::StackItem;

StackItem item(const std::string& text) {
  auto read = renderer::deserialize_stack_item(json::Value::parse(text));
  EXPECT_TRUE(read) << (read ? "" : read.error());
  return read ? *read : StackItem{};
}

StackItem sparkle(const std::string& id, const std::string& params, int order = 0) {
  return item(R"({"kind":"effect","id":")" + id + R"(","type":"sparkle","enabled":true,"order":)" +
              std::to_string(order) + R"(,"parameters":)" + params + "}");
}

TEST(SparkleSnapshotCommand, FindsTheRootEffectAndReadsItsParameters) {
  image::ImageStateManager images;
  const std::string id = "s1";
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
  for (const auto& r : *records) {
    EXPECT_GE(r.x, 0.0f);
    EXPECT_LE(r.x, 1.0f);
    ASSERT_TRUE(r.uSize.has_value() && r.uIntensity.has_value());
  }
  auto none = capture_sparkle_position_snapshot({sparkle("s", R"({"density":0})")}, "s", 1.0f,
                                                nullptr, images, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(json::to_text(*none), "[]");
}

}  // namespace
}  // namespace quorvane::commands
