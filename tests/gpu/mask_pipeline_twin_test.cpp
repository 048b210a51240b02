// The GPU mask pipeline and the GPU matte feather against the CPU mask pipeline and the
// matte's CPU kernels: derive, every stage kind, the alpha mask and the feathered keyers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <cstring>

#include "core_test_frames.h"
#include "effects/effect_field_input/resident_field_set.h"
#include "effects/mask/mask_pipeline.h"
#include "effects/matte/matte.h"
#include "gpu/mask/mask_pipeline_pass.h"
#include "gpu/mask/matte_feather.h"
#include "gpu/per_pixel/per_pixel_kernel.h"
#include "pixel/blend.h"

namespace quorvane::gpu {
namespace {

using testing::kTwinSizes;
using testing::ramp_frame;

// A mask with plateaus, ramps and edges.
std::vector<uint8_t> test_mask(uint32_t w, uint32_t h) {
  // A checkerboard of 5 x 4 cells. Bright cells fall from 255 to no lower than 192 along x, dark
  // cells stay within 0 to 89 along y. Pixel (6, 4) is in a bright cell and gets 255 - 18 = 237;
  // pixel (5, 0) is in a dark one and gets 0. The gap between 89 and 192 matters: the cut values
  // used below (90, 100, 128) lie inside it, so a threshold separates whole cells and no pixel
  // sits on the edge of a decision.
  std::vector<uint8_t> m(size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const bool block = ((x / 5) + (y / 4)) % 2 == 0;
      m[size_t{y} * w + x] = block ? static_cast<uint8_t>(255 - (x * 3) % 64)
                                   : static_cast<uint8_t>((y * 11) % 90);
    }
  }
  return m;
}

// Reads one float per pixel through the frame read-back, since a float is as large as an RGBA8
// pixel. On failure the result is zeros of the right length, so a comparison that follows stays in
// bounds.
std::vector<float> read_floats(const GpuContext& ctx, const LayerBuffer& b, uint32_t w,
                               uint32_t h) {
  auto bytes = read_back_layer_buffer(ctx, b, b.size(), w, h);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
  std::vector<float> out(size_t{w} * h);
  if (bytes) std::memcpy(out.data(), bytes->data(), out.size() * 4);
  return out;
}

// Returns the largest distance in byte steps, after rounding the GPU floats to the nearest byte. A
// float of 0.5 scales to 127.5 and rounds to 128, which is 1 away from a CPU byte of 127. The GPU
// vector must be at least as long as the CPU one.
int max_difference(const std::vector<uint8_t>& cpu, const std::vector<float>& gpu) {
  int worst = 0;
  for (size_t i = 0; i < cpu.size(); ++i) {
    const int g = static_cast<int>(std::lround(gpu[i] * 255.0f));
    worst = std::max(worst, std::abs(g - int(cpu[i])));
  }
  return worst;
}

// Either pointer may be null after a failed setup, so the tests assert both before using them.
struct Gpu {
  std::shared_ptr<const GpuContext> ctx;
  std::shared_ptr<const MaskPipelines> mask;
};

// ASSERT macros cannot be used in a function that returns a value. A missing pipeline record is
// therefore reported as a non-fatal failure and leaves `mask` null, which the caller's own
// assertion then catches.
Gpu require_mask_gpu() {
  Gpu g{testing::require_context(), nullptr};
  auto rec = shared_mask_pipelines();
  if (!rec) ADD_FAILURE() << rec.error();
  if (rec) g.mask = *rec;
  return g;
}

TEST(MaskPipelineTwin, DeriveEqualsTheCpuMasks) {
  auto g = require_mask_gpu();
  ASSERT_TRUE(g.ctx && g.mask);
  for (auto [w, h] : kTwinSizes) {
    const auto frame = ramp_frame(w, h);
    const LayerBuffer in = upload_layer_buffer(*g.ctx, frame);
    // Mode 0 takes the mask from alpha and mode 1 from luminance. Both must agree with the CPU to
    // the byte once rounded.
    for (uint32_t mode : {0u, 1u}) {
      MaskPipelineParams block;
      block.width = w;
      block.height = h;
      block.mode = mode;
      const auto gpu = read_floats(*g.ctx, encode_mask_pipeline_derive(*g.mask, *g.ctx, block, in),
                                   w, h);
      const auto cpu = mode == 0 ? effects::mask_from_alpha(frame, w, h)
                                 : effects::mask_from_luminance(frame, w, h);
      EXPECT_EQ(max_difference(cpu->bytes, gpu), 0) << w << "x" << h << " mode " << mode;
    }
  }
}

TEST(MaskPipelineTwin, EveryStageMatchesTheCpuPipeline) {
  auto g = require_mask_gpu();
  ASSERT_TRUE(g.ctx && g.mask);
  using namespace effects;
  struct Case {
    const char* name;
    std::vector<MaskOp> ops;
    int tolerance;  // the CPU rounds to bytes after every pass, the GPU keeps floats
  };
  // Offset, dilate, erode and threshold move, select or cut existing values, so they get no slack.
  // Smoothstep, remap and sobel compute fractions that the CPU rounds once, which costs up to one
  // step. The blur cases round repeatedly and get two. A smoothstep with equal edges has no ramp
  // to divide by and must act as a hard cut, hence its tolerance of 0.
  const Case cases[] = {
      {"offset", {MaskOffset{3, -2}}, 0},
      {"dilate", {MaskDilate{2}}, 0},
      {"erode", {MaskErode{3}}, 0},
      {"threshold", {MaskThreshold{128}}, 0},
      {"smoothstep", {MaskSmoothstep{18, 150}}, 1},
      {"smoothstep as threshold", {MaskSmoothstep{90, 90}}, 0},
      {"remap inverted", {MaskRemap{30, 200, true}}, 1},
      {"sobel", {MaskSobel{}}, 1},
      {"box blur", {MaskBoxBlur{2, 2}}, 2},
      {"field chain", {MaskRemap{0, 255, false}, MaskThreshold{100}, MaskErode{1}, MaskBoxBlur{3, 2}},
       2},
  };
  for (auto [w, h] : kTwinSizes) {
    const auto bytes = test_mask(w, h);
    std::vector<float> floats(bytes.size());
    // Both sides start from the same bytes; a byte divided by 255 rounds back to itself, so the
    // input adds no difference.
    for (size_t i = 0; i < bytes.size(); ++i) floats[i] = bytes[i] / 255.0f;
    for (const Case& c : cases) {
      // The CPU runs the op list directly, while the GPU runs its translation into stages. A
      // mistake in the translation therefore shows up here as well as one in a shader.
      const std::vector<MaskStage> stages = effects::gpu_mask_stages(c.ops);
      GpuMaskBuffer in{upload_scalar_field(*g.ctx, floats), w, h, 7, {}};
      auto out = run_mask_pipeline_stages(*g.mask, *g.ctx, in, stages);
      ASSERT_TRUE(out) << out.error();
      // The 7 set on the input is only a marker: the stages must carry it through to the result
      // unchanged.
      EXPECT_EQ(out->flag, 7);
      const auto cpu = run_mask_pipeline(*mask_from_bytes(w, h, bytes), c.ops);
      EXPECT_LE(max_difference(cpu.bytes, read_floats(*g.ctx, out->buffer, w, h)), c.tolerance)
          << c.name << " at " << w << "x" << h;
    }
  }
}

TEST(MaskPipelineTwin, RadiusBeyondU32FailsAndAlphaMaskMultiplies) {
  auto g = require_mask_gpu();
  ASSERT_TRUE(g.ctx && g.mask);
  MaskStage big;
  big.tag = 1;
  // Above the u32 maximum of 4294967295. Narrowed to 32 bits it would become 705032704 and run as
  // a valid radius, so it has to be refused while still 64 bits wide; the message prints the full
  // number.
  big.radius = 5000000000ull;
  GpuMaskBuffer in{upload_scalar_field(*g.ctx, std::vector<float>(4, 1.0f)), 2, 2, 0, {}};
  auto out = run_mask_pipeline_stages(*g.mask, *g.ctx, in, std::span(&big, 1));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Mask radius 5000000000 exceeds GPU u32 range");

  const uint32_t w = 17, h = 13;
  const auto frame = ramp_frame(w, h);
  const auto mask = test_mask(w, h);
  std::vector<float> floats(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) floats[i] = mask[i] / 255.0f;
  const LayerBuffer px = upload_layer_buffer(*g.ctx, frame);
  const LayerBuffer result = encode_mask_pipeline_alpha_mask_pass(
      *g.mask, *g.ctx, px, GpuMaskBuffer{upload_scalar_field(*g.ctx, floats), w, h, 0, {}});
  auto gpu = read_back_layer_buffer(*g.ctx, result, result.size(), w, h);
  ASSERT_TRUE(gpu);
  // The CPU multiply works in place, so it gets a copy and `frame` stays as uploaded.
  auto cpu = frame;
  ASSERT_TRUE(pixel::multiply_alpha_by_mask(cpu, w, h, mask));
  for (size_t i = 0; i < cpu.size(); ++i) {
    EXPECT_LE(std::abs(int(cpu[i]) - int((*gpu)[i])), 1) << i;
  }
  // Example of the alpha multiply: alpha 200 with mask 100 gives 78.
  std::vector<uint8_t> one = {9, 9, 9, 200};
  // 200 * 100 / 255 is 78.43, which rounds to 78.
  ASSERT_TRUE(pixel::multiply_alpha_by_mask(one, 1, 1, std::vector<uint8_t>{100}));
  EXPECT_EQ(one[3], 78);
}

TEST(MatteFeatherTwin, FeatheredKeysMatchTheCpuKernels) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  for (auto [w, h] : kTwinSizes) {
    const auto frame = ramp_frame(w, h);
    // One radius below a pixel and one above, both fractional, so a radius cut to a whole number
    // would give a different blur.
    for (float feather : {0.5f, 2.6f}) {
      effects::MatteParameters p;
      p.featherUnit = "px";
      p.feather = feather;
      p.threshold = 0.4f;
      p.softness = 0.3f;
      p.strength = 0.8f;
      const auto m = effects::resolve_matte_params(p, w, h);
      const auto block = effects::luma_key_block(m, w, h);
      // The parameter block is passed as exactly 160 raw bytes, so the block type must keep that
      // size and layout.
      auto gpu = run_matte_feather(
          std::span<const uint8_t, 160>(reinterpret_cast<const uint8_t*>(&block), 160), frame, w,
          h, feather);
      ASSERT_TRUE(gpu) << gpu.error();
      std::vector<float> keep(size_t{w} * h);
      // The CPU side works in two steps: a keep amount per pixel from the key, then the feather
      // over the whole field with the strength applied. The pointer is to the first of the pixel's
      // four bytes.
      for (size_t i = 0; i < keep.size(); ++i) keep[i] = effects::luma_keep_amount(&frame[i * 4], m);
      const auto cpu = effects::matte_feather_cpu(frame, w, h, keep, feather, m.strength);
      for (size_t i = 0; i < cpu.size(); ++i) {
        EXPECT_LE(std::abs(int(cpu[i]) - int((*gpu)[i])), 1) << w << "x" << h << " at " << i;
      }

      // The same parameter object goes on to the colour key, so feather, softness and strength
      // carry over from the luma case.
      p.effectType = "color_key";
      p.keyColor = "#ff0000";
      p.tolerance = 0.3f;
      const auto k = effects::resolve_color_key_params(p, w, h);
      const auto kblock = effects::color_key_block(k, w, h);
      gpu = run_matte_feather(
          std::span<const uint8_t, 160>(reinterpret_cast<const uint8_t*>(&kblock), 160), frame,
          w, h, feather);
      ASSERT_TRUE(gpu) << gpu.error();
      for (size_t i = 0; i < keep.size(); ++i) {
        keep[i] = effects::color_keep_amount(&frame[i * 4], k);
      }
      const auto kcpu = effects::matte_feather_cpu(frame, w, h, keep, feather, k.strength);
      for (size_t i = 0; i < kcpu.size(); ++i) {
        EXPECT_LE(std::abs(int(kcpu[i]) - int((*gpu)[i])), 1) << "colour key at " << i;
      }
    }
  }
  const uint8_t block[160] = {};
  // NaN compares false with everything, so a plain range check would let it through. It needs a
  // finiteness test of its own, and this expects the error that test reports.
  auto nan = run_matte_feather(std::span<const uint8_t, 160>(block, 160),
                               std::vector<uint8_t>(16, 1), 2, 2, std::nanf(""));
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error(), "Matte feather radius must be finite");
}

TEST(MatteFeatherTwin, UnfeatheredKeysOnThePerPixelProgramMatchTheCpuKernels) {
  ASSERT_TRUE(testing::require_context());
  for (auto [w, h] : kTwinSizes) {
    const auto frame = ramp_frame(w, h);
    effects::MatteParameters p;
    p.threshold = 0.35f;
    p.softness = 0.25f;
    p.strength = 0.9f;
    p.source = "max";
    // Resolved before the fields below change, so the luma key keeps its own settings while `p` is
    // reused for the colour key.
    const auto m = effects::resolve_matte_params(p, w, h);
    p.effectType = "color_key";
    p.keyColor = "#80ff40";
    p.tolerance = 0.4f;
    p.distanceMode = "weighted";
    const auto k = effects::resolve_color_key_params(p, w, h);
    struct Case {
      const char* name;
      effects::runtime::PerPixelParams block;
      // The callbacks capture `m` and `k` by reference, which works because the cases live no
      // longer than the loop pass that resolved them.
      std::function<float(const uint8_t*)> keep;
      float strength;
    };
    const Case cases[] = {
        {"luma key", effects::luma_key_block(m, w, h),
         [&](const uint8_t* px) { return effects::luma_keep_amount(px, m); }, m.strength},
        {"colour key", effects::color_key_block(k, w, h),
         [&](const uint8_t* px) { return effects::color_keep_amount(px, k); }, k.strength}};
    for (const Case& c : cases) {
      PerPixelParams block;
      // Copies the effect side's block byte for byte into the type the kernel takes, so the two
      // must have the same layout.
      std::memcpy(&block, &c.block, sizeof(block));
      auto gpu = run_per_pixel_kernel(block, frame);
      ASSERT_TRUE(gpu) << gpu.error();
      std::vector<float> keep(size_t{w} * h);
      for (size_t i = 0; i < keep.size(); ++i) keep[i] = c.keep(&frame[i * 4]);
      // With radius 0 there is nothing to blur, and the CPU function applies just the keep amounts
      // and the strength, which is what the per-pixel program does in one step.
      const auto cpu = effects::matte_feather_cpu(frame, w, h, keep, 0.0f, c.strength);
      for (size_t i = 0; i < cpu.size(); ++i) {
        EXPECT_LE(std::abs(int(cpu[i]) - int((*gpu)[i])), 1) << c.name << " at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane::gpu
