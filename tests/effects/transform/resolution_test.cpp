/*
 * Resizes small ramps on real pixel data and checks the sizes, the sampling and the canvas fill.
 * Red rises with the column and green with the row, so a sample shows where it came from, while
 * blue and alpha stay constant to expose uneven filter weights.
 */
#include "effects/transform/resolution.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace quorvane::effects;

std::vector<uint8_t> column_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      // Steps of 10 leave room between columns for filtered values. Red wraps past column 25, so
      // wider frames would no longer rise steadily.
      p[0] = static_cast<uint8_t>(x * 10), p[1] = static_cast<uint8_t>(y * 10), p[2] = 7, p[3] = 255;
    }
  }
  return f;
}

TEST(Resolution, PassThroughAndResizeSizes) {
  const auto src = column_frame(20, 10);
  ResolutionParameters p;
  auto out = apply_resolution(src, 20, 10, 20, 10, p, 1);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->bytes, src);
  for (const char* filter : {"nearest", "triangle", "lanczos3"}) {
    p.percentage = 0.5f;
    p.filter = filter;
    out = apply_resolution(src, 20, 10, 20, 10, p, 1);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->width, 10u) << filter;
    ASSERT_EQ(out->height, 5u);
    ASSERT_EQ(out->bytes.size(), 10u * 5 * 4);
    // Every filter keeps a horizontal ramp increasing and the uniform channels flat.
    for (uint32_t x = 1; x < 10; ++x) {
      // Row 2 is the middle of the 5 output rows, away from the top and bottom edges.
      EXPECT_GT(out->bytes[(2 * 10 + x) * 4], out->bytes[(2 * 10 + x - 1) * 4]) << filter;
      EXPECT_EQ(out->bytes[(2 * 10 + x) * 4 + 2], 7) << filter;
    }
  }
  p.filter = "nearest";
  out = apply_resolution(src, 20, 10, 20, 10, p, 1);
  EXPECT_EQ(out->bytes[0], 10);  // output pixel 0 holds source column 1 (centre 1.0)
}

TEST(Resolution, CanvasChangeFillsAroundTheCentre) {
  const auto src = column_frame(4, 4);
  ResolutionParameters p;
  p.mode = "fixed";
  p.width = 8;
  // Without the lock the height stays 4. With it, the height would follow the square input to 8.
  p.lockAspect = false;
  p.height = 4;
  // Turning the fit off keeps the image at its own size and changes only the canvas. A 4 wide
  // image centred in 8 starts at column 2, so canvas column x shows source column x - 2.
  p.fitToSize = false;
  struct Case {
    const char* fill;
    const char* colour;
    std::array<uint8_t, 4> left;  // canvas column 0 (source column -2)
  };
  // Solid colours may omit the hash or repeat it, and outer whitespace is trimmed; eight digits
  // include alpha. Text that does not parse, such as two digits or a space after the hash, falls
  // back to opaque black. Clamp repeats column 0, while mirror folds column -2 onto column 1 and
  // so reads red 10.
  const Case cases[] = {{"transparent", "#fff", {0, 0, 0, 0}},
                        {"solid", "00ff0080", {0, 255, 0, 128}},
                        {"solid", "#12", {0, 0, 0, 255}},
                        {"solid", "  #10203040\t", {16, 32, 48, 64}},
                        {"solid", "\n##ff8000 ", {255, 128, 0, 255}},
                        {"solid", " # ff8000", {0, 0, 0, 255}},
                        {"clamp", "", {0, 0, 7, 255}},
                        {"mirror", "", {10, 0, 7, 255}}};
  for (const Case& c : cases) {
    p.fillMode = c.fill;
    p.fillColor = c.colour;
    auto out = apply_resolution(src, 4, 4, 4, 4, p, 1);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->width, 8u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out->bytes[k], c.left[k]) << c.fill << " " << c.colour;
    EXPECT_EQ(out->bytes[(0 * 8 + 2) * 4], 0);  // source column 0
    // Canvas column 5 shows source column 3, the last one, with red 30.
    EXPECT_EQ(out->bytes[(0 * 8 + 5) * 4], 30);
  }
}

}  // namespace
