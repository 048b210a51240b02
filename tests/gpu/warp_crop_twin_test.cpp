// The crop effect's GPU route against its CPU kernel on the software driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/transform/crop.h"
#include "gpu/crop/crop_pass.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
using effects::CanvasRotation;
using effects::CropParameters;

TEST(WarpCropTwin, RotatedTurnedAndFlippedCropsMatchTheCpu) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 64, h = 48;
  const auto src = ramp_frame(w, h);
  struct Case {
    float tx, ty, rotate, sx, sy;
    CanvasRotation turn;
    bool flip_h, flip_v;
  };
  const Case cases[] = {{0.5f, 0.5f, 0, 0.5f, 0.5f, CanvasRotation::none, false, false},
                        {0.4f, 0.6f, 33, 0.7f, 0.4f, CanvasRotation::cw90, true, false},
                        {0.5f, 0.5f, -120, 1.2f, 1, CanvasRotation::half180, false, true},
                        {0.1f, 0.2f, 7, 0.3f, 0.9f, CanvasRotation::ccw90, true, true}};
  for (const Case& c : cases) {
    CropParameters p;
    p.transform.translate = {c.tx, c.ty};
    p.transform.rotate = c.rotate;
    p.transform.scale = {c.sx, c.sy};
    p.canvasRotate = c.turn;
    p.flipHorizontal = c.flip_h;
    p.flipVertical = c.flip_v;
    const auto g = effects::crop_geometry(p, w, h);
    auto ctx = require_context();
    auto out = crop_resident(w, h, g.out_width, g.out_height, g.rect_w, g.rect_h,
                             g.anchor_local_x, g.anchor_local_y, g.anchor_world_x,
                             g.anchor_world_y, g.theta, g.canvas_rotate, g.flip_horizontal,
                             g.flip_vertical, upload_layer_buffer(*ctx, src));
    ASSERT_TRUE(out.has_value()) << out.error();
    auto gpu = read_back_layer_buffer(*ctx, *out, out->size(), g.out_width, g.out_height);
    ASSERT_TRUE(gpu.has_value()) << gpu.error();
    const auto cpu = effects::crop_kernel(src, w, h, g);
    ASSERT_EQ(gpu->size(), cpu.size());
    // The effect's own route gives the same size.
    ASSERT_EQ(effects::apply_crop(src, w, h, p)->width, g.out_width);
    // Bilinear weights in 32-bit floats on both sides: a byte may differ by one, and a pixel
    // right on the frame's edge may fall either side of it.
    size_t off = 0;
    for (size_t i = 0; i < cpu.size(); ++i) {
      if (std::abs(int(cpu[i]) - int((*gpu)[i])) > 1) ++off;
    }
    EXPECT_LE(off, cpu.size() / 200) << c.rotate;
  }
}

}  // namespace
}  // namespace quorvane::gpu
