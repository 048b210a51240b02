// Radii far beyond the frame on the box blurs, the dilate and erode passes, the layer style
// and the matte feather: the same result as the widest radius that still matters, at the
// cost of the frame rather than of the radius.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "core_test_frames.h"
#include "effects/effect_field_input/resident_field_set.h"
#include "effects/mask/mask_pipeline.h"
#include "effects/matte/matte.h"
#include "gpu/blur/blur_passes.h"
#include "gpu/layer_style/layer_style_pass.h"
#include "gpu/mask/mask_pipeline_pass.h"
#include "gpu/mask/matte_feather.h"

namespace quorvane::gpu {
namespace {

// Alpha from 0 to 255 in blocks and ramps, so blurs and discs have edges to move.
std::vector<uint8_t> wide_radius_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(40 * x);
      p[1] = static_cast<uint8_t>(50 * y);
      p[2] = 90;
      // The corner alphas of a 7 by 5 frame are 255, 160, 100 and 60: at x = 6, y = 4 the sum 14
      // is no multiple of 5, so (360 + 100) % 200 = 60.
      p[3] = (x + 2 * y) % 5 == 0 ? 255 : static_cast<uint8_t>((x * 60 + y * 25) % 200);
    }
  }
  return px;
}

std::vector<float> wide_radius_alpha(std::span<const uint8_t> px) {
  std::vector<float> a(px.size() / 4);
  for (size_t i = 0; i < a.size(); ++i) a[i] = px[i * 4 + 3] / 255.0f;
  return a;
}

// A tap at least extent pixels away falls outside the line from every pixel, so its weight can be
// gathered into the outermost tap that is kept. The expected radius is therefore the smaller of n
// and extent, but at least 1, as the case with extent 0 shows.
TEST(WideRadiusPasses, BoxWeightsFoldTheTapsBeyondTheFrame) {
  struct Case {
    uint32_t n, extent, radius;
  };
  const Case cases[] = {{1, 6, 1},          {6, 6, 6},  {7, 6, 6},
                        {40, 6, 6},         {40, 0, 1}, {4000000000u, 64, 64},
                        {2147483648u, 7, 7}};
  for (const Case& c : cases) {
    const std::vector<float> w = box_blur_weights_within(c.n, c.extent);
    // At n = 4000000000 the unfolded kernel would need 8000000001 weights, more than 32 bits can
    // count; the folded one has 129.
    ASSERT_EQ(w.size(), size_t{2} * c.radius + 1) << c.n << " in " << c.extent;
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 1.0, 1e-5) << c.n;
    // With nothing to fold, as for n = 1 and n = 6, the weights must be equal exactly, not just
    // closely.
    if (c.n == c.radius) EXPECT_EQ(w, box_blur_weights(c.n));
  }
  // The folded kernel blurs a line exactly as the full one (up to float sums).
  const uint32_t w = 6, h = 5;
  std::vector<float> field(size_t{w} * h);
  for (size_t i = 0; i < field.size(); ++i) field[i] = static_cast<float>((i * 7) % 11) / 10.0f;
  const std::vector<float> full = box_blur_weights(40);
  // One kernel serves both axes, so it is cut for the longer side: 13 weights for 6 pixels instead
  // of 81.
  const std::vector<float> folded = box_blur_weights_within(40, std::max(w, h));
  for (uint32_t axis : {0u, 1u}) {
    const auto want = scalar_blur_cpu(field, w, h, 40, axis, full);
    const auto got = scalar_blur_cpu(field, w, h, uint32_t(folded.size() / 2), axis, folded);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6f) << axis;
  }
}

TEST(WideRadiusPasses, DilateErodeAndBoxBlurPastTheFrameEqualTheWholeFrameRadius) {
  auto ctx = testing::require_context();
  auto masks = shared_mask_pipelines();
  ASSERT_TRUE(ctx && masks) << (masks ? "" : masks.error());
  const uint32_t w = 9, h = 7;
  // Three lone pixels of different strength on zero ground, at the centre, near one corner and in
  // the opposite corner, so a window that misses part of the frame can show.
  const std::vector<uint8_t> bytes = [&] {
    std::vector<uint8_t> m(size_t{w} * h, 0);
    m[size_t{3} * w + 4] = 255;
    m[size_t{1} * w + 1] = 120;
    m[size_t{6} * w + 8] = 30;
    return m;
  }();
  std::vector<float> floats(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) floats[i] = bytes[i] / 255.0f;
  // 16 exceeds the 8 + 6 = 14 steps between opposite corners, so a window of this radius covers
  // the whole frame from every pixel.
  const uint64_t whole = w + h;
  // 46341 squared leaves the signed 32-bit range; 3000000000 leaves it itself.
  for (uint64_t radius : {uint64_t{46341}, uint64_t{3000000000}}) {
    using namespace effects;
    const std::vector<std::vector<MaskOp>> ops_at = {
        {MaskDilate{radius}}, {MaskErode{radius}}, {MaskBoxBlur{radius, 1}}};
    const std::vector<std::vector<MaskOp>> ops_whole = {
        {MaskDilate{whole}}, {MaskErode{whole}}, {MaskBoxBlur{whole, 1}}};
    for (size_t k = 0; k < ops_at.size(); ++k) {
      const std::vector<MaskStage> stages = gpu_mask_stages(ops_at[k]);
      auto out = run_mask_pipeline_stages(
          **masks, *ctx, GpuMaskBuffer{upload_scalar_field(*ctx, floats), w, h, 0, {}}, stages);
      ASSERT_TRUE(out) << out.error();
      auto read = read_back_layer_buffer(*ctx, out->buffer, out->buffer.size(), w, h);
      ASSERT_TRUE(read) << read.error();
      std::vector<float> gpu(size_t{w} * h);
      std::memcpy(gpu.data(), read->data(), gpu.size() * 4);
      const auto cpu = run_mask_pipeline(*mask_from_bytes(w, h, bytes), ops_whole[k]);
      for (size_t i = 0; i < gpu.size(); ++i) {
        // The GPU works on floats in 0..1 and the CPU on bytes; after scaling back by 255, one
        // level of rounding is allowed.
        EXPECT_LE(std::abs(std::lround(gpu[i] * 255.0f) - long(cpu.bytes[i])), 1)
            << "op " << k << " radius " << radius << " at " << i;
      }
    }
  }
}

TEST(WideRadiusPasses, LayerStyleBlurWiderThanTheFrameEqualsTheFullBox) {
  auto g = testing::require_gpu();
  ASSERT_TRUE(g);
  const uint32_t w = 7, h = 5;
  const std::vector<uint8_t> frame = wide_radius_frame(w, h);
  const std::vector<float> alpha = wide_radius_alpha(frame);
  LayerStylePlan plan;
  plan.mask = LayerStylePlan::Mask::drop_shadow;
  plan.colour = {0.2f, 0.9f, 0.4f};
  plan.opacity = 1.0f;
  struct Case {
    uint32_t blur;
    std::vector<float> reference;  // the box kernel to blur the shadow with on the CPU
  };
  // At 4000000000 every inner weight is below 1e-9: the kernel is the two edge pixels.
  std::vector<float> edges(size_t{2} * w + 1, 0.0f);
  // The 15 taps reach 7 to each side, past a 7 pixel row from any pixel, so the first reads one
  // edge and the last the other. One round over both axes levels the alpha to the mean of the four
  // corners, (255 + 160 + 100 + 60) / 4 = 143.75 of 255.
  edges.front() = edges.back() = 0.5f;
  const Case cases[] = {{40, box_blur_weights(40)}, {4000000000u, edges}};
  for (const Case& c : cases) {
    std::vector<float> mask = alpha;
    // A kernel holds 2r + 1 weights, so the truncating division gives r back: 81 to 40, 15 to 7.
    const auto r = static_cast<uint32_t>(c.reference.size() / 2);
    for (int round = 0; round < 2; ++round) {
      for (uint32_t axis : {0u, 1u}) mask = scalar_blur_cpu(mask, w, h, r, axis, c.reference);
    }
    LayerStylePlan unblurred = plan;
    // The mask blurred on the CPU is handed in ready made, so this run supplies the expected
    // frame; the run below gets an empty mask and has to blur the shadow itself.
    auto want = run_layer_style_gpu(frame, w, h, unblurred, mask);
    plan.blur_px = c.blur;
    auto got = run_layer_style_gpu(frame, w, h, plan, {});
    // If want holds a value, the failure must be got's, so error() is called on the one that
    // failed.
    ASSERT_TRUE(want && got) << (want ? got.error() : want.error());
    ASSERT_EQ(got->size(), want->size());
    for (size_t i = 0; i < got->size(); ++i) {
      EXPECT_LE(std::abs(int((*got)[i]) - int((*want)[i])), 1) << c.blur << " at " << i;
    }
  }
}

TEST(WideRadiusPasses, MatteFeatherWiderThanTheFrameMatchesTheCpuKernel) {
  ASSERT_TRUE(testing::require_context());
  const uint32_t w = 7, h = 5;
  const std::vector<uint8_t> frame = wide_radius_frame(w, h);
  effects::MatteParameters p;
  p.featherUnit = "px";
  p.threshold = 0.4f;
  p.softness = 0.3f;
  p.strength = 0.8f;
  const auto m = effects::resolve_matte_params(p, w, h);
  const auto block = effects::luma_key_block(m, w, h);
  // The span points into block itself, so block must outlive the feather runs below.
  const std::span<const uint8_t, 160> bytes(reinterpret_cast<const uint8_t*>(&block), 160);
  std::vector<float> keep(size_t{w} * h);
  // The CPU reference takes the keep amounts as an input, computed from the same m that filled the
  // block for the GPU.
  for (size_t i = 0; i < keep.size(); ++i) keep[i] = effects::luma_keep_amount(&frame[i * 4], m);
  auto at_40 = run_matte_feather(bytes, frame, w, h, 40.0f);
  ASSERT_TRUE(at_40) << at_40.error();
  const auto cpu = effects::matte_feather_cpu(frame, w, h, keep, 40.0f, m.strength);
  for (size_t i = 0; i < cpu.size(); ++i) {
    EXPECT_LE(std::abs(int(cpu[i]) - int((*at_40)[i])), 1) << "at " << i;
  }
  // The widest radius the pass takes, and one just inside it, blur to the same frame.
  auto widest = run_matte_feather(bytes, frame, w, h, 2147483648.0f);
  auto wide = run_matte_feather(bytes, frame, w, h, 2000000000.0f);
  ASSERT_TRUE(widest && wide) << (widest ? wide.error() : widest.error());
  // Both frames come from the GPU, so no tolerance is given. 2147483648 is 2^31, one past the
  // largest signed 32-bit value, while 2000000000 still fits; a float holds both exactly.
  EXPECT_EQ(*widest, *wide);
}

}  // namespace
}  // namespace quorvane::gpu
