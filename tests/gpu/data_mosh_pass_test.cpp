#include "gpu/glitch/data_mosh_pass.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_frames.h"
#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_module.h"
#include "effects/glitch/glitch_resolve.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace glitch = effects::glitch;
namespace rt = effects::runtime;

// A frame with edges in both directions, so the gradient field is not flat.
std::vector<uint8_t> checker_ramp(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f = ramp_frame(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (((x / 7) + (y / 5)) % 2 == 0) f[(size_t{y} * w + x) * 4 + 1] = 230;
    }
  }
  return f;
}

effects::DataMoshParameters gradient_mosh(uint32_t steps) {
  effects::DataMoshParameters p;
  p.moshBlockSize = 6;
  p.moshBlockSizeUnit = "px";
  p.moshIterations = steps;
  p.motionAmount = 2.5f;
  p.motionAmountUnit = "px";
  p.iframeRate = 0;
  p.trail = 0.2f;
  p.seed = 4;
  return p;
}

// Without keyframe resets the gradient field and the steps agree with the CPU kernels to within
// one step per channel (the two paths only differ in float rounding).
TEST(DataMoshPass, GradientStepsMatchTheCpuKernels) {
  ASSERT_TRUE(require_context());
  for (uint32_t steps : {1u, 3u}) {
    SCOPED_TRACE(::testing::Message() << steps << " steps");
    const uint32_t w = 61, h = 43;
    const auto src = checker_ramp(w, h);
    const auto r = glitch::resolve_data_mosh(gradient_mosh(steps), w, h);
    const auto field = glitch::data_mosh_kernel_a(src, w, h, r.field);
    std::vector<uint8_t> prev = src, next(src.size());
    for (uint32_t i = 0; i < steps; ++i) {
      glitch::data_mosh_kernel_b(src, prev, next, field, w, h,
                                 {r.amount, r.trail, 0, glitch::data_mosh_step_seed(i, r.seed)});
      prev.swap(next);
    }
    auto gpu = glitch::data_mosh_on_gpu(src, w, h, r);
    ASSERT_TRUE(gpu && *gpu);
    ASSERT_EQ((*gpu)->size(), prev.size());
    int worst = 0;
    for (size_t i = 0; i < prev.size(); ++i) worst = std::max(worst, std::abs((**gpu)[i] - prev[i]));
    EXPECT_LE(worst, 1);
    EXPECT_NE(prev, src);  // the blocks moved
  }
}

// Cases that leave the frame as it was on the device path: trail 1 without resets, a flat
// frame in gradient mode, and resets everywhere.
TEST(DataMoshPass, CasesThatKeepTheSource) {
  ASSERT_TRUE(require_context());
  const uint32_t w = 40, h = 30;
  const auto src = checker_ramp(w, h);
  std::vector<uint8_t> flat(size_t{w} * h * 4, 90);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* frame;
    const char* source;
    float trail, iframe;
  };
  const Case cases[] = {{"trail 1", &src, "perlin", 1, 0},
                        {"flat gradient", &flat, "gradient", 0.2f, 0},
                        {"all resets", &src, "perlin", 0.2f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    effects::DataMoshParameters p = gradient_mosh(17);
    p.motionSource = c.source;
    p.trail = c.trail;
    p.iframeRate = c.iframe;
    auto out = effects::apply_data_mosh(*c.frame, w, h, p);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, *c.frame);
  }
}

// The drift direction wraps at whole turns: flow 0.25 and 1.25 give the same picture.
TEST(DataMoshPass, FlowWrapsAtWholeTurns) {
  ASSERT_TRUE(require_context());
  const auto src = checker_ramp(48, 32);
  effects::DataMoshParameters p = gradient_mosh(5);
  p.motionSource = "perlin";
  p.flowDepth = 3;
  p.flow = 0.25f;
  auto a = effects::apply_data_mosh(src, 48, 32, p);
  p.flow = 1.25f;
  auto b = effects::apply_data_mosh(src, 48, 32, p);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, src);
}

// The steps go to the device in chunks of eight; a cancellation seen before a chunk stops them
// and the effect answers the step it stopped before.
TEST(DataMoshPass, CancellationStopsBetweenChunks) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto pipelines = data_mosh::shared_data_mosh_pipelines();
  ASSERT_TRUE(pipelines) << pipelines.error();
  const auto src = checker_ramp(32, 24);
  const auto blocks =
      glitch::data_mosh_gpu_params(glitch::resolve_data_mosh(gradient_mosh(20), 32, 24), 32, 24);
  int asked = 0;
  auto run = data_mosh::encode_data_mosh(*pipelines, *ctx, blocks.field, blocks.step, 20,
                                         upload_layer_buffer(*ctx, src),
                                         [&] { return ++asked > 1; });
  EXPECT_EQ(run.steps_run, 8u);
  EXPECT_EQ(asked, 2);

  struct ResetWatermarks {
    ~ResetWatermarks() { rt::reset_render_watermarks_for_tests(); }
  } reset;
  std::thread render([&] {
    rt::RenderGenerationScope scope(9, false);
    rt::raise_cancel_watermark(9);
    auto r = glitch::resolve_data_mosh(gradient_mosh(20), 32, 24);
    auto out = glitch::data_mosh_on_gpu(src, 32, 24, r);
    ASSERT_TRUE(out);
    ASSERT_FALSE(*out);
    EXPECT_EQ(out->error(), "RENDER_CANCELLED:data_mosh cancelled at step 0");
  });
  render.join();
}

}  // namespace
}  // namespace quorvane::gpu
