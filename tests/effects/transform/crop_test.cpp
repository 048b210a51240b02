/*
 * Crops small synthetic frames and reads the result back pixel by pixel, checking output size,
 * placement, turn, flip, logging and input checks. Most frames store their own coordinates as
 * colour, so an output pixel tells which source pixel it came from. The size rule is tested on its
 * own first, and the later tests rely on it when they index the output.
 */
#include "effects/transform/crop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/log_capture.h"

namespace {

using namespace quorvane::effects;

// Each pixel holds its own column and row in red and green, alpha 255.
std::vector<uint8_t> coordinate_frame(uint32_t w, uint32_t h) {
  // The casts to a byte keep coordinates unique only up to 255, so frames built here must stay
  // within 256 pixels a side.
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  return f;
}

// The row stride is the output's own width, which differs from the source width after a crop or a
// quarter turn.
const uint8_t* pixel(const CropFrame& f, uint32_t x, uint32_t y) {
  return &f.bytes[(static_cast<size_t>(y) * f.width + x) * 4];
}

TEST(Crop, OutputSizesFollowScaleTurnAndCap) {
  struct Case {
    uint32_t w, h;
    float sx, sy;
    CanvasRotation turn;
    uint32_t ow, oh;
  };
  // Scale is applied before the turn: 1000x500 at 0.5 by 0.25 is 500x125, and a quarter turn swaps
  // it to 125x500. The sign of a scale does not matter for the size, so 100 at -0.505 gives 51. A
  // side is capped at 16384 and never drops below 1, even for a zero scale or an empty input side.
  const Case cases[] = {
      {1000, 500, 0.5f, 0.25f, CanvasRotation::cw90, 125, 500},
      {1000, 500, 0.5f, 0.25f, CanvasRotation::half180, 500, 125},
      {400, 300, 1, 1, CanvasRotation::ccw90, 300, 400},
      {10000, 100, 2, 1, CanvasRotation::none, 16384, 100},
      {100, 100, 0, -0.505f, CanvasRotation::none, 1, 51},
      {0, 7, 1, 1, CanvasRotation::none, 1, 7},
  };
  for (const Case& c : cases) {
    CropParameters p;
    p.transform.scale = {c.sx, c.sy};
    p.canvasRotate = c.turn;
    EXPECT_EQ(crop_output_size(c.w, c.h, p), std::make_pair(c.ow, c.oh)) << c.w << "x" << c.h;
  }
}

TEST(Crop, DefaultsReturnTheInputAndAFlipIsNoIdentity) {
  const auto src = coordinate_frame(9, 5);
  CropParameters p;
  auto out = apply_crop(src, 9, 5, p);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->bytes, src);
  p.flipHorizontal = true;
  out = apply_crop(src, 9, 5, p);
  ASSERT_TRUE(out.has_value());
  // In a 9 pixel row the flip maps column x to 8 - x, so the ends swap.
  EXPECT_EQ(pixel(*out, 0, 2)[0], 8);
  EXPECT_EQ(pixel(*out, 8, 2)[0], 0);
}

TEST(Crop, CentreQuarterAndQuarterTurn) {
  const auto src = coordinate_frame(40, 30);
  CropParameters p;
  p.transform.scale = {0.5f, 0.5f};
  auto out = apply_crop(src, 40, 30, p);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->width, 20u);
  ASSERT_EQ(out->height, 15u);
  // A 20 x 15 window starting at (10, 7.5): output (0, 0) samples between rows 7 and 8.
  EXPECT_EQ(pixel(*out, 0, 0)[0], 10);
  // The window covers source columns 10 to 29, so its last output column, 19, shows 10 + 19 = 29.
  EXPECT_EQ(pixel(*out, 19, 0)[0], 29);
  EXPECT_EQ(pixel(*out, 0, 0)[3], 255);

  p = CropParameters{};
  p.canvasRotate = CanvasRotation::cw90;
  out = apply_crop(src, 40, 30, p);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->width, 30u);
  ASSERT_EQ(out->height, 40u);
  // A clockwise quarter turn carries the source's top left pixel to the top right, which is column
  // 29 of the new 30 pixel width.
  const uint8_t* top_right = pixel(*out, 29, 0);
  EXPECT_EQ(top_right[0], 0);
  EXPECT_EQ(top_right[1], 0);
}

TEST(Crop, ScaleWiderThanTheInputKeepsPixelSizeAndTheCap) {
  const uint32_t w = 10000, h = 4;
  // Every byte is 200, alpha included, so alpha 200 marks the image and alpha 0 the area outside
  // it.
  std::vector<uint8_t> src(static_cast<size_t>(w) * h * 4, 200);
  CropParameters p;
  p.transform.scale = {-2, 1};
  auto out = apply_crop(src, w, h, p);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->width, 16384u);
  ASSERT_EQ(out->height, h);
  // The rectangle is 20000 wide around the centre, cut at 16384: the image starts at 5000.
  EXPECT_EQ(pixel(*out, 4990, 1)[3], 0);
  // The image is 10000 wide and so covers output columns 5000 to 14999. The probes stay 10 pixels
  // from each edge to keep clear of any blending there.
  EXPECT_EQ(pixel(*out, 5010, 1)[3], 200);
  EXPECT_EQ(pixel(*out, 14990, 1)[3], 200);
  EXPECT_EQ(pixel(*out, 15010, 1)[3], 0);
}

// This binary runs with the GPU switched off, so a crop that changes the frame says why it
// takes the CPU path, after its description; an identity crop says only that it passes.
TEST(Crop, SaysWhenItFallsBackToTheCpu) {
  const auto src = coordinate_frame(40, 30);
  // The capture has to exist before the first crop, and it stays alive for both calls, so the
  // counts below add up over the test.
  quorvane::test_support::LogCapture logs;
  CropParameters p;
  p.transform.scale = {0.5f, 0.5f};
  ASSERT_TRUE(apply_crop(src, 40, 30, p).has_value());
  const auto fallback = logs.with_message("GPU crop unavailable; using CPU fallback");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].target, "quorvane::effects::crop");
  EXPECT_FALSE(fallback[0].field("error").empty());
  EXPECT_EQ(logs.with_message("rendering Crop effect").size(), 1u);

  ASSERT_TRUE(apply_crop(src, 40, 30, CropParameters{}).has_value());
  // Still one, from the first crop: the identity crop returned before trying the GPU.
  EXPECT_EQ(logs.with_message("GPU crop unavailable; using CPU fallback").size(), 1u);
  EXPECT_EQ(logs.with_message("identity Crop — pass-through").size(), 1u);
}

TEST(Crop, RejectsAFrameOfTheWrongLength) {
  CropParameters p;
  auto out = apply_crop(std::vector<uint8_t>(12), 2, 2, p);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Crop: input is 12 bytes, expected 16 for 2x2 RGBA");
}

}  // namespace
