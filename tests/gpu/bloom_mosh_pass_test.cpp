#include "gpu/glitch/bloom_mosh_pass.h"
#include "gpu/layer/pass_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "core_test_frames.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_module.h"
#include "effects/runtime/module_frame.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace glitch = effects::glitch;
namespace rt = effects::runtime;

std::vector<uint8_t> checker_ramp(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f = ramp_frame(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (((x / 6) + (y / 4)) % 2 == 0) f[(size_t{y} * w + x) * 4 + 2] = 240;
    }
  }
  return f;
}

int worst_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// The CPU kernels' steps over `field`, the reference of the device passes.
std::vector<uint8_t> cpu_steps(const std::vector<uint8_t>& src, uint32_t w, uint32_t h,
                               const glitch::FlowField& field, glitch::BloomMoshStepValues v,
                               uint32_t steps) {
  std::vector<uint8_t> prev = src, next(src.size());
  for (uint32_t i = 0; i < steps; ++i) {
    glitch::bloom_mosh_kernel_c(prev, next, field, w, h, v);
    prev.swap(next);
  }
  return prev;
}

// Along the edges, with and without the decay toward the mean brightness (summed on the
// device), the passes agree with the CPU kernels to within one step per channel.
TEST(BloomMoshPass, GradientStepsMatchTheCpuKernels) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 57, h = 41;
  const auto src = checker_ramp(w, h);
  for (float decay : {0.0f, 0.04f}) {
    SCOPED_TRACE(::testing::Message() << "decay " << decay);
    effects::BloomMoshParameters p;
    p.amount = 1.5f;
    p.amountUnit = "px";
    p.trailStrength = 0.7f;
    p.bloomDecay = decay;
    p.iterations = 3;
    const auto blocks = glitch::bloom_mosh_gpu_params(p, w, h);
    auto gpu = glitch::mosh_warp_on_gpu("bloom_mosh", src, blocks, 3);
    ASSERT_TRUE(gpu) << gpu.error();
    glitch::BloomMoshStepValues v{1.5f, 0.7f, decay, 0.0f};
    v.mean_luma = static_cast<float>(glitch::bloom_mosh_mean_luma(src) / (w * h));
    const auto cpu = cpu_steps(src, w, h, glitch::bloom_mosh_kernel_b(src, w, h), v, 3);
    EXPECT_LE(worst_difference(*gpu, cpu), 1);
    EXPECT_GT(worst_difference(cpu, src), 10);  // the picture moved
  }
}

// Block mosh samples the field at each block's centre and shades each block like a bevelled
// face: the reference is the CPU step over that field, shaded after rounding.
TEST(BloomMoshPass, BlockMoshWarpsWholeBlocksAndShadesThem) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 45, h = 34;
  const auto src = checker_ramp(w, h);
  effects::BlockMoshParameters p;
  p.blockSize = 5;
  p.blockSizeUnit = "px";
  p.bevel = 0.4f;
  p.amount = 2;
  p.amountUnit = "px";
  p.trailStrength = 1;
  p.iterations = 1;
  auto gpu = effects::run_block_mosh(src, w, h, p);
  ASSERT_TRUE(gpu) << gpu.error();
  const glitch::FlowField per_pixel = glitch::bloom_mosh_kernel_b(src, w, h);
  glitch::FlowField per_block(per_pixel.size());
  const float b = 5;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const auto cx = static_cast<uint32_t>(std::min(std::floor(x / b) * b + b / 2, float(w - 1)));
      const auto cy = static_cast<uint32_t>(std::min(std::floor(y / b) * b + b / 2, float(h - 1)));
      per_block[size_t{y} * w + x] = per_pixel[size_t{cy} * w + cx];
    }
  }
  auto cpu = cpu_steps(src, w, h, per_block, {2, 1, 0, 0}, 1);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float lx = (x - std::floor(x / b) * b) / b, ly = (y - std::floor(y / b) * b) / b;
      const float shade = 0.4f * 90 * ((0.5f - lx) + (0.5f - ly));
      for (int c = 0; c < 3; ++c) {
        uint8_t& v = cpu[(size_t{y} * w + x) * 4 + c];
        v = static_cast<uint8_t>(std::clamp(v + shade, 0.0f, 255.0f) + 0.5f);
      }
    }
  }
  EXPECT_LE(worst_difference(*gpu, cpu), 1);
}

// A block of 1e39 px (read as infinity) is the one bevelled block over the frame that the
// largest finite block is, instead of a black frame.
TEST(BloomMoshPass, AnEndlessBlockIsTheLargestOne) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 30, h = 20;
  const auto src = checker_ramp(w, h);
  effects::BlockMoshParameters p;
  p.blockSizeUnit = "px";
  p.amount = 2;
  p.amountUnit = "px";
  p.iterations = 2;
  p.blockSize = 1e30f;
  auto want = effects::run_block_mosh(src, w, h, p);
  ASSERT_TRUE(want) << want.error();
  ASSERT_GT(worst_difference(*want, std::vector<uint8_t>(src.size(), 0)), 100);
  p.blockSize = std::numeric_limits<float>::infinity();
  auto got = effects::run_block_mosh(src, w, h, p);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(worst_difference(*got, *want), 0);
}

// Frames that come back as they were: no trail weight, and a flat frame along its edges.
TEST(BloomMoshPass, CasesThatKeepTheSource) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 30, h = 20;
  const auto src = checker_ramp(w, h);
  const std::vector<uint8_t> flat(size_t{w} * h * 4, 77);
  effects::BloomMoshParameters p;
  p.iterations = 12;
  p.trailStrength = 0;
  auto a = effects::apply_bloom_mosh(src, w, h, p);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(*a, src);
  p.trailStrength = 0.9f;
  auto b = effects::apply_bloom_mosh(flat, w, h, p);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*b, flat);
}

// A frame of more than 65535 x 256 pixels needs more brightness-sum workgroups than one
// dispatch row holds: the sum still covers every pixel, so a flat grey frame stays grey when
// its colours decay toward its mean brightness (a one-row dispatch was refused by the device
// and left the sum at 0, darkening the whole frame).
TEST(BloomMoshPass, DecayOnAFrameOfMoreThanOneDispatchRowOfSums) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 4096, h = 4096;  // 65536 workgroups of 256 pixels
  if (uint64_t{w} * h * 8 > gpu::largest_storage_binding(*ctx)) {
    GTEST_SKIP() << "the device's largest storage binding cannot hold the flow field";
  }
  std::vector<uint8_t> grey(size_t{w} * h * 4, 128);
  for (size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
  effects::BloomMoshParameters p;
  p.trailStrength = 0.7f;
  p.bloomDecay = 0.05f;
  const auto blocks = glitch::bloom_mosh_gpu_params(p, w, h);
  ASSERT_GT(blocks.step.bloom_decay, 0.0f);
  auto out = bloom_mosh::gpu_bloom_mosh(grey, blocks.field, blocks.step, 1, nullptr, nullptr);
  ASSERT_TRUE(out) << out.error();
  EXPECT_LE(worst_difference(*out, grey), 1);
}

TEST(BloomMoshPass, StepsPerSubmissionFollowThePixelBudget) {
  EXPECT_EQ(bloom_mosh::steps_per_submission(3840 * 2160), 8u);
  EXPECT_EQ(bloom_mosh::steps_per_submission(1920 * 1080), 32u);
  EXPECT_EQ(bloom_mosh::steps_per_submission(64 * 64), 32u);
  EXPECT_EQ(bloom_mosh::steps_per_submission(10000 * 10000), 1u);
}

// A cancelled render stops the steps before the next chunk and answers the step reached.
TEST(BloomMoshPass, CancellationAnswersTheStepReached) {
  ASSERT_TRUE(require_context());
  const auto src = checker_ramp(24, 16);
  struct ResetWatermarks {
    ~ResetWatermarks() { rt::reset_render_watermarks_for_tests(); }
  } reset;
  std::thread render([&] {
    rt::RenderGenerationScope scope(11, false);
    rt::raise_cancel_watermark(11);
    effects::BlockMoshParameters p;
    p.iterations = 40;
    auto out = glitch::mosh_warp_on_gpu("block_mosh", src, glitch::block_mosh_gpu_params(p, 24, 16),
                                        40);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "RENDER_CANCELLED:block_mosh cancelled at step 0");
  });
  render.join();
  auto short_frame = bloom_mosh::gpu_bloom_mosh(std::vector<uint8_t>(10), {4, 1}, {}, 1, nullptr,
                                                nullptr);
  ASSERT_FALSE(short_frame);
  EXPECT_EQ(short_frame.error(), "gpu_bloom_mosh: input 10 bytes does not match 4x1 RGBA");
}

// A frame that fits one storage binding while its flow field (two floats a pixel) does not:
// the runner refuses it, bloom mosh takes its CPU kernels and the resident arms decline,
// where the passes used to run through bind groups the device rejects and answer a
// transparent frame.
TEST(BloomMoshPass, FieldBeyondTheLargestBindingIsRefused) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint64_t limit = gpu::largest_storage_binding(*ctx);
  const uint32_t w = 4096;
  const uint64_t rows = limit / (uint64_t{w} * 8) + 1;
  if (rows * w * 4 > std::min<uint64_t>(limit, uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  const auto src = checker_ramp(w, h);
  effects::BloomMoshParameters p;
  p.amount = 1.5f;
  p.amountUnit = "px";
  p.trailStrength = 0.7f;
  p.iterations = 2;
  const auto blocks = glitch::bloom_mosh_gpu_params(p, w, h);
  auto refused = bloom_mosh::gpu_bloom_mosh(src, blocks.field, blocks.step, 2, nullptr, nullptr);
  ASSERT_FALSE(refused) << "a frame of " << refused->size() << " bytes";
  EXPECT_EQ(refused.error(), "gpu_bloom_mosh: working buffer of " + std::to_string(w) + "x" +
                                 std::to_string(h) + " (" + std::to_string(uint64_t{w} * h * 8) +
                                 " bytes) exceeds the GPU's largest storage binding (" +
                                 std::to_string(limit) + " bytes)");

  auto cpu = effects::apply_bloom_mosh(src, w, h, p);
  ASSERT_TRUE(cpu) << cpu.error();
  const glitch::BloomMoshStepValues v{1.5f, 0.7f, 0.0f, 0.0f};
  const auto want = cpu_steps(src, w, h, glitch::bloom_mosh_kernel_b(src, w, h), v, 2);
  EXPECT_LE(worst_difference(*cpu, want), 1);
  EXPECT_GT(worst_difference(want, src), 10);

  for (const char* params :
       {R"({"effectType":"bloom_mosh","iterations":2,"amount":1.5,"amountUnit":"px"})",
        R"({"effectType":"block_mosh","iterations":2,"blockSize":6,"blockSizeUnit":"px"})"}) {
    SCOPED_TRACE(params);
    const json::Value value = json::parse(params).value();
    effects::ResidentRequest req;
    req.effect_type = "distortion";
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, src)), w, h);
    req.parameters = &value;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->kind, effects::ResidentOutcomeKind::not_resident);
  }
}

}  // namespace
}  // namespace quorvane::gpu
