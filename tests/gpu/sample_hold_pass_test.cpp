/*
 * Runs the sample-and-hold pass on the device and demands the same bytes as the CPU kernel.
 * Parameters are first resolved for a frame size into one set of values, and those values feed
 * both sides, so a mismatch can only arise after that step. One test drives the encoder directly
 * over a table of angles and settings. The other goes through the effect's public entry point.
 */
#include "gpu/glitch/sample_hold_pass.h"

#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_module.h"
#include "effects/glitch/glitch_resolve.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace glitch = effects::glitch;

// The pass gives the CPU line walk's bytes at every scan direction, with the luma window,
// the styled streaks (decay, warmth, head gain), the luma-scaled run and a one-pixel hold.
TEST(SampleHoldPass, ByteIdenticalToTheCpuLineWalk) {
  struct Case {
    uint32_t w, h;
    float angle, rate, threshold, max_hold;
    float luma_min, luma_max, decay, warmth, head, by_luma;
  };
  const Case cases[] = {
      {1, 1, 0, 0.8f, 0.45f, 14, 0, 1, 0, 0, 0, 0},
      {64, 48, 0, 0.82f, 0.45f, 14, 0, 1, 0, 0, 0, 0},
      {64, 48, 180, 1, 1, 200, 0, 1, 0, 0, 0, 0},
      {61, 47, 90, 0.9f, 0.3f, 20, 0, 1, 0.5f, 0.7f, 0.4f, 0},
      {61, 47, 30, 0.9f, 0.2f, 10, 0.2f, 0.8f, 0, 0, 0, 0.6f},
      {50, 30, 200, 0.95f, 0.5f, 1, 0, 1, 0.3f, 0, 1, 0},
      {50, 30, 315, 0, 0.5f, 14, 0, 1, 0, 0, 0, 0},
      {33, 70, 250, 0.7f, 0.4f, 30, 0.9f, 0.1f, 1, 1, 1, 1},
  };
  // The three vectors are filled in case order and read back by the same index further down, so
  // every case must push exactly one entry to each.
  std::vector<std::vector<uint8_t>> sources, cpu_results;
  std::vector<glitch::SampleHoldValues> resolved;
  for (const Case& c : cases) {
    effects::SampleHoldParameters p;
    p.holdAngle = c.angle;
    p.holdRate = c.rate;
    p.holdThreshold = c.threshold;
    p.maxHold = c.max_hold;
    p.maxHoldUnit = "px";
    p.holdLumaMin = c.luma_min;
    p.holdLumaMax = c.luma_max;
    p.holdDecay = c.decay;
    p.holdWarmth = c.warmth;
    p.holdHeadGain = c.head;
    p.holdLengthByLuma = c.by_luma;
    p.seed = 7;
    sources.push_back(ramp_frame(c.w, c.h));
    resolved.push_back(glitch::resolve_sample_hold(p, c.w, c.h));
    cpu_results.push_back(glitch::sample_hold_kernel(sources.back(), c.w, c.h, resolved.back()));
  }
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto pipeline = shared_sample_hold_pipeline();
  ASSERT_TRUE(pipeline) << pipeline.error();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " angle " << c.angle << " case "
                                      << i);
    LayerBuffer out = encode_sample_hold(**pipeline, *ctx,
                                         glitch::sample_hold_gpu_params(resolved[i], c.w, c.h),
                                         upload_layer_buffer(*ctx, sources[i]));
    auto gpu = read_back_layer_buffer(*ctx, out, out.size(), c.w, c.h);
    ASSERT_TRUE(gpu) << gpu.error();
    EXPECT_EQ(*gpu, cpu_results[i]);
    // Each workgroup covers 64 scan lines, and the division rounds up: 64 lines need one group, 65
    // need two. The shape is that of the latest dispatch, so it must be read before another case
    // encodes its pass.
    EXPECT_EQ(last_dispatch_shape().x, (resolved[i].n_lines + 63) / 64);
  }
}

// The effect runs the pass on the device before the line walk: the same bytes either way.
TEST(SampleHoldPass, TheEffectGivesTheLineWalksBytes) {
  ASSERT_TRUE(require_context());
  effects::SampleHoldParameters p;
  p.holdAngle = 45;
  p.holdDecay = 0.4f;
  p.seed = 5;
  const auto src = ramp_frame(40, 30);
  const auto v = glitch::resolve_sample_hold(p, 40, 30);
  // Calling the device path directly first shows that it accepts this input. Without this check,
  // an effect that fell back to the line walk would still match the kernel below.
  ASSERT_TRUE(glitch::sample_hold_on_gpu(src, 40, 30, v));
  auto out = effects::apply_sample_hold(src, 40, 30, p);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, glitch::sample_hold_kernel(src, 40, 30, v));
}

}  // namespace
}  // namespace quorvane::gpu
