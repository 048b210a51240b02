/*
 * Checks how the toon record and a plan level become the GPU parameter block, and how a run treats
 * frame sizes.
 */
#include "effects/toon/toon.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace quorvane::effects;

TEST(Toon, BlockFromTheRecordAndThePlanLevel) {
  ToonParameters p;
  p.toonLevels = 1;
  p.toonEdgeStrength = -2.0f;
  p.toonEdgeThreshold = std::numeric_limits<float>::quiet_NaN();
  // Levels are held to 2 through 16, strength to 0 through 1.5 and threshold to 0 through 1, with
  // NaN read as 0. Coherence grows with the plan level: 0.35, 0.7, then 1.0.
  auto b = enhanced_toon_gpu_params(p, 30, 20, 0);
  EXPECT_EQ(b.levels, 2u);
  EXPECT_EQ(b.edge_strength, 0.0f);
  EXPECT_EQ(b.edge_threshold, 0.0f);
  EXPECT_EQ(b.aa_samples, 1u);
  EXPECT_EQ(b.coherence, 0.35f);
  EXPECT_EQ(b.mix_value, 1.0f);
  p.toonLevels = 40;
  p.toonEdgeStrength = 9.0f;
  p.toonEdgeThreshold = 3.0f;
  b = enhanced_toon_gpu_params(p, 30, 20, 2);
  EXPECT_EQ(b.levels, 16u);
  EXPECT_EQ(b.edge_strength, 1.5f);
  EXPECT_EQ(b.edge_threshold, 1.0f);
  EXPECT_EQ(b.aa_samples, 2u);
  EXPECT_EQ(b.coherence, 0.7f);
  EXPECT_EQ(enhanced_toon_gpu_params(p, 30, 20, 4).coherence, 1.0f);
}

TEST(Toon, FrameChecks) {
  auto bad = run_toon(std::vector<uint8_t>(15), 2, 2, ToonParameters{}, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Toon: image size mismatch (15 vs 16)");
  // A zero side expects 0 bytes, so the empty frame succeeds.
  EXPECT_TRUE(run_toon({}, 0, 2, ToonParameters{}, 1)->empty());
}

}  // namespace
