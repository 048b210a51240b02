#include "gpu/cross_hatching/cross_hatching_pass.h"

#include <gtest/gtest.h>

#include "core_test_frames.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

// A uniform grey frame hatched with three layers (no jitter, roughness or edge boost) on
// white paper; true when any ink lands.
bool inked(const CoreGpu& g, uint8_t grey, float threshold) {
  const uint32_t w = 32, h = 32;
  Bytes px(size_t{w} * h * 4, grey);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  CrossHatchingParams p;
  p.width = w;
  p.height = h;
  p.layer_count = 3;
  p.threshold = threshold;
  p.angles_rad = {0.0f, 1.5707964f, 0.7853982f, 0.0f};
  LayerBuffer out = encode_cross_hatching_pass(g.core->cross_hatching, *g.ctx, p,
                                               upload_layer_buffer(*g.ctx, px));
  auto bytes = read_back_layer_buffer(*g.ctx, out, out.size(), w, h);
  EXPECT_TRUE(bytes.has_value());
  for (size_t i = 0; bytes && i < bytes->size(); i += 4) {
    if ((*bytes)[i] != 255) return true;
  }
  return false;
}

// Darkness is 1 - luma on a flat frame: grey 194 is 0.239 dark, 188 is 0.263, 240 is 0.059.
TEST(CrossHatchingPass, LayersStartAtTheirDarkness) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  EXPECT_FALSE(inked(g, 194, 0.5f));  // first layer starts at 0.25
  EXPECT_TRUE(inked(g, 188, 0.5f));
  EXPECT_FALSE(inked(g, 240, 0.5f));
  EXPECT_TRUE(inked(g, 240, 0.75f));  // threshold 0.75 moves the first layer to 0
}

TEST(CrossHatchingPass, DispatchShape) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  CrossHatchingParams p;
  p.width = 17;
  p.height = 16;
  (void)encode_cross_hatching_pass(g.core->cross_hatching, *g.ctx, p,
                                   upload_layer_buffer(*g.ctx, ramp_frame(17, 16)));
  EXPECT_EQ(last_dispatch_shape().x, 2u);
  EXPECT_EQ(last_dispatch_shape().y, 1u);
  p.width = 0;
  LayerBuffer empty = encode_cross_hatching_pass(g.core->cross_hatching, *g.ctx, p,
                                                 upload_layer_buffer(*g.ctx, {}));
  EXPECT_EQ(empty.size(), 4u);
  EXPECT_EQ(last_dispatch_shape().x, 0u);
}

}  // namespace
}  // namespace quorvane::gpu
