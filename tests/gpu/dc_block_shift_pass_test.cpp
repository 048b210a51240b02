#include "gpu/glitch/dc_block_shift_pass.h"

#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_module.h"
#include "effects/glitch/glitch_resolve.h"
#include "gpu/layer/pass_support.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace glitch = effects::glitch;

// The GPU passes give the CPU path's bytes at every angle, with and without the carry, on
// frames whose size is not a multiple of the block.
TEST(DcBlockShiftPass, ByteIdenticalToTheCpuPath) {
  struct Case {
    uint32_t w, h;
    float size, angle;
    bool reset;
  };
  const Case cases[] = {{1, 1, 3, 0, true},     {17, 13, 3, 0, false},  {64, 48, 5, 30, true},
                        {64, 48, 5, 30, false}, {64, 48, 4, 90, false}, {61, 47, 2, 200, false},
                        {61, 47, 1, 315, true}, {50, 30, 7, 135, false}};
  // The CPU results (frames this small run on the calling thread, as the GPU tests keep it).
  std::vector<std::vector<uint8_t>> sources, cpu_results;
  std::vector<glitch::DcBlockShiftResolved> resolved;
  for (const Case& c : cases) {
    effects::DcBlockShiftParameters p;
    p.dcBlockSize = c.size;
    p.dcBlockSizeUnit = "px";
    p.dcAngle = c.angle;
    p.errorRate = 0.6f;
    p.errorStrength = 0.4f;
    p.resetEachRow = c.reset;
    p.seed = 11;
    sources.push_back(ramp_frame(c.w, c.h));
    resolved.push_back(glitch::resolve_dc_block_shift(p, c.w, c.h));
    cpu_results.push_back(glitch::dc_block_shift_kernel(sources.back(), c.w, c.h,
                                                        glitch::dc_block_offsets(resolved.back())));
  }
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto pipelines = shared_dc_block_shift_pipelines();
  ASSERT_TRUE(pipelines) << pipelines.error();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " size " << c.size << " angle "
                                      << c.angle << " reset " << c.reset);
    LayerBuffer out =
        encode_dc_block_shift(*pipelines, *ctx,
                              glitch::dc_block_shift_gpu_params(resolved[i], c.w, c.h),
                              upload_layer_buffer(*ctx, sources[i]));
    auto gpu = read_back_layer_buffer(*ctx, out, out.size(), c.w, c.h);
    ASSERT_TRUE(gpu) << gpu.error();
    EXPECT_EQ(*gpu, cpu_results[i]);
  }
}

// The effect itself runs the chain on the device before its CPU kernel: same bytes either way.
TEST(DcBlockShiftPass, TheEffectGivesTheKernelsBytes) {
  ASSERT_TRUE(require_context());
  effects::DcBlockShiftParameters p;
  p.dcBlockSize = 4;
  p.dcBlockSizeUnit = "px";
  p.dcAngle = 30;
  p.errorRate = 0.5f;
  p.errorStrength = 0.5f;
  p.seed = 3;
  const auto src = ramp_frame(40, 30);
  const auto r = glitch::resolve_dc_block_shift(p, 40, 30);
  ASSERT_TRUE(glitch::dc_block_shift_on_gpu(src, 40, 30, r));
  auto out = effects::apply_dc_block_shift(src, 40, 30, p);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, glitch::dc_block_shift_kernel(src, 40, 30, glitch::dc_block_offsets(r)));
}

// An error rate of 0 injects nothing: the passes give the input back exactly, carried or not.
TEST(DcBlockShiftPass, NoErrorsGiveTheInputExactly) {
  ASSERT_TRUE(require_context());
  const auto src = ramp_frame(29, 19);
  for (bool reset : {true, false}) {
    effects::DcBlockShiftParameters p;
    p.dcBlockSize = 4;
    p.dcBlockSizeUnit = "px";
    p.dcAngle = 30;
    p.errorRate = 0;
    p.errorStrength = 1;
    p.resetEachRow = reset;
    auto out = glitch::dc_block_shift_on_gpu(src, 29, 19, glitch::resolve_dc_block_shift(p, 29, 19));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, src) << reset;
  }
}

// A frame that fits one storage binding while the offsets of its one-pixel blocks (16 bytes
// a block) do not: the apply function shifts it on the CPU and the resident arm declines,
// where the passes used to run through a bind group the device rejects and answer a
// transparent frame.
TEST(DcBlockShiftPass, OffsetsBeyondTheLargestBindingShiftOnTheCpu) {
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  const uint64_t limit = largest_storage_binding(*ctx);
  const uint32_t w = 4096;
  const uint64_t rows = limit / (uint64_t{w} * 16) + 1;
  if (rows * w * 4 > std::min<uint64_t>(limit, uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's largest storage binding (" << limit
                 << " bytes) needs too large a frame";
  }
  const auto h = static_cast<uint32_t>(rows);
  const auto src = ramp_frame(w, h);
  effects::DcBlockShiftParameters p;
  p.dcBlockSize = 1;
  p.dcBlockSizeUnit = "px";
  p.errorRate = 0.6f;
  p.errorStrength = 0.4f;
  p.seed = 11;
  auto out = effects::apply_dc_block_shift(src, w, h, p);
  ASSERT_TRUE(out) << out.error();
  const auto r = glitch::resolve_dc_block_shift(p, w, h);
  const auto want = glitch::dc_block_shift_kernel(src, w, h, glitch::dc_block_offsets(r));
  ASSERT_NE(want, src);
  EXPECT_TRUE(*out == want);

  const json::Value value =
      json::parse(R"({"effectType":"dc_block_shift","dcBlockSize":1,"dcBlockSizeUnit":"px",)"
                  R"("errorRate":0.6,"errorStrength":0.4,"seed":11})")
          .value();
  effects::ResidentRequest req;
  req.effect_type = "data_corruption";
  req.input = effects::resident_frame_of(
      std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, src)), w, h);
  req.parameters = &value;
  auto resident = effects::execute_effect_resident(req);
  ASSERT_TRUE(resident) << resident.error();
  EXPECT_EQ(resident->kind, effects::ResidentOutcomeKind::not_resident);
}

}  // namespace
}  // namespace quorvane::gpu
