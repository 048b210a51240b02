// RGB shift and the per-pixel glitch kinds as the editor runs them: the dispatched effect with
// the editor's per-pixel GPU runner installed gives the CPU kernel's bytes (within the
// kernels' own twin tolerances) and changes the frame, instead of handing it back unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/glitch/glitch_pixel_pass.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using testing::ramp_frame;

struct GlitchCase {
  const char* type;
  const char* params;
  int tolerance;
};

constexpr GlitchCase kCases[] = {
    {"data_corruption", R"({"effectType":"bit_crush","redBits":2,"greenBits":3,"blueBits":2})", 0},
    {"data_corruption", R"({"effectType":"bit_plane","bitPlaneMode":"slice","plane":7})", 0},
    {"data_corruption", R"({"effectType":"posterize_glitch","rLevels":3,"gLevels":4,"bLevels":3})",
     0},
    {"data_corruption", R"({"effectType":"hsv_desync","hueShift":90,"satScale":1.5})", 1},
    {"data_corruption", R"({"effectType":"byte_stride","strideError":3,"strideErrorUnit":"px"})",
     0},
    {"data_corruption", R"({"effectType":"chroma_crush","chromaBlock":4,"chromaBlockUnit":"px"})",
     1},
    {"data_corruption",
     R"({"effectType":"channel_swap","bandSize":4,"bandSizeUnit":"px","intensity":1})", 0},
    {"data_corruption",
     R"({"effectType":"glitch_blocks","glitchBlockSize":4,"glitchBlockSizeUnit":"px","intensity":1,"blockMode":"channel_shift","seed":3})",
     0},
    {"data_corruption",
     R"({"effectType":"broken_scan","scanBandSize":3,"scanBandSizeUnit":"px","intensity":1,"seed":2})",
     0},
    {"data_corruption",
     R"({"effectType":"rgb_shift","redOffsetX":3,"redOffsetXUnit":"px","blueOffsetY":-2,"blueOffsetYUnit":"px"})",
     0},
};

std::expected<effects::CpuFrame, std::string> run(const GlitchCase& c, const json::Value& params,
                                                  const std::vector<uint8_t>& frame, uint32_t w,
                                                  uint32_t h) {
  effects::DispatchRequest req;
  req.effect_type = c.type;
  req.pixels = frame;
  req.width = w;
  req.height = h;
  req.parameters = &params;
  return effects::dispatch_effect(req);
}

TEST(GlitchPixelDispatch, GpuRunnerGivesTheCpuKernelsFrame) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 45, h = 31;
  const auto frame = ramp_frame(w, h);
  for (const GlitchCase& c : kCases) {
    SCOPED_TRACE(c.params);
    const json::Value params = json::parse(c.params).value();
    // Without a runner the CPU kernel draws the frame.
    effects::runtime::install_per_pixel_gpu(nullptr);
    auto cpu = run(c, params, frame, w, h);
    ASSERT_TRUE(cpu) << cpu.error();
    ASSERT_NE(cpu->pixels, frame) << "the case changes nothing";
    effects::runtime::install_gpu_per_pixel_pass();
    auto gpu = run(c, params, frame, w, h);
    effects::runtime::install_per_pixel_gpu(nullptr);
    ASSERT_TRUE(gpu) << gpu.error();
    ASSERT_EQ(gpu->pixels.size(), cpu->pixels.size());
    EXPECT_NE(gpu->pixels, frame) << "the GPU runner handed the frame back unchanged";
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < gpu->pixels.size(); ++i) {
      const int d = std::abs(int(gpu->pixels[i]) - int(cpu->pixels[i]));
      if (d > worst) worst = d, at = i;
    }
    EXPECT_LE(worst, c.tolerance) << "byte " << at << " (pixel " << at / 4 << ")";
  }
}

TEST(GlitchPixelDispatch, ProgramIsARowOfTheSharedRegistry) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  auto pipeline = shared_glitch_pixel_pipeline();
  ASSERT_TRUE(pipeline) << pipeline.error();
  EXPECT_TRUE((*pipeline)->pipeline);
  for (uint32_t id : {4u, 20u, 24u, 28u}) EXPECT_TRUE(runs_on_glitch_pixel_program(id)) << id;
  // The shared program's own kernels stay there.
  for (uint32_t id : {7u, 16u, 19u, 29u, 30u, 31u, 34u, 37u}) {
    EXPECT_FALSE(runs_on_glitch_pixel_program(id)) << id;
  }
}

}  // namespace
}  // namespace quorvane::gpu
