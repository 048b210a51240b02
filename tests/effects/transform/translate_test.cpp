/*
 * Tests call translate_layer on small RGBA frames whose pixels record their own position, so an
 * output pixel tells which source pixel it was read from. Shifts, flips, canvas changes and the
 * size check go through the whole rendering, while the perspective test takes the matrix from
 * translate_inverse_matrix and applies it by hand. Both directions of thought are the same: an
 * output position is mapped back to a source position.
 */
#include "effects/transform/translate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace quorvane::effects;

// Red holds the column and green the row. Both are cut to a byte, so positions stay distinct up to
// 256 pixels a side; the largest frame here is 100 wide.
std::vector<uint8_t> column_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 5, p[3] = 255;
    }
  }
  return f;
}

const uint8_t* at(const std::vector<uint8_t>& f, uint32_t w, uint32_t x, uint32_t y) {
  return &f[(static_cast<size_t>(y) * w + x) * 4];
}

TEST(Translate, ShiftRightFillsTheUncoveredStripByBoundary) {
  const auto src = column_frame(100, 50);
  struct Case {
    const char* boundary;
    uint8_t red_at_3, alpha_at_3;
  };
  // A translate of 0.5 is the centred position, so 0.6 on a width of 100 moves the picture 10
  // pixels right and column 40 shows column 30. Column 3 asks for column -7: mirror gives 6, as -1
  // reflects to 0, and tile gives -7 + 100 = 93. Transparent and clamp both give red 0, so alpha
  // has to tell them apart.
  const Case cases[] = {{"transparent", 0, 0}, {"clamp", 0, 255}, {"mirror", 6, 255}, {"tile", 93, 255}};
  for (const Case& c : cases) {
    TranslateParameters p;
    p.transform.translate = {0.6f, 0.5f};
    p.boundary = c.boundary;
    p.interpolation = "nearest";
    auto out = translate_layer(src, 100, 50, 100, 50, p);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(at(*out, 100, 40, 20)[0], 30) << c.boundary;
    EXPECT_EQ(at(*out, 100, 3, 20)[0], c.red_at_3) << c.boundary;
    EXPECT_EQ(at(*out, 100, 3, 20)[3], c.alpha_at_3) << c.boundary;
  }
}

TEST(Translate, MirrorsCancelAndSingularMapsCopy) {
  const auto src = column_frame(20, 10);
  TranslateParameters p;
  EXPECT_EQ(translate_layer(src, 20, 10, 20, 10, p).value(), src);
  p.transform.scale = {-1, 1};
  auto mirrored = translate_layer(src, 20, 10, 20, 10, p).value();
  EXPECT_EQ(at(mirrored, 20, 0, 4)[0], 19);
  TranslateParameters flip;
  flip.flipHorizontal = true;
  EXPECT_EQ(translate_layer(src, 20, 10, 20, 10, flip).value(), mirrored);
  p.flipHorizontal = true;
  EXPECT_EQ(translate_layer(src, 20, 10, 20, 10, p).value(), src);
  // A zero scale cannot be inverted, and the expected result is the unchanged source, not an error
  // or an empty frame.
  TranslateParameters flat;
  flat.transform.scale = {0, 1};
  EXPECT_EQ(translate_layer(src, 20, 10, 20, 10, flat).value(), src);
}

TEST(Translate, SmallSourceSitsCentredOnALargerCanvas) {
  const auto src = column_frame(100, 50);
  auto out = translate_layer(src, 100, 50, 200, 100, TranslateParameters{}).value();
  ASSERT_EQ(out.size(), 200u * 100 * 4);
  // The margins are (200 - 100) / 2 = 50 columns and (100 - 50) / 2 = 25 rows, so the source
  // covers columns 50 to 149 and rows 25 to 74. The checks sit on both sides of these limits.
  EXPECT_EQ(at(out, 200, 49, 50)[3], 0);
  EXPECT_EQ(at(out, 200, 50, 25)[3], 255);
  EXPECT_EQ(at(out, 200, 50, 25)[0], 0);
  EXPECT_EQ(at(out, 200, 149, 74)[0], 99);
  EXPECT_EQ(at(out, 200, 150, 74)[3], 0);
  auto bad = translate_layer(std::vector<uint8_t>(3), 1, 1, 1, 1, TranslateParameters{});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Translate: size mismatch (3 vs 4)");
}

TEST(Translate, PerspectiveCornersLandWhereTheyAreSet) {
  struct Quad {
    double tl[2], tr[2], br[2], bl[2];
  };
  const Quad quads[] = {
      {{0.1, 0.05}, {1, 0}, {1, 1}, {0, 1}},
      {{0.16, 0.14}, {0.99, 0.01}, {1.08, 1.09}, {-0.01, 1.01}},
      {{0, 0}, {0.8, 0.2}, {0.9, 0.7}, {0.1, 1.2}},
  };
  const uint32_t w = 200, h = 100;
  for (const Quad& q : quads) {
    TranslateParameters p;
    p.perspectiveTlX = float(q.tl[0]), p.perspectiveTlY = float(q.tl[1]);
    p.perspectiveTrX = float(q.tr[0]), p.perspectiveTrY = float(q.tr[1]);
    p.perspectiveBrX = float(q.br[0]), p.perspectiveBrY = float(q.br[1]);
    p.perspectiveBlX = float(q.bl[0]), p.perspectiveBlY = float(q.bl[1]);
    const auto m = translate_inverse_matrix(p, w, h, w, h);
    // Each corner of the output quad samples the matching corner of the source.
    const double set[4][2] = {{q.tl[0], q.tl[1]}, {q.tr[0], q.tr[1]}, {q.br[0], q.br[1]}, {q.bl[0], q.bl[1]}};
    const double want[4][2] = {{0, 0}, {double(w), 0}, {double(w), double(h)}, {0, double(h)}};
    for (int i = 0; i < 4; ++i) {
      // The corners go through float because the parameters store floats. Near 1.08 that rounding
      // can reach 6e-8, or 1.2e-5 pixels over a width of 200, which is more than the tolerance of
      // 1e-6.
      const double ox = double(float(set[i][0])) * w, oy = double(float(set[i][1])) * h;
      // The matrix is stored row by row, and its last row gives the divisor of the perspective
      // map. Without dividing by z the corners would miss as soon as the quad is not a
      // parallelogram.
      const double z = m[6] * ox + m[7] * oy + m[8];
      EXPECT_NEAR((m[0] * ox + m[1] * oy + m[2]) / z, want[i][0], 1e-6) << "corner " << i;
      EXPECT_NEAR((m[3] * ox + m[4] * oy + m[5]) / z, want[i][1], 1e-6) << "corner " << i;
    }
  }
}

}  // namespace
