// RGB shift and the per-pixel glitch kinds as the editor runs them: the dispatched effect with
// the editor's per-pixel GPU runner installed gives the CPU kernel's bytes (within the
// kernels' own twin tolerances) and changes the frame, instead of handing it back unchanged.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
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

// Slit-scan and datamosh gather from moved positions on the GPU only. A grey frame whose
// alpha rises 8 a column shows the move: the luma control of the slit-scan is the same at
// every pixel (the phase puts it at the crest, 3.5 px), and the luminance-weighted smear
// moves every pixel by 7 x 128 / 255 px. Rows are alike, so only the columns count.
TEST(GlitchPixelDispatch, SlitScanAndDatamoshMoveThePixelsOnTheGpu) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 24, h = 16;
  std::vector<uint8_t> frame(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &frame[(size_t{y} * w + x) * 4];
      p[0] = p[1] = p[2] = 128;
      p[3] = static_cast<uint8_t>(40 + 8 * x);
    }
  }
  const float crest = 128.0f / 255.0f - 0.25f;
  const float smear = 7.0f * 128.0f / 255.0f;
  struct MoveCase {
    const char* type;
    std::string params;
    std::function<float(uint32_t)> source_column;
  };
  const MoveCase cases[] = {
      {"slit_scan",
       fmt::format(R"({{"amount":3.5,"amountUnit":"px","phase":{},"bilinear":false}})", crest),
       [](uint32_t x) { return float(std::min(x + 3, 23u)); }},
      {"slit_scan",
       fmt::format(
           R"({{"amount":3.5,"amountUnit":"px","phase":{},"bilinear":false,"boundary":"wrap"}})",
           crest),
       [](uint32_t x) { return float((x + 3) % 24); }},
      {"distortion",
       R"({"effectType":"smear","amount":7,"amountUnit":"px","angle":180,"weightSource":"luminance"})",
       [smear](uint32_t x) { return std::min(float(x) + smear, 23.0f); }},
  };
  effects::runtime::install_gpu_per_pixel_pass();
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.params);
    const json::Value params = json::parse(c.params).value();
    auto out = run(GlitchCase{c.type, c.params.c_str(), 0}, params, frame, w, h);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->pixels.size(), frame.size());
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = &out->pixels[(size_t{y} * w + x) * 4];
        ASSERT_EQ(p[0], 128) << x << "," << y;
        ASSERT_EQ(p[2], 128) << x << "," << y;
        ASSERT_NEAR(p[3], 40.0f + 8.0f * c.source_column(x), 1.0f) << x << "," << y;
      }
    }
  }
  // The flow field turns each pixel's move by gradient noise: the frame changes.
  const json::Value flow =
      json::parse(R"({"effectType":"flow_field","amount":5,"amountUnit":"px","noiseScale":3})")
          .value();
  auto moved = run(GlitchCase{"distortion", "", 0}, flow, frame, w, h);
  effects::runtime::install_per_pixel_gpu(nullptr);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_NE(moved->pixels, frame) << "the flow field handed the frame back unchanged";
}

// Endless settings (1e39 in a project reads as infinity) draw the smear and the flow field as
// the farthest finite ones: a drift or noise scale of 2^24 cells, an amount of 1e30 px. At
// infinity the noise was NaN on every pixel and the smear came back undone.
TEST(GlitchPixelDispatch, EndlessDatamoshSettingsDrawAsTheFarthest) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const uint32_t w = 24, h = 16;
  const auto frame = ramp_frame(w, h);
  const struct {
    const char* endless;
    const char* farthest;
  } cases[] = {
      {R"("flowDepth":1e39)", R"("flowDepth":16777216)"},
      {R"("flowDepth":-1e39)", R"("flowDepth":-16777216)"},
      {R"("noiseScale":1e39)", R"("noiseScale":16777216)"},
      {R"("amount":1e39,"amountUnit":"px")", R"("amount":1e30,"amountUnit":"px")"},
      {R"("amount":-1e39,"amountUnit":"px","angle":0)",
       R"("amount":-1e30,"amountUnit":"px","angle":0)"},
  };
  effects::runtime::install_gpu_per_pixel_pass();
  for (const char* mode : {"smear", "flow_field"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", mode, c.endless));
      const auto draw = [&](const char* setting) {
        const json::Value params =
            json::parse(
                fmt::format(R"({{"effectType":"{}","weightSource":"noise",{}}})", mode, setting))
                .value();
        return run(GlitchCase{"distortion", "", 0}, params, frame, w, h);
      };
      const auto want = draw(c.farthest);
      const auto got = draw(c.endless);
      ASSERT_TRUE(want) << want.error();
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->pixels, want->pixels);
    }
  }
  effects::runtime::install_per_pixel_gpu(nullptr);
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
