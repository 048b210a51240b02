/*
 * Checks reaction fusion at two levels: the translation of a parameter record into the block of
 * numbers that the GPU pass reads, which needs no adapter, and the rendered frames, which are
 * skipped without one. reaction_fusion_pattern_params turns names, units and free ranges into
 * codes and bounded values. Where a test needs a block that no record would give, it edits a copy
 * and calls render directly. There is no CPU result to compare with, so frames are compared with
 * each other or with their source.
 */
#include "effects/reaction_fusion/reaction_fusion.h"

#include <gtest/gtest.h>

#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;
using P = ReactionFusionParameters;

TEST(ReactionFusion, PatternParameters) {
  EXPECT_EQ(reaction_fusion_pattern_code("spiral"), 3u);
  EXPECT_EQ(reaction_fusion_pattern_code("lava"), 8u);
  // An unknown style gets code 1, not 0, which is the code of cells.
  EXPECT_EQ(reaction_fusion_pattern_code("unknown"), 1u);
  P p;
  // outputMode decides unless it is "tint"; then outputMap is used. So falsecolor wins over relief
  // (5), tint gives way to relief (8), and tint in both stays tint (3).
  p.outputMode = "falsecolor";
  p.outputMap = "relief";
  EXPECT_EQ(reaction_fusion_pattern_params(p, 4, 4).block.output_mode, 5u);
  p.outputMode = "tint";
  EXPECT_EQ(reaction_fusion_pattern_params(p, 4, 4).block.output_mode, 8u);
  p.outputMap = "tint";
  EXPECT_EQ(reaction_fusion_pattern_params(p, 4, 4).block.output_mode, 3u);
  p.scale = 50.0f;
  p.scaleUnit = "%";
  // A percentage is taken of the shorter side: 50 % of 300 is 150, where the width would have
  // given 200.
  EXPECT_EQ(reaction_fusion_pattern_params(p, 400, 300).block.scale, 150.0f);
  p.scale = 2.0f;
  p.scaleUnit = "px";
  // Two pixels are raised to the lower limit of 8.
  EXPECT_EQ(reaction_fusion_pattern_params(p, 400, 300).block.scale, 8.0f);
  // The phase is periodic and only its fraction is kept, counted upwards for negative values:
  // -0.25 becomes 0.75 and 3.5 becomes 0.5.
  p.phase = -0.25f;
  EXPECT_EQ(reaction_fusion_pattern_params(p, 4, 4).block.phase, 0.75f);
  p.phase = 3.5f;
  EXPECT_EQ(reaction_fusion_pattern_params(p, 4, 4).block.phase, 0.5f);
  // Warp iterations are clamped to 1 to 4 here, not by the JSON reader, which stores much larger
  // counts as they are.
  p.warpIterations = 0;
  EXPECT_EQ(reaction_fusion_pattern_params(p, 4, 4).block.warp_iterations, 1u);
  p.warpIterations = 9;
  EXPECT_EQ(reaction_fusion_pattern_params(p, 4, 4).block.warp_iterations, 4u);
  p.lightElevation = 90.0f;
  EXPECT_EQ(reaction_fusion_pattern_params(p, 4, 4).block.light_elevation, 1.5707964f);
  const std::vector<uint8_t> f(3 * 2 * 4, 7);
  EXPECT_EQ(apply_reaction_fusion(std::span(f).first(8), 3, 2, P{}).error(),
            "Fusion input size mismatch: expected 24 bytes (3x2 RGBA), got 8");
  // An empty frame is a valid input with an empty result: 0 * 2 * 4 = 0 bytes are expected and 0
  // are given.
  EXPECT_TRUE(apply_reaction_fusion({}, 0, 2, P{})->empty());
}

#define REQUIRE_GPU() \
  if (!gpu::gpu_context_available()) GTEST_SKIP() << "no GPU adapter"

std::vector<uint8_t> photo(uint32_t w, uint32_t h, uint32_t salt = 0) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>((i * 29 + salt + (i / 4) % 7 * 31) % 256);
  // Sets every alpha byte to 255, so the test images are opaque and two salts differ in colour
  // only.
  for (size_t i = 3; i < f.size(); i += 4) f[i] = 255;
  return f;
}

// Runs the pass on a finished block, past the translation from names, so a test can hand it codes
// that no style or output name stands for. Callers have to check for an adapter first, because the
// shared context is used without a test of its own.
std::vector<uint8_t> render(const gpu::PatternParams& block, const std::vector<uint8_t>& src,
                            const gpu::FusionColorTable& lut) {
  auto context = gpu::shared_gpu_context();
  gpu::LayerBuffer in = gpu::upload_layer_buffer(**context, src);
  auto out = gpu::encode_reaction_fusion(**context, block, in, lut);
  EXPECT_TRUE(out.has_value());
  return *gpu::read_back_layer_buffer(**context, *out, out->size(), block.width, block.height);
}

TEST(ReactionFusionGpu, EveryStyleAndOutputRenders) {
  REQUIRE_GPU();
  const uint32_t w = 40, h = 28;
  const auto src = photo(w, h);
  for (const char* style : {"cells", "veils", "coral", "nerve", "plasma", "bloom", "stone", "wood", "lava",
                            "caustics", "contours"}) {
    for (const char* map : {"v_to_luma", "u_to_luma", "uv_to_rgb", "tint", "mask", "falsecolor", "edges",
                            "displace", "relief", "contour", "duotone"}) {
      P p;
      p.style = style;
      // Setting outputMode alone reaches every map, since names other than "tint" take precedence
      // and outputMap is "tint" by default.
      p.outputMode = map;
      p.scale = 12.0f;
      p.compositeOpacity = 0.9f;
      auto out = apply_reaction_fusion(src, w, h, p);
      ASSERT_TRUE(out.has_value()) << out.error();
      // This only shows that each pair changes the image, not that it looks right; a pass that
      // copied its input would fail here.
      EXPECT_NE(*out, src) << style << " " << map;
    }
  }
}

TEST(ReactionFusionGpu, IdentitiesAndFallbackCodes) {
  REQUIRE_GPU();
  const uint32_t w = 24, h = 20;
  const auto src = photo(w, h);
  P p;
  p.outputMode = "displace";
  p.compositeOpacity = 0.0f;
  auto same = apply_reaction_fusion(src, w, h, p);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, src);  // displacement by nothing is the source, bit for bit

  P grey;
  grey.outputMode = "v_to_luma";
  grey.scale = 10.0f;
  auto g = reaction_fusion_pattern_params(grey, w, h);
  const auto base = render(g.block, src, g.lut);
  auto other = g.block;
  other.pattern = 11;  // above 10: the cells pattern
  auto cells = g.block;
  cells.pattern = 0;
  EXPECT_EQ(render(other, src, g.lut), render(cells, src, g.lut));
  // Each variant starts again from g.block, so it differs from base in a single field and an
  // earlier change cannot influence the result.
  other = g.block;
  other.output_mode = 12;  // above 10: grey
  EXPECT_EQ(render(other, src, g.lut), base);
  other = g.block;
  other.phase = 0.5f;
  EXPECT_NE(render(other, src, g.lut), base);
  // Without source influence the pattern ignores the source.
  other = g.block;
  other.source_influence = 0.0f;
  EXPECT_EQ(render(other, src, g.lut), render(other, photo(w, h, 77), g.lut));
  // The counterpart of the check above: with the default influence a second photo does change the
  // frame, so the equality there is not met by a pass that never reads its source.
  EXPECT_NE(base, render(g.block, photo(w, h, 77), g.lut));
  // A 5 x 3 frame (a 2 x 1 quarter grid) renders.
  auto tiny = reaction_fusion_pattern_params(grey, 5, 3);
  // The frame has 5 * 3 * 4 = 60 bytes. Neither side is a multiple of four, so the quarter grid
  // has to round up; rounding down would leave a height of 0.
  EXPECT_EQ(render(tiny.block, photo(5, 3), tiny.lut).size(), 60u);
}

// A frame beyond the GPU's largest storage binding fails with the size text (the effect has
// no CPU path), where the passes ran through bind groups the device rejects and answered a
// transparent frame.
TEST(ReactionFusionGpu, AFrameBeyondTheLargestBindingFails) {
  REQUIRE_GPU();
  auto context = gpu::shared_gpu_context();
  const uint64_t limit = (*context)->limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  // The smallest height whose byte count is above the limit. With a limit of 134217728 bytes and
  // 16384 bytes per row this gives 8192 + 1 = 8193 rows, one row too many.
  const uint64_t rows = limit / (uint64_t{w} * 4) + 1;
  // Checked before the frame is allocated, so a device with a very large limit skips the test
  // instead of using up memory. It also keeps rows at 16384 or less, so the cast to 32 bits below
  // loses nothing.
  if (rows * w * 4 > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  const std::vector<uint8_t> src(size_t{w} * h * 4, 180);
  P p;
  p.scale = 12.0f;
  auto out = apply_reaction_fusion(src, w, h, p);
  ASSERT_FALSE(out) << "a frame of " << out->size() << " bytes";
  EXPECT_EQ(out.error(), "reaction fusion: frame of " + std::to_string(w) + "x" +
                             std::to_string(h) + " (" + std::to_string(uint64_t{w} * h * 4) +
                             " bytes) exceeds the GPU's largest storage binding (" +
                             std::to_string(limit) + " bytes)");
}

}  // namespace
