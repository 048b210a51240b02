#include "effects/broken_glass/broken_glass.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;

TEST(BrokenGlass, Block) {
  BrokenGlassParameters p;
  p.shardCount = 5000;  // used as 1000
  p.radialCount = 40;   // at most 16
  p.radialJaggedness = 1;
  p.radialJaggednessUnit = "%";  // of the 500-pixel diagonal
  p.crackThickness = 1;
  p.crackThicknessUnit = "%";  // of the shorter side
  p.impactX = 2;               // limited to 1.5
  auto b = broken_glass_resident_params(p, 300, 400);
  EXPECT_EQ(b.kernel_id, kBrokenGlassKernel);
  EXPECT_EQ(b.params_i.y, 1000.0f);
  EXPECT_EQ(b.params_b.z, 16.0f);
  EXPECT_FLOAT_EQ(b.params_h.x, 5.0f);
  EXPECT_FLOAT_EQ(b.params_c.x, 3.0f);
  EXPECT_FLOAT_EQ(b.params_a.x, 1.5f * 299.0f);
  EXPECT_FLOAT_EQ(b.params_a.z, 0.6f * 250.0f);

  BrokenGlassParameters tiny;
  tiny.shardCount = 50;
  tiny.clusterRadius = 1;
  EXPECT_FLOAT_EQ(broken_glass_resident_params(tiny, 4, 4).params_b.x, 2.0f);

  const std::pair<const char*, float> fills[] = {
      {"color", 2}, {"crackColor", 3}, {"crack_color", 3}, {"none", 1}, {"Color", 1}};
  for (auto [fill, mode] : fills) {
    p.gapFill = fill;
    p.shardGap = 1;
    EXPECT_EQ(broken_glass_resident_params(p, 300, 400).params_g.w, mode) << fill;
    p.shardGap = 0;
    EXPECT_EQ(broken_glass_resident_params(p, 300, 400).params_g.w, 0.0f) << fill;
  }
}

TEST(BrokenGlass, NothingToDraw) {
  const std::vector<uint8_t> frame(8 * 6 * 4, 77);
  BrokenGlassParameters none;
  none.shardCount = 2;
  none.radialCount = 0;
  EXPECT_TRUE(broken_glass_is_identity(broken_glass_resident_params(none, 8, 6)));
  EXPECT_EQ(*run_broken_glass(frame, 8, 6, none), frame);

  BrokenGlassParameters still;  // cracks, but every visual control at zero
  still.shardDisplacement = still.shardRotation = still.shardRelief = still.shardGap = 0;
  still.highlightIntensity = still.shadowIntensity = 0;
  EXPECT_TRUE(broken_glass_is_identity(broken_glass_resident_params(still, 8, 6)));
  EXPECT_FALSE(broken_glass_is_identity(broken_glass_resident_params(BrokenGlassParameters{}, 8, 6)));
  EXPECT_EQ(run_broken_glass(frame, 8, 5, still).error(),
            "Broken Glass: image size mismatch (192 vs 160)");
}

TEST(BrokenGlass, WithoutGpuTheEffectNamesItself) {
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  auto context = quorvane::gpu::shared_gpu_context();
  if (context) GTEST_SKIP() << "the process already holds a GPU context";
  const std::vector<uint8_t> frame(8 * 6 * 4, 77);
  EXPECT_EQ(run_broken_glass(frame, 8, 6, BrokenGlassParameters{}).error(),
            "Broken Glass requires a GPU adapter: " + context.error());
}

}  // namespace
