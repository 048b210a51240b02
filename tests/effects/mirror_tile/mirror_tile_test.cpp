/*
 * Checks the mirror tile effect on a frame whose pixels carry their own coordinates, so an output
 * pixel tells which source pixel it was read from. The offsets move the mirror axis away from the
 * centre of the frame. Invalid modes and sizes come back as errors.
 */
#include "effects/mirror_tile/mirror_tile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace quorvane::effects;

std::vector<uint8_t> coordinate_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      // Red holds the column and green the row. Both are cut to a byte, so the coordinates are
      // unambiguous up to a side of 256.
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 1, p[3] = 255;
    }
  }
  return f;
}

std::vector<int> red_row(const std::vector<uint8_t>& f, uint32_t w, uint32_t y) {
  std::vector<int> r;
  for (uint32_t x = 0; x < w; ++x) r.push_back(f[(y * w + x) * 4]);
  return r;
}

TEST(MirrorTile, ColumnsAfterTheAxisRepeatMirrored) {
  const auto src = coordinate_frame(10, 4);
  struct Case {
    const char* mode;
    float offset_x;
    std::vector<int> row0;
  };
  // The axis is at width x (0.5 + offset), and a column x past it shows column 2 x axis - x. With
  // offset 0 the axis is column 5, so column 6 shows 4 and column 9 shows 1. Offset 0.5 puts the
  // axis at column 10, past the frame, and nothing changes. Offset -0.5 puts it at 0, where the
  // reflected columns would be negative and are held at 0.
  const Case cases[] = {{"horizontal", 0, {0, 1, 2, 3, 4, 5, 4, 3, 2, 1}},
                        {"horizontal", 0.5f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                        {"horizontal", -0.5f, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                        {"vertical", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  for (const Case& c : cases) {
    MirrorTileParameters p;
    p.mirrorMode = c.mode;
    p.offsetX = c.offset_x;
    auto out = run_mirror_tile(src, 10, 4, p);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(red_row(*out, 10, 0), c.row0) << c.mode << " " << c.offset_x;
  }
  MirrorTileParameters quad;
  quad.mirrorMode = "quad";
  auto out = run_mirror_tile(src, 10, 4, quad);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)[(3 * 10 + 9) * 4 + 1], 1);  // row 3 shows row 1 (axis at row 2)
  // Quad mirrors both ways at once, so column 9 shows column 1 in the same pixel.
  EXPECT_EQ((*out)[(3 * 10 + 9) * 4 + 0], 1);
}

TEST(MirrorTile, RejectsAnUnknownModeAndAWrongSize) {
  MirrorTileParameters p;
  p.mirrorMode = "Horizontal";
  auto out = run_mirror_tile(coordinate_frame(2, 2), 2, 2, p);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Unknown mirror mode: Horizontal");
  // The default mode is valid, so only the size can fail: a 1 x 1 frame needs 4 bytes.
  out = run_mirror_tile(std::vector<uint8_t>(3), 1, 1, MirrorTileParameters{});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Mirror tile: image size mismatch (3 vs 4)");
}

}  // namespace
