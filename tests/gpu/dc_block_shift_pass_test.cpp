#include "gpu/glitch/dc_block_shift_pass.h"

#include <gtest/gtest.h>

#include "core_test_frames.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_resolve.h"

namespace quorvane::gpu {
namespace {

using namespace testing;
namespace glitch = effects::glitch;

DcBlockShiftParams gpu_params(const glitch::DcBlockShiftResolved& r, uint32_t w, uint32_t h) {
  DcBlockShiftParams p;
  p.width = w;
  p.height = h;
  p.block_size = r.block_size;
  p.blocks_x = r.blocks_x;
  p.blocks_y = r.blocks_y;
  p.error_rate_q = r.error_rate_q;
  p.error_amp = r.error_amp;
  p.reset_each_row = r.reset_each_row ? 1 : 0;
  p.seed = r.seed;
  p.block_major_x = r.scan.major_x ? 1 : 0;
  p.block_forward = r.scan.forward ? 1 : 0;
  p.block_n_lines = static_cast<uint32_t>(r.scan.n_lines);
  p.block_slope = r.scan.slope;
  p.block_line_off = r.scan.line_off;
  return p;
}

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
  auto pipelines = build_dc_block_shift_pipelines(*ctx);
  ASSERT_TRUE(pipelines) << pipelines.error();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " size " << c.size << " angle "
                                      << c.angle << " reset " << c.reset);
    LayerBuffer out = encode_dc_block_shift(*pipelines, *ctx, gpu_params(resolved[i], c.w, c.h),
                                            upload_layer_buffer(*ctx, sources[i]));
    auto gpu = read_back_layer_buffer(*ctx, out, out.size(), c.w, c.h);
    ASSERT_TRUE(gpu) << gpu.error();
    EXPECT_EQ(*gpu, cpu_results[i]);
  }
}

}  // namespace
}  // namespace quorvane::gpu
