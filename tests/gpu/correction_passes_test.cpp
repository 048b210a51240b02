/*
 * Checks the crop, sharpen and surface-holdout GPU passes byte for byte on tiny frames. The crop
 * and holdout tests upload a frame, encode one pass into a new buffer and read that buffer back,
 * while the sharpen tests mostly go through a runner that takes and returns plain bytes. Expected
 * values are either written out by hand or computed by the CPU blur and unsharp code. Tests assert
 * the shared GPU bundle first, because the encode calls dereference its context and programs.
 */
#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/runtime/convolution.h"
#include "effects/runtime/separable_passes.h"
#include "gpu/blur/blur_passes.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/crop/crop_pass.h"
#include "gpu/sharpen/sharpen_pass.h"
#include "gpu/surface_holdouts/surface_holdouts_pass.h"
#include "gpu_test_support.h"

namespace quorvane::gpu {
namespace {

using namespace testing;

// Reads the whole buffer back as a w x h frame. A failed read is recorded and gives empty bytes,
// so the caller's comparison still runs instead of dereferencing an error.
Bytes read(const CoreGpu& g, const LayerBuffer& b, uint32_t w, uint32_t h) {
  auto bytes = read_back_layer_buffer(*g.ctx, b, b.size(), w, h);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes ? *bytes : Bytes{};
}

// The rect takes the output's size, so one output pixel covers one rect pixel and nothing is
// scaled. A quarter turn has to set the rect again, since its output has the sides swapped.
CropParams plain_crop(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h) {
  CropParams p;
  p.in_width = in_w;
  p.in_height = in_h;
  p.out_width = out_w;
  p.out_height = out_h;
  p.rect_w = static_cast<float>(out_w);
  p.rect_h = static_cast<float>(out_h);
  return p;
}

TEST(CropPass, IdentityCropReturnsTheInput) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  const Bytes px = ramp_frame(17, 13);
  LayerBuffer out =
      encode_crop(g.core->crop, *g.ctx, plain_crop(17, 13, 17, 13), upload_layer_buffer(*g.ctx, px));
  EXPECT_EQ(read(g, out, 17, 13), px);
}

TEST(CropPass, BeyondTheInputIsTransparentWithAOnePixelFade) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  const Bytes white(2 * 4, 255);
  LayerBuffer in = upload_layer_buffer(*g.ctx, white);
  CropParams p = plain_crop(2, 1, 4, 1);
  EXPECT_EQ(read(g, encode_crop(g.core->crop, *g.ctx, p, in), 4, 1),
            (Bytes{255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The half-covered pixel gets 255 * 0.5 = 127.5, rounded to 128, in alpha as well as in colour.
  p.anchor_world_x = -0.5f;  // half a pixel to the left: the first pixel straddles the edge
  EXPECT_EQ(read(g, encode_crop(g.core->crop, *g.ctx, p, in), 4, 1),
            (Bytes{128, 128, 128, 128, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CropPass, CanvasRotationAndFlips) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  // The two pixels differ in all their colour bytes, so a swap shows. With a single row, a half
  // turn and a horizontal flip give the same result.
  const Bytes px{1, 2, 3, 255, 4, 5, 6, 255};  // 2 x 1
  LayerBuffer in = upload_layer_buffer(*g.ctx, px);
  const Bytes reversed{4, 5, 6, 255, 1, 2, 3, 255};
  CropParams half_turn = plain_crop(2, 1, 2, 1);
  half_turn.canvas_rotate = 2;
  EXPECT_EQ(read(g, encode_crop(g.core->crop, *g.ctx, half_turn, in), 2, 1), reversed);
  CropParams flipped = plain_crop(2, 1, 2, 1);
  flipped.flip_horizontal = 1;
  EXPECT_EQ(read(g, encode_crop(g.core->crop, *g.ctx, flipped, in), 2, 1), reversed);
  CropParams quarter = plain_crop(2, 1, 1, 2);  // clockwise 90: output is ch x cw
  // The rect is given before the turn, so it stays 2 x 1 while the output is 1 x 2. Turned
  // clockwise, the left pixel ends on top, which leaves the bytes in input order.
  quarter.rect_w = 2;
  quarter.rect_h = 1;
  quarter.canvas_rotate = 1;
  EXPECT_EQ(read(g, encode_crop(g.core->crop, *g.ctx, quarter, in), 1, 2), px);
}

TEST(SharpenPass, MatchesTheCpuUnsharpMask) {
  ASSERT_TRUE(require_gpu());
  for (FrameSize s : kTwinSizes) {
    const Bytes px = ramp_frame(s.width, s.height);
    for (auto [amount, threshold] : {std::pair{0.8f, uint8_t{0}}, std::pair{1.5f, uint8_t{12}}}) {
      const auto w = effects::runtime::gaussian_kernel_1d(2);
      auto gpu = run_sharpen(px, s.width, s.height, 2, w, amount, threshold);
      ASSERT_TRUE(gpu.has_value()) << gpu.error();
      // The blur twin on the calling thread (the family's vertical pass runs on the worker
      // pool, whose per-thread scratch the leak scan reports at exit).
      const Bytes blurred = rgba_blur_cpu(rgba_blur_cpu(px, s.width, s.height, 2, 0, w), s.width,
                                          s.height, 2, 1, w);
      Bytes cpu(px.size());
      // Takes a count of pixels, not bytes, hence the division by 4. The blur it subtracts must
      // use the same radius 2 and weights as the GPU run.
      effects::runtime::unsharp_pixels(px.data(), blurred.data(), px.size() / 4,
                                       static_cast<float>(threshold), amount, cpu.data());
      EXPECT_EQ(*gpu, cpu) << s.width << "x" << s.height << " amount " << amount;
    }
  }
}

TEST(SharpenPass, ThresholdEmptyFramesAndSizes) {
  ASSERT_TRUE(require_gpu());
  const Bytes px = ramp_frame(17, 13);
  const auto w = effects::runtime::gaussian_kernel_1d(1);
  // With threshold 255 no difference from the blur on this frame is large enough to sharpen, even
  // at amount 2.
  auto kept = run_sharpen(px, 17, 13, 1, w, 2.0f, 255);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, px);
  // The runner answers a zero-width frame with empty bytes, whereas encode_sharpen below reports a
  // zero side as an error.
  auto empty = run_sharpen({}, 0, 4, 1, w, 1.0f, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto bad = run_sharpen(Bytes(7), 1, 2, 1, w, 1.0f, 0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "gpu_sharpen: input 7 bytes does not match 1x2 RGBA (8 bytes)");
  auto zero = encode_sharpen(0, 3, 1, w, 1.0f, 0, LayerBuffer());
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), "gpu_sharpen_to_buffer: zero-sized input");
}

TEST(SurfaceHoldouts, VignetteBlendsTowardsItsColour) {
  auto g = require_gpu();
  ASSERT_TRUE(g);
  const Bytes px = ramp_frame(17, 13);
  LayerBuffer in = upload_layer_buffer(*g.ctx, px);
  SurfaceHoldoutsParams p;
  p.kernel_id = kSurfaceHoldoutVignette;
  p.width = 17;
  p.height = 13;
  // The first value is the strength: at 0 the vignette must leave the frame alone.
  p.a = {0.0f, 0.5f, 6.0f, 4.0f};
  p.b = {8.5f, 6.5f, 0, 0};
  p.c = {0, 0, 0, 255};
  EXPECT_EQ(read(g, encode_surface_holdouts(g.core->surface_holdouts, *g.ctx, p, in), 17, 13), px);
  SurfaceHoldoutsParams other = p;
  // Kernel id 0 passes the frame through, even with the first value at full strength.
  other.kernel_id = 0;
  other.a[0] = 1.0f;
  EXPECT_EQ(read(g, encode_surface_holdouts(g.core->surface_holdouts, *g.ctx, other, in), 17, 13),
            px);
  // inner = 1: a hard edge; outside the ellipse the colour, inside the source.
  p.a = {1.0f, 1.0f, 6.0f, 4.0f};
  const Bytes out = read(g, encode_surface_holdouts(g.core->surface_holdouts, *g.ctx, p, in), 17, 13);
  auto at = [&](const Bytes& b, uint32_t x, uint32_t y) {
    return Bytes(b.begin() + (y * 17 + x) * 4, b.begin() + (y * 17 + x) * 4 + 4);
  };
  // The ellipse is centred on (8.5, 6.5) with radii 6 and 4. Pixel (8, 6) lies at its centre; for
  // (0, 0) the x distance alone, about 8 against 6, puts it outside.
  EXPECT_EQ(at(out, 8, 6), at(px, 8, 6));
  EXPECT_EQ(at(out, 0, 0), (Bytes{0, 0, 0, 255}));
}

}  // namespace
}  // namespace quorvane::gpu
