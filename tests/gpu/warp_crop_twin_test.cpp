// The crop effect's GPU route against its CPU kernel on the software driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/transform/crop.h"
#include "gpu/crop/crop_pass.h"
#include "gpu/layer/layer_buffer.h"
#include "json/record.h"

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

// A frame beyond the GPU's largest storage binding, as the input or as an enlarged crop: the
// pass refuses it and the effect takes its CPU kernel; the resident arm declines the enlarged
// crop (the executor declines the large input itself). The pass, its bind group rejected by
// the device, answered a transparent crop.
TEST(WarpCropTwin, FramesBeyondTheLargestBindingAreCroppedOnTheCpu) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint64_t limit = ctx->limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  const uint64_t rows = limit / (uint64_t{w} * 4) + 1;
  if (rows * w * 4 > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  struct Case {
    uint32_t h;
    float scale_y;
    uint32_t refused_h;  // the height of the frame the pass refuses
  };
  const auto big = static_cast<uint32_t>(rows);
  const auto small = static_cast<uint32_t>(rows * 10 / 14 + 2);
  const Case cases[] = {{big, 0.9f, big}, {small, 1.4f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale_y);
    const auto src = ramp_frame(w, c.h);
    CropParameters p;
    p.transform.rotate = 10;
    p.transform.scale = {1.0f, c.scale_y};
    const auto g = effects::crop_geometry(p, w, c.h);
    const uint32_t refused_w = c.refused_h != 0 ? w : g.out_width;
    const uint32_t refused_h = c.refused_h != 0 ? c.refused_h : g.out_height;
    ASSERT_GT(uint64_t{refused_w} * refused_h * 4, limit);
    auto refused = crop_resident(w, c.h, g.out_width, g.out_height, g.rect_w, g.rect_h,
                                 g.anchor_local_x, g.anchor_local_y, g.anchor_world_x,
                                 g.anchor_world_y, g.theta, g.canvas_rotate, g.flip_horizontal,
                                 g.flip_vertical, upload_layer_buffer(*ctx, src));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "crop: frame of " + std::to_string(refused_w) + "x" +
                                   std::to_string(refused_h) + " (" +
                                   std::to_string(uint64_t{refused_w} * refused_h * 4) +
                                   " bytes) exceeds the GPU's largest storage binding (" +
                                   std::to_string(limit) + " bytes)");
    auto cropped = effects::apply_crop(src, w, c.h, p);
    ASSERT_TRUE(cropped) << cropped.error();
    EXPECT_TRUE(cropped->bytes == effects::crop_kernel(src, w, c.h, g));
    if (c.refused_h != 0) continue;

    const json::Value value =
        json::parse(R"({"transform":{"translate":{"x":0.5,"y":0.5},"rotate":10,)"
                    R"("scale":{"x":1,"y":1.4},"anchor":{"x":0.5,"y":0.5}}})")
            .value();
    effects::ResidentRequest req;
    req.effect_type = "crop";
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, src)), w, c.h);
    req.parameters = &value;
    auto resident = effects::execute_effect_resident(req);
    ASSERT_TRUE(resident) << resident.error();
    EXPECT_EQ(resident->kind, effects::ResidentOutcomeKind::not_resident);
  }
}

}  // namespace
}  // namespace quorvane::gpu
