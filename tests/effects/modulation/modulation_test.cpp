/*
 * Tests the modulation effect at two levels: the arithmetic that turns parameters and a frame size
 * into a block and then a dispatch plan, and the pixels the GPU passes produce. The plan tests run
 * without an adapter, while the pixel tests skip when there is none. Data goes from the parameters
 * through modulation_resident_params to the block, and modulation_plan chooses the stamp and
 * render passes and their workgroup counts from that block. The pixel tests use the same block to
 * predict colours or to confirm that a frame reaches the case they are about.
 */
#include "effects/modulation/modulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <tuple>

#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;
using P = ModulationParameters;

// The block g is edited in place from step to step, so the later expectations depend on the
// earlier edits as well as on the line just above them.
TEST(Modulation, BlockGeometryAndPlan) {
  P p;
  p.scanDirection = 30.0f;
  auto g = modulation_resident_params(p, 100, 50).block;
  EXPECT_EQ(g.major_x, 1u);
  // The slope is tan 30°, about 0.577, so a line drifts 57.7 rows over the 100 columns. Rounded
  // up, that is 58 extra lines on top of the 50 rows, 108 in all, and line_off is the same 58.
  EXPECT_EQ(g.n_lines, 108u);
  EXPECT_EQ(g.line_off, 58.0f);
  EXPECT_NEAR(g.slope, 0.57735f, 1e-5f);
  EXPECT_NEAR(g.omega, 2.4f * 18.0f * 2.0f * std::numbers::pi_v<float> / 50.0f, 1e-5f);
  // The ray count is the circumference of a circle whose diameter is the frame's diagonal: pi
  // times 111.8 is 351.2, rounded up to 352.
  EXPECT_EQ(g.ray_count, static_cast<uint32_t>(std::ceil(std::numbers::pi * std::sqrt(12500.0))));
  EXPECT_EQ(g.phase_off, 0.0f);
  p.scanDirection = 0.0f;
  p.lineAngle = 0.0f;
  p.carrierShape = ModulationCarrierShape::pixels;
  g = modulation_resident_params(p, 100, 50).block;
  EXPECT_EQ(g.slope, 0.0f);
  EXPECT_EQ(g.n_lines, 50u);
  EXPECT_EQ(g.line_off, 0.0f);
  auto plan = gpu::modulation_plan(g);
  EXPECT_EQ(plan.stamp, gpu::ModulationStamp::horizontal);
  EXPECT_EQ(plan.render, gpu::ModulationRender::linear_stamped_parallel);
  // One line is 100 steps long, which takes two groups of 64, and each of the 50 lines has its own
  // row of groups.
  EXPECT_EQ(plan.render_groups, (std::array<uint32_t, 2>{2, 50}));
  g.color_source = 3;  // the carrier phase needs the walk
  EXPECT_EQ(gpu::modulation_plan(g).render, gpu::ModulationRender::lines);
  g.carrier_shape = 0;
  EXPECT_EQ(gpu::modulation_plan(g).stamp, gpu::ModulationStamp::none);
  g.broadcast_mode = 1;
  plan = gpu::modulation_plan(g);
  EXPECT_EQ(plan.stamp, gpu::ModulationStamp::general);
  EXPECT_EQ(plan.render_groups, (std::array<uint32_t, 2>{79, 1}));  // 5000 pixels in 64s
  // 65535 groups of 64 cover 4194240 items. One item more needs a 65536th group, which no longer
  // fits in one dimension, so the count spills into a second row.
  EXPECT_EQ(gpu::modulation_groups(4194241, 64), (std::array<uint32_t, 2>{65535, 2}));
  EXPECT_EQ(gpu::modulation_groups(4194240, 64), (std::array<uint32_t, 2>{65535, 1}));
  p.phase = 0.25f;
  p.phaseScale = -1.0f;
  // A negative phase scale gives an offset of 0 here, not one that runs backwards.
  EXPECT_EQ(modulation_resident_params(p, 10, 10).block.phase_off, 0.0f);
  p.pixelSize = 10.0f;  // percent of the shorter side, limited to 128
  // Ten percent of 3000 is 300, which is cut to 128; ten percent of 30 is 3 and stays as it is.
  EXPECT_EQ(modulation_resident_params(p, 4000, 3000).block.pixel_size, 128.0f);
  EXPECT_EQ(modulation_resident_params(p, 40, 30).block.pixel_size, 3.0f);
}

// The parallel stamped render dispatches one workgroup row per line and one workgroup per 64
// steps; a frame with more of either than one dispatch dimension holds renders line by line.
TEST(Modulation, StampedRenderStaysWithinTheDispatchLimits) {
  // The pairs sit on either side of a limit: 65535 and 70000 rows, then 4194240 steps, which are
  // exactly 65535 groups of 64, and one step more. At 70 degrees the 70000 wide frame gets one
  // line more than it has columns because of the shear.
  const struct {
    uint32_t width, height;
    float scan;
    gpu::ModulationRender render;
  } cases[] = {
      {100, 50, 0.0f, gpu::ModulationRender::linear_stamped_parallel},
      {2, 65535, 0.0f, gpu::ModulationRender::linear_stamped_parallel},    // 65535 rows
      {70000, 2, 70.0f, gpu::ModulationRender::lines},                     // 70001 lines
      {2, 70000, 0.0f, gpu::ModulationRender::lines},                      // 70000 rows
      {4194240, 1, 0.0f, gpu::ModulationRender::linear_stamped_parallel},  // 65535 x 64 steps
      {4194241, 1, 0.0f, gpu::ModulationRender::lines},
  };
  for (const auto& c : cases) {
    P p;
    p.carrierShape = ModulationCarrierShape::pixels;
    p.scanDirection = c.scan;
    const auto plan = gpu::modulation_plan(modulation_resident_params(p, c.width, c.height).block);
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.scan);
    EXPECT_EQ(plan.render, c.render);
    // Checked for the fallback cases too, since rendering line by line must itself stay within the
    // limits.
    EXPECT_LE(plan.render_groups[0], 65535u);
    EXPECT_LE(plan.render_groups[1], 65535u);
    EXPECT_LE(plan.stamp_groups[0], 65535u);
    EXPECT_LE(plan.stamp_groups[1], 65535u);
  }
}

// Both answers must come without an adapter, so there is no skip here. A 4x3 frame needs 48 bytes
// and is given 40; a frame of width 0 needs none and gives back an empty result, not an error.
TEST(Modulation, SizesAndEmptyFrames) {
  const std::vector<uint8_t> f(4 * 3 * 4, 9);
  EXPECT_EQ(run_modulation(std::span(f).first(40), 4, 3, P{}).error(),
            "Frequency Modulation: image size mismatch (40 vs 48)");
  auto empty = run_modulation({}, 0, 3, P{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test body itself.
#define REQUIRE_GPU() \
  if (!gpu::gpu_context_available()) GTEST_SKIP() << "no GPU adapter"

// Red rises with x, green with y and blue with their product, so neighbouring pixels differ in
// most places. Alpha is the same throughout, which lets a test tell undrawn pixels from drawn
// ones.
std::vector<uint8_t> photo(uint32_t w, uint32_t h, uint8_t alpha = 255) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>((x * y) % 256);
      p[3] = alpha;
    }
  }
  return f;
}

// A frame larger than one storage binding cannot be bound by the pass: the runner fails with
// the size instead of reading back a frame the GPU never wrote.
TEST(ModulationGpu, FramesBeyondOneStorageBindingFailWithTheSize) {
  REQUIRE_GPU();
  auto ctx = gpu::shared_gpu_context();
  ASSERT_TRUE(ctx) << ctx.error();
  const uint64_t limit = (*ctx)->limits().maxStorageBufferBindingSize;
  const uint32_t w = 4096;
  // One row more than a binding holds. With a limit of 128 MiB, for example, rows of 16384 bytes
  // give 8192 full rows, so h is 8193.
  const auto h = static_cast<uint32_t>(limit / (uint64_t{4} * w) + 1);
  // The frame must still fit in a buffer, or the failure would not be about the binding. The cap
  // of 256 MiB on the limit keeps the test's own allocation bounded.
  if (uint64_t{w} * h * 4 > (*ctx)->limits().maxBufferSize || limit > (uint64_t{1} << 28)) {
    GTEST_SKIP() << "the device's storage binding of " << limit << " bytes is too large";
  }
  const std::vector<uint8_t> src(size_t{w} * h * 4, 128);
  auto out = run_modulation(src, w, h, P{});
  ASSERT_FALSE(out.has_value()) << "a frame of " << out->size() << " bytes";
  EXPECT_EQ(out.error().rfind("Frequency Modulation requires a GPU adapter: ", 0), 0u)
      << out.error();
  EXPECT_NE(out.error().find("frame of " + std::to_string(w) + "x" + std::to_string(h)),
            std::string::npos)
      << out.error();
}

// Without warp the carrier phase depends only on the carrier coordinate: straight lines,
// the line profile mixed from the background to the line colour.
TEST(ModulationGpu, UnwarpedLinesFollowTheProfile) {
  REQUIRE_GPU();
  const uint32_t w = 40, h = 24;
  P p;
  p.warpStrength = 0.0f;
  p.lineAngle = 0.0f;
  p.scanDirection = 90.0f;  // columns walk along y
  p.carrierShape = ModulationCarrierShape::lines;
  p.colorMode = ModulationColorMode::duotone;
  const auto src = photo(w, h);
  auto out = run_modulation(src, w, h, p);
  ASSERT_TRUE(out.has_value()) << out.error();
  // The expected colours are worked out from the block's own values, so this test compares the
  // shader with the block and does not check the block.
  const auto g = modulation_resident_params(p, w, h).block;
  int worst = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const float l = x * g.cos_t + y * g.sin_t;
      // A cosine of 1 gives the full line colour and -1 the background. In between, the exponent
      // narrows the line: with a sharpness of 6, a cosine of 0 gives 0.5 to the sixth power, about
      // 0.016.
      const float m = std::clamp(std::pow((std::cos(g.omega * l + g.phase_off) + 1.0f) / 2.0f, g.sharp), 0.0f, 1.0f);
      for (int c = 0; c < 3; ++c) {
        const float v = g.bg[c] + (g.line[c] - g.bg[c]) * m;
        const int want = static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
        worst = std::max(worst, std::abs((*out)[(y * w + x) * 4 + c] - want));
      }
    }
  }
  // One level of slack allows for the GPU's own rounding of cos and pow.
  EXPECT_LE(worst, 1);
}

// A wide frame whose sheared scan has more than 65535 lines: every pixel of an opaque source
// is drawn (the default stamped carrier), none is left transparent black.
TEST(ModulationGpu, FramesOfMoreThan65535LinesAreDrawn) {
  REQUIRE_GPU();
  for (const auto& [w, h, scan] : {std::tuple{70000u, 2u, 70.0f}, std::tuple{2u, 70000u, 0.0f}}) {
    P p;
    p.scanDirection = scan;
    // Guards the premise: if the line count fell below the limit, the test would pass without
    // reaching the case it is for.
    ASSERT_GT(modulation_resident_params(p, w, h).block.n_lines, 65535u);
    auto out = run_modulation(photo(w, h), w, h, p);
    ASSERT_TRUE(out.has_value()) << out.error();
    size_t clear = 0;
    // Starts at the first alpha byte. The source is opaque, so any alpha other than 255 marks a
    // pixel that was not drawn.
    for (size_t i = 3; i < out->size(); i += 4) clear += (*out)[i] != 255;
    EXPECT_EQ(clear, 0u) << w << "x" << h;
  }
}

TEST(ModulationGpu, StampsAreSolidAndTransparentSourcesStayTransparent) {
  REQUIRE_GPU();
  const uint32_t w = 48, h = 36;
  struct Case {
    ModulationCarrierShape shape;
    ModulationBroadcastMode broadcast;
    float scan;
  };
  const Case cases[] = {
      {ModulationCarrierShape::pixels, ModulationBroadcastMode::linear, 0.0f},   // horizontal path
      {ModulationCarrierShape::pixels, ModulationBroadcastMode::linear, 25.0f},  // general path
      {ModulationCarrierShape::segments, ModulationBroadcastMode::linear, 70.0f},
      {ModulationCarrierShape::pixels, ModulationBroadcastMode::radial, 0.0f},
      {ModulationCarrierShape::segments, ModulationBroadcastMode::radial, 0.0f},
      {ModulationCarrierShape::lines, ModulationBroadcastMode::radial, 0.0f},
  };
  for (const Case& c : cases) {
    P p;
    p.carrierShape = c.shape;
    p.broadcastMode = c.broadcast;
    p.scanDirection = c.scan;
    p.lineAngle = c.scan;
    p.colorMode = ModulationColorMode::duotone;
    // White on black makes the red byte a direct reading of the coverage.
    p.lineColor = {255, 255, 255, 255};
    p.backgroundColor = {0, 0, 0, 255};
    p.pixelSize = 2.0f;
    p.pixelSizeUnit = "px";
    p.lineCount = 0.1f;      // a carrier cycle every 20 px
    p.pixelsPerLine = 8.0f;  // a stamp slot every 6 px along the line
    auto out = run_modulation(photo(w, h), w, h, p);
    ASSERT_TRUE(out.has_value()) << out.error();
    size_t ink = 0;
    for (size_t i = 0; i < out->size(); i += 4) {
      const uint8_t v = (*out)[i];
      // A stamp covers a pixel fully or not at all, so only 0 and 255 may occur. The lines shape
      // is left out because its profile has levels in between.
      if (c.shape != ModulationCarrierShape::lines) ASSERT_TRUE(v == 0 || v == 255) << static_cast<int>(c.shape);
      ink += v == 255;
    }
    // The two bounds together require both drawn and undrawn pixels, so a frame that is all ink or
    // all background fails.
    EXPECT_GT(ink, 0u) << static_cast<int>(c.shape) << " " << c.scan;
    EXPECT_LT(ink, out->size() / 4) << static_cast<int>(c.shape) << " " << c.scan;
    // With a source alpha of 0 the colour bytes must be 0 as well, not just the alpha.
    auto clear = run_modulation(photo(w, h, 0), w, h, p);
    ASSERT_TRUE(clear.has_value());
    EXPECT_EQ(*clear, std::vector<uint8_t>(clear->size(), 0));
  }
}

}  // namespace

namespace {

// The timer's pass names follow the plan: the stamp pass first when one runs.
TEST(Modulation, TimerPassNamesFollowThePlan) {
  using gpu::ModulationRender;
  using gpu::ModulationStamp;
  using Names = std::vector<std::string_view>;
  // The plans are filled in by hand, so only the naming is tested here and not how a plan is
  // chosen.
  const std::tuple<ModulationStamp, ModulationRender, Names> cases[] = {
      {ModulationStamp::none, ModulationRender::lines, {"render"}},
      {ModulationStamp::general, ModulationRender::lines, {"stamp_general", "render"}},
      {ModulationStamp::horizontal, ModulationRender::linear_stamped_parallel,
       {"stamp_horizontal_pixel", "linear_stamped_render"}},
  };
  for (const auto& [stamp, render, names] : cases) {
    gpu::ModulationPlan plan;
    plan.stamp = stamp;
    plan.render = render;
    EXPECT_EQ(gpu::modulation_pass_names(plan), names);
  }
}

}  // namespace
