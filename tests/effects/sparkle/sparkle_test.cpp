/*
 * Tests sparkle placement on the CPU and the pass that draws the glints. place_sparkles turns
 * parameters and a frame into positions, radii and intensities, with sizes drawn through
 * sparkle_sizes. sparkle_position_snapshot expresses such a list as locked positions, which
 * place_sparkles must replay. build_sparkle_grid sorts a list into cells, and apply_sparkle is
 * compared pixel by pixel with the reference function glow. Pixel checks are skipped when there is
 * no GPU adapter.
 */
#include "effects/sparkle/sparkle.h"

#include "gpu/context/gpu_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace quorvane::effects;

// Sets the minimum distance to 0 so that spacing can't lower the count and density alone decides
// it.
SparkleParameters random_placement(float density) {
  SparkleParameters p;
  p.placement = "random";
  p.density = density;
  p.minDistance = 0;
  return p;
}

TEST(Sparkle, CountsAndTheCap) {
  // Density counts sparkles per million pixels: 1000x1000 at 50 gives 50. The next line asks for
  // 16 million and must stop at kMaxSparkles.
  EXPECT_EQ(place_sparkles({}, 1000, 1000, random_placement(50)).size(), 50u);
  EXPECT_EQ(place_sparkles({}, 4000, 4000, random_placement(1e6f)).size(), kMaxSparkles);
  EXPECT_TRUE(place_sparkles({}, 1000, 1000, random_placement(0)).empty());
  EXPECT_TRUE(place_sparkles({}, 1000, 1000, random_placement(-5)).empty());
  EXPECT_TRUE(place_sparkles({}, 0, 1000, random_placement(50)).empty());
  SparkleParameters grid = random_placement(50);
  grid.placement = "evenGrid";
  auto even = place_sparkles({}, 1000, 1000, grid);
  // Cells of the last row and column lie mostly outside the frame and are skipped.
  EXPECT_LE(even.size(), 50u);
  EXPECT_GE(even.size(), 45u);
  for (const Sparkle& s : even) {
    EXPECT_GE(s.x, 0.0f);
    EXPECT_LT(s.x, 1000.0f);
    EXPECT_GE(s.intensity, 0.6f);
    EXPECT_LE(s.intensity, 1.0f);
  }
  // The same seed gives the same list; another seed another.
  auto a = place_sparkles({}, 300, 200, random_placement(500));
  // 300x200 at density 500 asks for 0.06 * 500 = 30 sparkles, so index 7 used below exists.
  auto b = place_sparkles({}, 300, 200, random_placement(500));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a[7].x, b[7].x);
  SparkleParameters other = random_placement(500);
  other.seed = 9;
  EXPECT_NE(place_sparkles({}, 300, 200, other)[7].x, a[7].x);
}

TEST(Sparkle, SizeDistribution) {
  SparkleParameters p = random_placement(2000);
  p.size = 10;
  p.sizeVariance = 0;
  SparkleSizes s = sparkle_sizes(p, 100, 100);
  EXPECT_FLOAT_EQ(s.min_size, 10.0f);
  // With no variance the range still keeps a width of 0.001 above the nominal 10. Radius is half
  // the drawn size, hence about 5.
  EXPECT_FLOAT_EQ(s.max_size, 10.001f);
  for (const Sparkle& sp : place_sparkles({}, 100, 100, p)) EXPECT_NEAR(sp.radius, 5.0f, 0.001f);
  p.size = 1;
  s = sparkle_sizes(p, 100, 100);
  // A nominal size of 1 is lifted to a minimum of 2. The loop below tolerates diameters slightly
  // under that, down to 1.96.
  EXPECT_FLOAT_EQ(s.min_size, 2.0f);
  EXPECT_LT(s.split, 0.0f);
  for (const Sparkle& sp : place_sparkles({}, 100, 100, p)) {
    EXPECT_GE(2 * sp.radius, 1.96f);
    EXPECT_LE(2 * sp.radius, 2.0011f);
  }
  p.size = 10;
  p.sizeUnit = "%";
  // A percentage is taken of the shorter side: 10% of 300 is 30.
  EXPECT_FLOAT_EQ(sparkle_sizes(p, 400, 300).nominal, 30.0f);
}

TEST(Sparkle, MinimumDistanceAndHighlights) {
  SparkleParameters p = random_placement(400);
  p.minDistance = 5000;
  p.minDistanceUnit = "px";
  // 5000 px exceeds the frame's diagonal of about 224 px, so nothing fits beside the first sparkle
  // although density asks for 8.
  EXPECT_EQ(place_sparkles({}, 200, 100, p).size(), 1u);
  p.minDistance = 10;
  auto spaced = place_sparkles({}, 200, 100, p);
  for (size_t i = 0; i < spaced.size(); ++i) {
    for (size_t j = i + 1; j < spaced.size(); ++j) {
      const float dx = spaced[i].x - spaced[j].x, dy = spaced[i].y - spaced[j].y;
      // Compares squared distances, so the 10 px minimum appears as 100.
      ASSERT_GE(dx * dx + dy * dy, 100.0f);
    }
  }
  // Highlights land on the bright half; a threshold of 1 accepts nothing and halves every
  // intensity.
  std::vector<uint8_t> frame(100 * 100 * 4, 0);
  for (uint32_t y = 0; y < 100; ++y) {
    // Columns 50 to 99 become opaque white, and the left half stays at zero.
    for (uint32_t x = 50; x < 100; ++x) std::fill_n(&frame[(y * 100 + x) * 4], 4, 255);
  }
  SparkleParameters h = random_placement(3000);
  h.placement = "highlights";
  h.highlightThreshold = 0.5f;
  auto bright = place_sparkles(frame, 100, 100, h);
  // 100x100 at 3000 asks for 30 sparkles. All of them must be found although half of the frame is
  // too dark.
  ASSERT_EQ(bright.size(), 30u);
  for (const Sparkle& s : bright) EXPECT_GE(s.x, 50.0f);
  h.highlightThreshold = 1;
  for (const Sparkle& s : place_sparkles(frame, 100, 100, h)) EXPECT_LE(s.intensity, 0.5f);
}

TEST(Sparkle, LockedPositionsReplay) {
  // Density 0 places nothing by itself, so the sparkles found below must come from the locked
  // list.
  SparkleParameters p = random_placement(0);
  p.lockPositions = true;
  p.lockedPositions = {{0.5f, 2.0f, 0.25f, 1.0f}, {0.1f, 0.2f, std::nullopt, std::nullopt}};
  auto first = place_sparkles({}, 200, 100, p);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FLOAT_EQ(first[0].x, 100.0f);
  // The stored y of 2.0 is held to 1.0, which lands on the frame height of 100.
  EXPECT_FLOAT_EQ(first[0].y, 100.0f);
  EXPECT_FLOAT_EQ(first[0].intensity, 1.0f);
  // uSize is the input to the size distribution, not a size; a locked entry must pass through the
  // same draw as a fresh one.
  EXPECT_FLOAT_EQ(2 * first[0].radius, sparkle_sizes(p, 200, 100).draw(0.25f));
  auto again = place_sparkles({}, 200, 100, p);
  // The second entry has neither uSize nor uIntensity. The values filled in for it must repeat
  // from call to call, or locked glints would flicker.
  EXPECT_EQ(again[1].radius, first[1].radius);
  EXPECT_EQ(again[1].intensity, first[1].intensity);
  p.lockedPositions.clear();
  EXPECT_TRUE(place_sparkles({}, 200, 100, p).empty());  // density 0, placed anew
}

TEST(Sparkle, SnapshotReplaysAsLockedPositions) {
  // These cover an ordinary size, one below the minimum of 2, and a percentage that resolves to 30
  // px here. The snapshot has to recover uSize correctly in all three.
  const std::pair<float, const char*> sizes[] = {{24, "px"}, {1, "px"}, {10, "%"}};
  for (auto [size, unit] : sizes) {
    SparkleParameters p = random_placement(400);
    p.size = size;
    p.sizeUnit = unit;
    const auto placed = place_sparkles({}, 400, 300, p);
    const auto snapshot = sparkle_position_snapshot({}, 400, 300, p);
    ASSERT_EQ(snapshot.size(), placed.size());
    // Without this an empty placement would let the loop below pass without comparing anything.
    ASSERT_FALSE(placed.empty());
    SparkleParameters locked = p;
    locked.lockPositions = true;
    locked.lockedPositions = snapshot;
    const auto replay = place_sparkles({}, 400, 300, locked);
    ASSERT_EQ(replay.size(), placed.size());
    for (size_t i = 0; i < placed.size(); ++i) {
      // Both optionals must be filled, since an entry without them would get substitute values on
      // replay instead of the recorded ones.
      ASSERT_TRUE(snapshot[i].uSize && snapshot[i].uIntensity);
      EXPECT_NEAR(replay[i].x, placed[i].x, 0.001f) << size;
      EXPECT_NEAR(replay[i].y, placed[i].y, 0.001f) << size;
      EXPECT_NEAR(replay[i].radius, placed[i].radius, 0.01f) << size << " " << i;
      EXPECT_NEAR(replay[i].intensity, placed[i].intensity, 0.0001f) << size;
    }
  }
  SparkleParameters none = random_placement(0);
  EXPECT_TRUE(sparkle_position_snapshot({}, 400, 300, none).empty());
}

TEST(Sparkle, GridColourAndShape) {
  std::vector<Sparkle> list = {{5, 5, 2.5f, 1}, {1, 1, 1, 1}, {99, 49, 1, 1}, {4, 4, 1, 1}};
  SparkleGrid g = build_sparkle_grid(list, 100, 50);
  // Cells of 3 px cover 100x50 in 34 columns and 17 rows, rounding up so that the edge pixels have
  // a cell.
  EXPECT_FLOAT_EQ(g.cell_size, 3.0f);
  EXPECT_EQ(g.grid_width, 34u);
  EXPECT_EQ(g.grid_height, 17u);
  EXPECT_EQ(g.sparkles.size(), 16u);
  // Sparkles 0 and 3 share cell (1, 1), in list order.
  const size_t c11 = 1 * 34 + 1;
  // Each cell owns two numbers, the start of its run in cell_indices and the run's length. Points
  // (5, 5) and (4, 4) both divide by 3 to cell (1, 1), so its length is 2.
  EXPECT_EQ(g.cells[c11 * 2 + 1], 2u);
  EXPECT_EQ(g.cell_indices[g.cells[c11 * 2]], 0u);
  EXPECT_EQ(g.cell_indices[g.cells[c11 * 2] + 1], 3u);
  EXPECT_FLOAT_EQ(build_sparkle_grid({}, 10, 10).cell_size, 1.0f);

  // Repeated leading # signs are accepted, and so is none. Three-digit colours are not expanded;
  // they give white, as unreadable names do.
  EXPECT_EQ(parse_sparkle_color("##00ff00"), (std::array<float, 3>{0, 1, 0}));
  EXPECT_EQ(parse_sparkle_color("00FF00"), (std::array<float, 3>{0, 1, 0}));
  EXPECT_EQ(parse_sparkle_color("#0f0"), (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(parse_sparkle_color("green"), (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(sparkle_shape_code("star6"), 1u);
  // Shape names are case-sensitive, and an unknown one falls back to code 0.
  EXPECT_EQ(sparkle_shape_code("Star6"), 0u);
  EXPECT_EQ(sparkle_shape_code("dot"), 3u);
}

// The glow the pass adds at pixel centre p from one sparkle, by the drawing rule.
float glow(const Sparkle& s, float px, float py, uint32_t shape, float angle) {
  const float dx = px - s.x, dy = py - s.y;
  // The floor keeps the divisions by d below defined when a pixel centre coincides with the
  // sparkle.
  const float d = std::max(std::sqrt(dx * dx + dy * dy), 0.000001f);
  const float n = d / std::max(s.radius, 1.0f);
  if (n > 1.0f) return 0.0f;
  // The core is 1 at the centre and has halved at n = 0.18.
  const float core = 1.0f / (1.0f + (n / 0.18f) * (n / 0.18f));
  if (shape == 3) return core;
  const float c = std::cos(angle), sn = std::sin(angle);
  const float ux = (c * dx + sn * dy) / d, uy = (-sn * dx + c * dy) / d;
  // The 28th power leaves two thin crossing rays along the rotated axes. At 45 degrees between
  // them each term is 0.7071^28, about 0.00006.
  const float rays = std::pow(std::fabs(ux), 28.0f) + std::pow(std::fabs(uy), 28.0f);
  const float t = std::clamp((n - 0.65f) / 0.35f, 0.0f, 1.0f);
  // A smoothstep from n = 0.65 to 1 joins the squared falloff, so rays reach zero exactly at the
  // radius.
  const float fade = (1.0f - n) * (1.0f - n) * (1.0f - t * t * (3.0f - 2.0f * t));
  return core + rays * fade;
}

TEST(Sparkle, GpuPassAddsTintedGlintsAndKeepsAlpha) {
  std::vector<uint8_t> frame(64 * 48 * 4);
  for (size_t i = 0; i < frame.size(); i += 4) {
    // Alpha follows the byte index modulo 256, so neighbouring pixels differ and a constant or
    // misplaced alpha would be noticed.
    frame[i] = 40, frame[i + 1] = 80, frame[i + 2] = 120, frame[i + 3] = static_cast<uint8_t>(i);
  }
  SparkleParameters p;
  p.lockPositions = true;
  p.lockedPositions = {{0.5f, 0.5f, 1.0f, 1.0f}};
  p.size = 24;
  p.sizeVariance = 0;
  p.color = "#00ff00";
  auto out = apply_sparkle(frame, 64, 48, p).value();
  // The pass runs before this check so that the pass-through result is also verified on machines
  // without a GPU.
  if (!quorvane::gpu::gpu_context_available()) {
    EXPECT_EQ(out, frame);  // no GPU: the frame passes through
    GTEST_SKIP() << "no GPU adapter";
  }
  const Sparkle s = place_sparkles(frame, 64, 48, p)[0];
  for (uint32_t y = 0; y < 48; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      const size_t i = (size_t{y} * 64 + x) * 4;
      const float add = s.intensity * glow(s, x + 0.5f, y + 0.5f, 0, 0.0f);
      const float want = std::min(80 / 255.0f + add, 1.0f) * 255.0f;
      // The tolerance allows one 8-bit step for rounding.
      ASSERT_NEAR(out[i + 1], want, 1.01f) << x << "," << y;
      ASSERT_EQ(out[i], 40);  // a green tint leaves red and blue alone
      ASSERT_EQ(out[i + 2], 120);
      ASSERT_EQ(out[i + 3], frame[i + 3]);
    }
  }
  // This pixel centre is 0.71 px from the glint of radius 12. The core alone is about 0.90, and
  // with 80/255 the sum exceeds 1 and saturates.
  EXPECT_EQ(out[(24 * 64 + 32) * 4 + 1], 255);
  EXPECT_EQ(out[(2 * 64 + 2) * 4 + 1], 80);  // out of reach
  // Brightness 0 adds nothing; "dot" draws no rays.
  p.brightness = -1;
  // Brightness is -1 here and must act as 0, returning the frame byte for byte.
  EXPECT_EQ(apply_sparkle(frame, 64, 48, p).value(), frame);
  p.brightness = 1;
  p.shape = "dot";
  auto dot = apply_sparkle(frame, 64, 48, p).value();
  // Nine pixels right of the centre n is about 0.79, still on the horizontal ray. The final + 1
  // selects green, the channel the tint changes.
  const size_t on_ray = (24 * 64 + 32 + 9) * 4 + 1;
  EXPECT_LT(dot[on_ray], out[on_ray]);
}

// A rotation of 1e39 degrees (read as infinity) has no angle: the glints draw unturned, as
// at 0 degrees, instead of handing NaN to the pass.
TEST(Sparkle, InfiniteAngleDrawsUnturned) {
  std::vector<uint8_t> frame(64 * 48 * 4);
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = 40, frame[i + 1] = 80, frame[i + 2] = 120, frame[i + 3] = 255;
  }
  // This skip must come first: without a GPU the frame passes through unchanged and the inequality
  // below would fail.
  if (!quorvane::gpu::gpu_context_available()) GTEST_SKIP() << "no GPU adapter";
  SparkleParameters p;
  p.lockPositions = true;
  p.lockedPositions = {{0.5f, 0.5f, 1.0f, 1.0f}};
  p.size = 24;
  p.sizeVariance = 0;
  const auto unturned = apply_sparkle(frame, 64, 48, p).value();
  p.angle = 30.0f;
  // Shows that a finite angle changes the picture, without which the equalities below would prove
  // nothing about infinity.
  ASSERT_NE(apply_sparkle(frame, 64, 48, p).value(), unturned);
  for (const float angle :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    p.angle = angle;
    EXPECT_EQ(apply_sparkle(frame, 64, 48, p).value(), unturned) << angle;
  }
}

TEST(Sparkle, SizeMismatch) {
  std::vector<uint8_t> frame(8 * 8 * 4, 77);
  // The buffer holds 8 * 8 * 4 = 256 bytes while 8x7 needs 224, so surplus bytes are refused as
  // well. With no GPU skip here, the length check must come before the pass-through.
  auto bad = apply_sparkle(frame, 8, 7, SparkleParameters{});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Sparkle: buffer length 256 does not match 8x7 RGBA (224 bytes)");
}

}  // namespace
