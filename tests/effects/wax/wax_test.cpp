/*
 * Checks the limits put on wax settings, the blur kernel built from a radius, and the order in
 * which a run refuses a frame.
 */
#include "effects/wax/wax.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;

TEST(Wax, ResolvedBlock) {
  WaxParameters p;
  p.waxBlur = 0.0f;
  p.waxBrightness = 7.0f;
  p.waxGlow = -1.0f;
  p.waxAberration = 1.0f;
  auto b = resolve_wax_params(p, 3000, 2000);
  EXPECT_EQ(b.blur_radius, 0u);
  EXPECT_EQ(b.brightness, 5.0f);
  EXPECT_EQ(b.glow, 0.0f);
  EXPECT_EQ(b.aberration_px, 48.0f);  // 70 before the cap
  EXPECT_EQ(b.mix_amount, 1.0f);
  // Any small blur above zero still gets a radius of 1; only zero turns it off.
  p.waxBlur = 0.001f;
  EXPECT_EQ(resolve_wax_params(p, 100, 100).blur_radius, 1u);
  p.waxBlur = 1.0f;
  EXPECT_EQ(resolve_wax_params(p, 4000, 5000).blur_radius, 64u);
  p.waxAberration = 0.0f;
  EXPECT_EQ(resolve_wax_params(p, 100, 100).aberration_px, 0.0f);
  EXPECT_EQ(gpu::wax_blur_weights(0), std::vector<float>{1.0f});
  // Radius 64 needs 64 weights on each side plus the centre, 129 in all. They must sum to 1 or the
  // blur would change the brightness.
  const auto w = gpu::wax_blur_weights(64);
  EXPECT_EQ(w.size(), 129u);
  float sum = 0.0f;
  for (float v : w) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-5f);
}

TEST(Wax, FrameChecksAndNoGpu) {
  auto bad = apply_wax(std::vector<uint8_t>(15), 2, 2, WaxParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Wax: image size mismatch (15 vs 16)");
  // An empty frame returns before an adapter is needed.
  EXPECT_TRUE(apply_wax({}, 0, 2, WaxParameters{})->empty());
  auto none = apply_wax(std::vector<uint8_t>(16), 2, 2, WaxParameters{});
  ASSERT_FALSE(none);
  // Only the start of the message is compared, since the reason after it can vary. The test
  // expects a run without an adapter.
  EXPECT_EQ(none.error().rfind("Wax requires a GPU adapter: ", 0), 0u) << none.error();
}

}  // namespace
