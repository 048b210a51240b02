#include "gpu/glitch/block_sort_pass.h"

#include <gtest/gtest.h>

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

// The pass gives the CPU kernel's bytes for every mode and block size, with and without the
// DC term, on frames whose size is not a multiple of the block.
TEST(BlockSortPass, ByteIdenticalToTheCpuKernel) {
  struct Case {
    uint32_t w, h;
    float size;
    const char* mode;
    const char* direction;
    bool dc;
  };
  const Case cases[] = {
      {1, 1, 2, "sort", "asc", false},     {17, 13, 4, "sort", "asc", false},
      {40, 30, 8, "sort", "desc", true},   {37, 29, 8, "reverse", "asc", false},
      {64, 48, 16, "rotate", "asc", true}, {50, 35, 4, "shuffle", "asc", false},
      {70, 40, 32, "shuffle", "asc", true}, {33, 33, 32, "sort", "desc", false},
  };
  std::vector<std::vector<uint8_t>> sources, cpu_results;
  std::vector<glitch::BlockSortValues> resolved;
  for (const Case& c : cases) {
    effects::BlockSortParameters p;
    p.blockSortSize = c.size;
    p.blockSortSizeUnit = "px";
    p.sortMode = c.mode;
    p.direction = c.direction;
    p.includeDc = c.dc;
    p.seed = 19;
    sources.push_back(ramp_frame(c.w, c.h));
    resolved.push_back(glitch::resolve_block_sort(p, c.w, c.h));
    cpu_results.push_back(glitch::block_sort_kernel(sources.back(), c.w, c.h, resolved.back()));
  }
  auto ctx = require_context();
  ASSERT_TRUE(ctx);
  auto pipeline = shared_block_sort_pipeline();
  ASSERT_TRUE(pipeline) << pipeline.error();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " n " << c.size << " " << c.mode
                                      << " " << c.direction << " dc " << c.dc);
    const auto table = glitch::sequency_order_2d(resolved[i].log2_n);
    LayerBuffer out =
        encode_block_sort_pass(**pipeline, *ctx, glitch::block_sort_gpu_params(resolved[i], c.w, c.h),
                               upload_layer_buffer(*ctx, sources[i]), table);
    auto gpu = read_back_layer_buffer(*ctx, out, out.size(), c.w, c.h);
    ASSERT_TRUE(gpu) << gpu.error();
    EXPECT_EQ(*gpu, cpu_results[i]);
  }
}

// The effect runs the pass before its CPU kernel: the same bytes either way.
TEST(BlockSortPass, TheEffectGivesTheKernelsBytes) {
  ASSERT_TRUE(require_context());
  effects::BlockSortParameters p;
  p.blockSortSize = 8;
  p.blockSortSizeUnit = "px";
  p.sortMode = "rotate";
  p.seed = 2;
  const auto src = ramp_frame(45, 30);
  const auto v = glitch::resolve_block_sort(p, 45, 30);
  ASSERT_TRUE(glitch::block_sort_on_gpu(src, 45, 30, v));
  auto out = effects::apply_block_sort(src, 45, 30, p);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, glitch::block_sort_kernel(src, 45, 30, v));
}

// Cancellation is asked only before the CPU kernels: a render cancelled before the effect
// still gets the pass's frame, and without the pass it fails with the cancellation line.
TEST(BlockSortPass, ACancelledRenderStillRunsThePass) {
  ASSERT_TRUE(require_context());
  namespace rt = effects::runtime;
  effects::BlockSortParameters p;
  p.blockSortSize = 4;
  p.blockSortSizeUnit = "px";
  const auto src = ramp_frame(20, 12);
  const auto v = glitch::resolve_block_sort(p, 20, 12);
  const bool pass = glitch::block_sort_on_gpu(src, 20, 12, v).has_value();
  std::expected<std::vector<uint8_t>, std::string> out;
  {
    rt::RenderGenerationScope scope(9, false);
    rt::raise_cancel_watermark(9);
    out = effects::apply_block_sort(src, 20, 12, p);
  }
  rt::reset_render_watermarks_for_tests();
  if (pass) {
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, glitch::block_sort_kernel(src, 20, 12, v));
  } else {
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "RENDER_CANCELLED:block_sort cancelled");
  }
}

}  // namespace
}  // namespace quorvane::gpu
