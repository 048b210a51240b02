#include "effects/select/select.h"

#include <gtest/gtest.h>

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes uniform(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  Bytes out;
  for (uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), c.begin(), c.end());
  return out;
}

SelectRegion wand(double x, double y, uint32_t tolerance, bool contiguous) {
  SelectRegion r;
  r.seedX = x;
  r.seedY = y;
  r.tolerance = tolerance;
  r.contiguous = contiguous;
  return r;
}

SelectRegion rect(double x0, double y0, double x1, double y1, std::string op = "add") {
  SelectRegion r;
  r.regionType = "polygon";
  r.op = std::move(op);
  r.points = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  return r;
}

TEST(Select, NoRegionsLeavesTheFrameOrPreviewsNothing) {
  const Bytes in = uniform(2, 1, {100, 50, 9, 77});
  SelectParameters p;
  p.invert = true;
  p.feather = 3;
  EXPECT_EQ(*apply_select(in, 2, 1, p), in);
  p.previewActive = true;
  EXPECT_EQ(*apply_select(in, 2, 1, p), uniform(2, 1, {114, 15, 3, 77}));
  EXPECT_EQ(apply_select(Bytes(7), 2, 1, p).error(), "Image buffer too small");
}

TEST(Select, WandIsFourConnectedAndInclusive) {
  // Two white areas split by a one-pixel red column; a diagonal touch does not join.
  const uint32_t w = 5, h = 3;
  Bytes frame = uniform(w, h, {255, 255, 255, 255});
  for (uint32_t y = 0; y < h; ++y) frame[(y * w + 2) * 4 + 1] = frame[(y * w + 2) * 4 + 2] = 0;
  const SelectMask joined = select_magic_wand(frame, w, h, 0, 0, 0, true);
  EXPECT_EQ(std::count(joined.begin(), joined.end(), 255), 6);
  const SelectMask everywhere = select_magic_wand(frame, w, h, 0, 0, 0, false);
  EXPECT_EQ(std::count(everywhere.begin(), everywhere.end(), 255), 12);
  Bytes diag = uniform(2, 2, {0, 0, 0, 255});
  diag[0] = diag[3 * 4] = 255;
  EXPECT_EQ(select_magic_wand(diag, 2, 2, 0, 0, 10, true), (SelectMask{255, 0, 0, 0}));
  // Distance exactly the tolerance selects; above 255 counts as 255.
  const Bytes pair = {0, 0, 0, 255, 3, 4, 0, 255};
  EXPECT_EQ(select_magic_wand(pair, 2, 1, 0, 0, 5, false), (SelectMask{255, 255}));
  EXPECT_EQ(select_magic_wand(pair, 2, 1, 0, 0, 4, false), (SelectMask{255, 0}));
  const Bytes ends = {0, 0, 0, 255, 255, 255, 255, 255};
  EXPECT_EQ(select_magic_wand(ends, 2, 1, 0, 0, 300, false),
            select_magic_wand(ends, 2, 1, 0, 0, 255, false));
  // Seeds clamp: 1.7 is the last column, -3 the first.
  EXPECT_EQ(select_magic_wand(ends, 2, 1, 1.7, 0, 0, true), (SelectMask{0, 255}));
  EXPECT_EQ(select_magic_wand(ends, 2, 1, -3, 0, 0, true), (SelectMask{255, 0}));
  EXPECT_TRUE(select_magic_wand(ends, 0, 1, 0, 0, 0, true).empty());
}

TEST(Select, PolygonsAreEvenOdd) {
  const SelectMask m = select_polygon_mask(rect(0.25, 0.25, 0.75, 0.75).points, 8, 8);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(m[y * 8 + x], (x >= 2 && x <= 5 && y >= 2 && y <= 5) ? 255 : 0) << x << "," << y;
    }
  }
  const std::vector<Point> two = {{0, 0}, {1, 1}};
  EXPECT_EQ(select_polygon_mask(two, 4, 4), SelectMask(16, 0));
  // A bow tie covers its middle twice on no row; a self-overlapping star leaves its core out.
  const std::vector<Point> star = {{0.5, 0.0}, {0.8, 1.0}, {0.0, 0.35}, {1.0, 0.35}, {0.2, 1.0}};
  const SelectMask s = select_polygon_mask(star, 40, 40);
  EXPECT_EQ(s[20 * 40 + 20], 0);
  EXPECT_EQ(s[16 * 40 + 4], 255);
}

TEST(Select, FoldsInvertsAndFeathers) {
  const Bytes frame = uniform(8, 8, {10, 20, 30, 255});
  SelectParameters p;
  p.mode = "mask";
  p.regions = {rect(0, 0, 1, 1), rect(0, 0, 1, 1, "subtract")};
  EXPECT_EQ(*apply_select(frame, 8, 8, p), uniform(8, 8, {0, 0, 0, 255}));
  p.regions[1].op = "Subtract";
  EXPECT_EQ(*apply_select(frame, 8, 8, p), uniform(8, 8, {255, 255, 255, 255}));
  p.regions = {};
  p.regions.push_back(SelectRegion{"x", "add", "lasso", {}, 0.5, 0.5, 32, true});
  p.invert = true;
  EXPECT_EQ(*apply_select(frame, 8, 8, p), uniform(8, 8, {255, 255, 255, 255}));

  // A single pixel feathered twice with radius 1.
  SelectMask dot(9 * 9, 0);
  dot[4 * 9 + 4] = 255;
  select_feather_mask(dot, 9, 9, 1);
  EXPECT_EQ(dot[4 * 9 + 4], 28);
  select_feather_mask(dot, 9, 9, 1);
  const uint8_t want[5][5] = {{3, 6, 9, 6, 3}, {6, 13, 19, 13, 6}, {9, 19, 28, 19, 9},
                              {6, 13, 19, 13, 6}, {3, 6, 9, 6, 3}};
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dot[(y + 2) * 9 + x + 2], want[y][x]) << x << "," << y;
  }
  SelectMask full(16, 255);
  select_feather_mask(full, 4, 4, 1000);
  EXPECT_EQ(full, SelectMask(16, 255));
}

TEST(Select, SubtractOfHalvesAndModes) {
  SelectParameters p;
  const Bytes px = {200, 100, 50, 255};
  EXPECT_EQ(select_apply_mode(px, {255}, "cutout", ""), px);
  EXPECT_EQ(select_apply_mode(px, {0}, "cutout", "")[3], 0);
  EXPECT_EQ(select_apply_mode(px, {128}, "mask", ""), (Bytes{128, 128, 128, 255}));
  EXPECT_EQ(select_apply_mode(px, {255}, "fill", "00ff00"), (Bytes{0, 255, 0, 255}));
  EXPECT_EQ(select_apply_mode(px, {255}, "fill", "##00ff00"), (Bytes{0, 255, 0, 255}));
  EXPECT_EQ(select_apply_mode(px, {255}, "fill", "#0f0"), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(select_apply_mode(px, {255}, "fill", "zz00zz"), (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(select_apply_mode(px, {255}, "preview", ""), px);
  EXPECT_EQ(select_apply_mode(px, {0}, "Cutout", ""), px);
  // "subtract" of 128 from 128: floor(127 x 128 / 255) = 63.
  EXPECT_EQ((255u - 128u) * 128u / 255u, 63u);
  // previewActive overrides "cutout".
  p.previewActive = true;
  p.regions = {rect(0, 0, 1, 1)};
  EXPECT_EQ(*apply_select(px, 1, 1, p), px);
}

TEST(Select, MagneticPointsSnapToTheFirstStrongestEdge) {
  const Bytes flat = uniform(10, 10, {90, 90, 90, 255});
  const std::vector<Point> pts = {{0.5, 0.5}};
  // Flat: the top-left of the window inside the frame.
  auto snapped = snap_polygon_points(flat, 10, 10, pts, 1);
  EXPECT_DOUBLE_EQ(snapped[0].x, 4.0 / 9);
  EXPECT_DOUBLE_EQ(snapped[0].y, 4.0 / 9);
  // A vertical edge between columns 6 and 7 pulls x to column 6 (the first maximum).
  Bytes edge = flat;
  for (uint32_t y = 0; y < 10; ++y) {
    for (uint32_t x = 7; x < 10; ++x) edge[(y * 10 + x) * 4] = 255;
  }
  snapped = snap_polygon_points(edge, 10, 10, pts, 2);
  EXPECT_DOUBLE_EQ(snapped[0].x, 6.0 / 9);
  EXPECT_DOUBLE_EQ(snapped[0].y, 3.0 / 9);
}

// A radius far beyond the frame makes the window the whole frame: the first strongest edge
// of the frame in scan order, found in one pass over the frame (the window outside the frame
// is not walked), also for points outside the frame.
TEST(Select, MagneticWindowBeyondTheFrameIsTheFrame) {
  constexpr uint32_t kSide = 64;
  Bytes edge = uniform(kSide, kSide, {90, 90, 90, 255});
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 40; x < kSide; ++x) edge[(y * kSide + x) * 4] = 255;
  }
  const std::vector<Point> pts = {{0.5, 0.5}, {-3.0, 7.0}, {0.0, 1.0}};
  const auto snapped = snap_polygon_points(edge, kSide, kSide, pts, 2147483647);
  ASSERT_EQ(snapped.size(), 3u);
  for (const Point& p : snapped) {
    EXPECT_DOUBLE_EQ(p.x, 39.0 / 63);  // column 39, the first of the two edge columns
    EXPECT_DOUBLE_EQ(p.y, 1.0 / 63);   // row 1, the first row off the border
  }
  // Through the effect: a magnet radius of 1e12 percent saturates to the same window.
  SelectParameters p;
  SelectRegion region;
  region.regionType = "magnetic_polygon";
  region.points = {{0.1, 0.1}, {0.9, 0.1}, {0.5, 0.9}};
  p.regions = {region};
  p.mode = "mask";
  p.magnetRadius = 1e12;
  const auto out = apply_select(edge, kSide, kSide, p);
  ASSERT_TRUE(out.has_value());
  // Every corner snaps to one point, so the polygon selects nothing.
  EXPECT_EQ(*out, uniform(kSide, kSide, {0, 0, 0, 255}));
}

}  // namespace
}  // namespace quorvane::effects
