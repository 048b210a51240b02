#include "effects/tiny_planet/tiny_planet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace quorvane::effects;

// Red holds the column, green the row.
std::vector<uint8_t> coordinate_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 0, p[3] = 255;
    }
  }
  return f;
}

const uint8_t* at(const std::vector<uint8_t>& f, uint32_t w, uint32_t x, uint32_t y) {
  return &f[(static_cast<size_t>(y) * w + x) * 4];
}

TEST(TinyPlanet, PlanetAndTubeWrapRowsOutwardAndColumnsClockwise) {
  const uint32_t n = 64;
  const auto src = coordinate_frame(n, n);
  TinyPlanetParameters p;
  p.edgeMode = "clamp";
  auto out = apply_tiny_planet(src, n, n, p);
  ASSERT_TRUE(out.has_value());
  EXPECT_LE(at(*out, n, 32, 32)[1], 2);   // the centre shows the top row
  EXPECT_GE(at(*out, n, 0, 0)[1], 62);    // the corner lies on the outer circle: bottom row
  EXPECT_LE(at(*out, n, 60, 32)[0], 1);   // column 0 on the ray to the right
  EXPECT_NEAR(at(*out, n, 32, 60)[0], 16, 1);  // a quarter turn clockwise: column w / 4
  p.mode = "tube";
  out = apply_tiny_planet(src, n, n, p);
  ASSERT_TRUE(out.has_value());
  EXPECT_GE(at(*out, n, 32, 32)[1], 61);
  EXPECT_LE(at(*out, n, 0, 0)[1], 1);
}

TEST(TinyPlanet, TransparentEdgeEmptiesEverythingOffTheRing) {
  const uint32_t n = 64;
  const auto src = coordinate_frame(n, n);
  TinyPlanetParameters p;
  p.innerRadius = 0.5f;
  p.zoom = 0.6f;  // outer radius 27 px, inner 13.6 px
  auto out = apply_tiny_planet(src, n, n, p);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(at(*out, n, 32, 32)[3], 0);  // inside the hole
  EXPECT_EQ(at(*out, n, 0, 0)[3], 0);    // beyond the disc
  EXPECT_EQ(at(*out, n, 52, 32)[3], 255);  // on the ring
  auto bad = apply_tiny_planet(std::vector<uint8_t>(3), 1, 1, p);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Tiny Planet: image size mismatch (3 vs 4)");
}

}  // namespace
