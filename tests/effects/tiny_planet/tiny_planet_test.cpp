#include "effects/tiny_planet/tiny_planet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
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

// With no hole and the disc reaching every corner, the whole frame lies on the ring in both
// forms. The middle pixel of an odd frame sits on the centre itself, where the tube reads the
// far edge of the source: it shows the bottom row like its neighbours, under every edge rule.
TEST(TinyPlanet, EveryPixelOfACoveringDiscIsDrawnAndTheCentreReadsItsRow) {
  struct Size {
    uint32_t w, h;
  };
  for (const Size s : {Size{5, 5}, Size{6, 6}, Size{7, 4}, Size{4, 7}, Size{9, 3}, Size{1, 1}}) {
    const auto src = coordinate_frame(s.w, s.h);
    for (const char* mode : {"tiny_planet", "tube"}) {
      for (const char* edge : {"transparent", "clamp", "wrap", "mirror"}) {
        TinyPlanetParameters p;
        p.mode = mode;
        p.edgeMode = edge;
        auto out = apply_tiny_planet(src, s.w, s.h, p);
        ASSERT_TRUE(out.has_value());
        const std::string where = std::string(mode) + " " + edge + " " + std::to_string(s.w) +
                                  "x" + std::to_string(s.h);
        for (uint32_t y = 0; y < s.h; ++y) {
          for (uint32_t x = 0; x < s.w; ++x) {
            EXPECT_EQ(at(*out, s.w, x, y)[3], 255) << where << " at " << x << "," << y;
          }
        }
        if (s.w % 2 == 1 && s.h % 2 == 1) {
          const uint8_t want = std::string(mode) == "tube" ? static_cast<uint8_t>(s.h - 1) : 0;
          EXPECT_EQ(at(*out, s.w, s.w / 2, s.h / 2)[1], want) << where;
        }
      }
    }
  }
}

// An endless rotation (1e39 in a project reads as infinity) counts as none and an endless
// zoom as a vast finite one, so the frame is drawn as by those twins instead of emptied.
TEST(TinyPlanet, EndlessRotationAndZoomDrawAsTheirFiniteTwins) {
  const uint32_t n = 32;
  const auto src = coordinate_frame(n, n);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* mode;
    float TinyPlanetParameters::*field;
    float endless, twin;
    float inner;
  };
  for (const Case c : {Case{"tiny_planet", &TinyPlanetParameters::rotation, inf, 0, 0},
                       Case{"tiny_planet", &TinyPlanetParameters::rotation, -inf, 0, 0},
                       Case{"tube", &TinyPlanetParameters::rotation, inf, 0, 0.3f},
                       Case{"polar_to_rect", &TinyPlanetParameters::rotation, -inf, 0, 0},
                       Case{"tiny_planet", &TinyPlanetParameters::zoom, inf, 1e30f, 0},
                       Case{"tube", &TinyPlanetParameters::zoom, inf, 1e30f, 0}}) {
    for (const char* edge : {"transparent", "clamp"}) {
      TinyPlanetParameters p;
      p.mode = c.mode;
      p.edgeMode = edge;
      p.innerRadius = c.inner;
      p.rotation = 30;
      p.*c.field = c.twin;
      auto want = apply_tiny_planet(src, n, n, p);
      ASSERT_TRUE(want.has_value());
      p.*c.field = c.endless;
      auto got = apply_tiny_planet(src, n, n, p);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *want) << c.mode << " " << edge << " " << c.endless;
    }
  }
}

}  // namespace
