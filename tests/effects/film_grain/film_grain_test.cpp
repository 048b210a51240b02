/*
 * Checks how film grain settings become the GPU parameter block, and which inputs are answered or
 * refused before the GPU pass is needed.
 */
#include "effects/film_grain/film_grain.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

TEST(FilmGrain, BlockFromTheRecord) {
  FilmGrainParameters p;
  // Out-of-range values are clamped in the block: intensity 2 becomes 1 and chromaticity -1
  // becomes 0.
  p.intensity = 2.0f;
  p.grainSize = 0.2f;
  p.grainSizeUnit = "px";
  p.chromaticity = -1.0f;
  p.monochrome = true;
  p.seed = 0xDEADBEEF;
  p.weighting = "highlight";
  auto b = film_grain_resident_params(p, 64, 32);
  ASSERT_TRUE(b && *b);
  const auto& block = **b;
  EXPECT_EQ(block.kernel_id, 6u);
  EXPECT_EQ(block.params_a.x, 1.0f);
  EXPECT_EQ(block.params_a.y, 1.0f);  // 0.2 px is raised to one pixel
  EXPECT_EQ(block.params_a.z, 0.0f);
  EXPECT_EQ(block.params_a.w, 1.0f);
  // The seed travels as raw bits, because converting 0xDEADBEEF to a float value would round it to
  // 24 significant bits.
  EXPECT_EQ(std::bit_cast<uint32_t>(block.params_b.x), 0xDEADBEEFu);
  EXPECT_EQ(block.params_b.y, 3.0f);
  p.grainSize = 25.0f;
  p.grainSizeUnit = "%";
  // 25 % of 32, the shorter side, is 8 px.
  EXPECT_EQ((**film_grain_resident_params(p, 64, 32)).params_a.y, 8.0f);
}

TEST(FilmGrain, UnknownWeightingFailsAndZeroIntensityCopies) {
  const Bytes px(size_t{4} * 4 * 4, 9);
  FilmGrainParameters p;
  p.weighting = "Midtone";
  auto bad = run_film_grain(px, 4, 4, p);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Unknown weighting: Midtone");
  p.intensity = 0.0f;  // nothing is resolved, so the weighting is not looked at
  EXPECT_EQ(*run_film_grain(px, 4, 4, p), px);
  // The size is checked before the zero-intensity shortcut, so 7 bytes fail although intensity is
  // still 0.
  auto size = run_film_grain(Bytes(7), 4, 4, p);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), "Film grain: image size mismatch (7 vs 64)");
}

TEST(FilmGrain, WithoutTheGpuPassItFailsNamingTheEffect) {
  const Bytes px(size_t{4} * 4 * 4, 9);
  auto out = run_film_grain(px, 4, 4, FilmGrainParameters{});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Film grain requires a GPU adapter: per-pixel GPU program unavailable");
}

}  // namespace
