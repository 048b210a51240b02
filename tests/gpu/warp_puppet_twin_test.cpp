// The puppet warp pass on the software driver: the rasterised mesh against what its rest
// triangles say, the depth order, and the effect's route with a moved pin.
#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/puppet_warp/puppet_warp.h"
#include "gpu/puppet_warp/puppet_warp_pass.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

// Hand-built triangles pair a place on the output with a place in the source, and run sends them
// through the puppet warp pass so that single pixels can be compared with the source. The same
// layout feeds the tile index directly, and the last test goes through the effect itself, where
// the mesh comes from a pin. In the packed order the deformed corners come first, then the depth
// key and a zero, then the rest corners and two zeros.
PuppetWarpTriangle triangle(std::array<float, 6> deformed, std::array<float, 6> rest, float key) {
  return {deformed[0], deformed[1], deformed[2], deformed[3], deformed[4], deformed[5], key, 0,
          rest[0],     rest[1],     rest[2],     rest[3],     rest[4],     rest[5],     0,   0};
}

std::vector<uint8_t> run(const std::vector<PuppetWarpTriangle>& tris, const std::vector<uint8_t>& src,
                         uint32_t w, uint32_t h, bool bilinear = true) {
  auto ctx = require_context();
  auto pipeline = shared_puppet_warp_pipeline();
  EXPECT_TRUE(pipeline.has_value()) << (pipeline ? "" : pipeline.error());
  PuppetWarpPassParams p{w, h, static_cast<uint32_t>(tris.size()), bilinear ? 1u : 0u};
  return run_puppet_warp_gpu(**pipeline, *ctx, p, tris, src).value();
}

TEST(WarpPuppetTwin, RestEqualToDeformedReproducesTheFrame) {
  const uint32_t w = 40, h = 30;
  const auto src = ramp_frame(w, h);
  // The two triangles split the frame along the diagonal from (0, 0) to (39, 29). The corners are
  // pixel indices, so the far corner is w - 1, h - 1, and together they must fill the frame up to
  // its last row and column.
  const std::array<float, 6> a{0, 0, 39, 0, 39, 29}, b{0, 0, 39, 29, 0, 29};
  for (bool bilinear : {true, false}) {
    EXPECT_EQ(run({triangle(a, a, 0), triangle(b, b, 1)}, src, w, h, bilinear), src);
  }
  // Half the frame covered: the rest is transparent.
  auto half = run({triangle(a, a, 0)}, src, w, h);
  // At column 2 the diagonal passes near row 1.5, so the pixel (2, 20) lies below it, in the half
  // that the missing triangle would have drawn.
  EXPECT_EQ(half[(20 * w + 2) * 4 + 3], 0);
}

TEST(WarpPuppetTwin, TheHigherKeyWinsAndTiesGoToTheLaterTriangle) {
  const uint32_t w = 32, h = 32;
  const auto src = ramp_frame(w, h);
  const std::array<float, 6> cover{-1, -1, 80, -1, -1, 80};
  // The rest corners sit 5 columns to the right of the deformed ones, so the pixel at column 10
  // shows the source's column 15.
  const std::array<float, 6> shifted{4, 0, 85, 0, 4, 81};
  auto top_left = [](const std::vector<uint8_t>& f) { return f[(10 * 32 + 10) * 4]; };
  const uint8_t same = src[(10 * w + 10) * 4], moved = src[(10 * w + 15) * 4];
  // Key 2 wins although it comes first in the list; in the next line both keys are 1 and the
  // later, shifted triangle shows.
  EXPECT_EQ(top_left(run({triangle(cover, cover, 2), triangle(cover, shifted, 1)}, src, w, h)), same);
  EXPECT_EQ(top_left(run({triangle(cover, cover, 1), triangle(cover, shifted, 1)}, src, w, h)), moved);
}

TEST(WarpPuppetTwin, TileIndexSkipsTrianglesOffTheFrame) {
  const std::vector<PuppetWarpTriangle> tris = {
      triangle({-30, 0, -20, 0, -20, 10}, {}, 0), triangle({0, 0, 40, 0, 0, 10}, {}, 0)};
  const auto index = puppet_warp_tile_index(33, 10, tris);
  // The header holds a start and a count per tile, so the lists begin at word 4. The second
  // triangle reaches from x = 0 to 40 and is listed in both tiles.
  ASSERT_EQ(index[0], 4u);  // two tiles, two header words each
  EXPECT_EQ(index[1], 1u);
  EXPECT_EQ(index[3], 1u);
  EXPECT_EQ(index[4], 1u);  // only the second triangle
  EXPECT_EQ(index[5], 1u);
}

TEST(WarpPuppetTwin, OneMovedPinShiftsTheImage) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 64, h = 48;
  const auto src = ramp_frame(w, h);
  effects::PuppetWarpParameters p;
  effects::PuppetPin pin;
  pin.id = "a";
  // Pin positions are fractions of w - 1 = 63 here, so 10 / 63 moves the pin 10 pixels. A lone pin
  // carries the whole mesh with it, and output column x shows source column x - 10.
  pin.restX = 0.5f, pin.restY = 0.5f, pin.x = 0.5f + 10.0f / 63, pin.y = 0.5f;
  p.pins = {pin};
  auto out = effects::apply_puppet_warp(src, w, h, p);
  ASSERT_TRUE(out.has_value()) << out.error();
  for (uint32_t y = 5; y < 40; y += 7) {
    for (uint32_t x = 14; x < 60; x += 5) {
      for (int c = 0; c < 4; ++c) {
        ASSERT_NEAR((*out)[(y * w + x) * 4 + c], src[(y * w + x - 10) * 4 + c], 1) << x << "," << y;
      }
    }
  }
  // Column 3 would need source column -7, which the shifted mesh does not reach.
  EXPECT_EQ((*out)[(20 * w + 3) * 4 + 3], 0);  // uncovered on the left
}

}  // namespace
}  // namespace quorvane::gpu
