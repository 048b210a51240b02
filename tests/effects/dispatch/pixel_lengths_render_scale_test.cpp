// Lengths given in pixels follow the render scale on both dispatch paths: a reduced render
// (the preview) draws a pixel length at the size it has in the full render, so an effect with a
// length of 2L pixels rendered at scale 0.5 gives the frame that L pixels give at scale 1, while
// lengths in percent (already relative to the frame) do not depend on the scale.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "json/value.h"
#include "support/render_scale_runs.h"

namespace quorvane::effects {
namespace {

constexpr uint32_t kPixelScaleW = 48;
constexpr uint32_t kPixelScaleH = 32;

struct PixelScaleCase {
  const char* name;
  const char* type;
  // The parameters with `@` where the length goes and `#` where its unit goes.
  const char* parameters;
  const char* length;  // L; 2L is written at scale 0.5
  const char* doubled;
};

std::string pixel_scale_fill(const PixelScaleCase& c, const std::string& length,
                             const std::string& unit) {
  std::string s = c.parameters;
  s = quorvane::testing::fill_placeholder(s, '@', length);
  s = quorvane::testing::fill_placeholder(s, '#', unit);
  return s;
}

const PixelScaleCase kPixelScaleCases[] = {
    {"glow radius", "surface",
     R"({"effectType":"glow","radius":@,"radiusUnit":"#","threshold":0.3,"intensity":1})", "3",
     "6"},
    {"bokeh radius", "surface",
     R"({"effectType":"bokeh","radius":@,"radiusUnit":"#","highlightThreshold":0.5})", "3", "6"},
    {"3D shatter shard size", "surface",
     R"({"effectType":"shatter_3d","shardSize":@,"shardSizeUnit":"#","spread":@,"spreadUnit":"#","progress":0.6})",
     "6", "12"},
    {"glass tile width", "distortion",
     R"({"effectType":"glass_tiles","tileWidth":@,"tileWidthUnit":"#","tileHeight":@,"tileHeightUnit":"#","displacement":@,"displacementUnit":"#"})",
     "6", "12"},
    {"broken glass crack", "surface",
     R"({"effectType":"broken_glass","crackThickness":@,"crackThicknessUnit":"#","shardDisplacement":@,"shardDisplacementUnit":"#","shardCount":12})",
     "1", "2"},
    {"halftone dot", "texture", R"({"effectType":"halftone","dotSize":@,"dotSizeUnit":"#"})", "4",
     "8"},
    {"dither cell", "texture",
     R"({"effectType":"dither","method":"ordered","dotSize":@,"dotSizeUnit":"#"})", "2", "4"},
    {"film grain", "surface",
     R"({"effectType":"film_grain","grainSize":@,"grainSizeUnit":"#","intensity":0.6,"seed":3})",
     "2", "4"},
    {"noise cell", "data_corruption",
     R"({"effectType":"noise","noiseScale":@,"noiseScaleUnit":"#","amount":0.6,"seed":3})", "2",
     "4"},
    {"mosaic tile", "texture", R"({"effectType":"mosaic","blockSize":@,"blockSizeUnit":"#"})", "4",
     "8"},
    {"ink bleed", "texture", R"({"effectType":"ink_bleed","amount":@,"amountUnit":"#","angle":0})",
     "3", "6"},
    {"airbrush radius", "filter",
     R"({"effectType":"airbrush","airbrushRadius":@,"airbrushRadiusUnit":"#","airbrushGlowRadius":@,"airbrushGlowRadiusUnit":"#"})",
     "2", "4"},
    {"blur radius (pixels only)", "filter", R"({"effectType":"blur","radius":@})", "2", "4"},
    {"gaussian sigma (pixels only)", "filter", R"({"effectType":"gaussian_blur","sigma":@})", "1",
     "2"},
    {"motion blur distance", "filter",
     R"({"effectType":"motion_blur","distance":@,"distanceUnit":"#","angle":30})", "3", "6"},
    {"sharpen radius", "filter",
     R"({"effectType":"sharpen","amount":2,"blurRadius":@,"blurRadiusUnit":"#"})", "1", "2"},
};

std::vector<uint8_t> pixel_scale_cpu(const char* type, const std::string& text, float scale) {
  return quorvane::testing::dispatch_at_scale(
      type, text, quorvane::testing::scale_test_photo(kPixelScaleW, kPixelScaleH), kPixelScaleW,
      kPixelScaleH, scale);
}

// The resident path, or nothing when the effect declines it (the CPU path then runs it).
std::optional<std::vector<uint8_t>> pixel_scale_resident(const char* type, const std::string& text,
                                                         float scale) {
  return quorvane::testing::resident_at_scale(
      type, text, quorvane::testing::scale_test_photo(kPixelScaleW, kPixelScaleH), kPixelScaleW,
      kPixelScaleH, scale);
}

// The per-pixel GPU program the application installs at start, for this test only.
struct PixelScalePerPixelPass {
  PixelScalePerPixelPass() { runtime::install_gpu_per_pixel_pass(); }
  ~PixelScalePerPixelPass() { runtime::install_per_pixel_gpu(nullptr); }
};

TEST(PixelLengthsRenderScale, CpuVisiblePath) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  const PixelScalePerPixelPass per_pixel;
  for (const auto& c : kPixelScaleCases) {
    SCOPED_TRACE(c.name);
    const auto full = pixel_scale_cpu(c.type, pixel_scale_fill(c, c.length, "px"), 1.0f);
    ASSERT_EQ(full.size(), size_t{kPixelScaleW} * kPixelScaleH * 4);
    EXPECT_EQ(quorvane::testing::bytes_differing(
                  pixel_scale_cpu(c.type, pixel_scale_fill(c, c.doubled, "px"), 0.5f), full),
              0u);
    // The doubled length at full scale is another picture, so the equality above says
    // something.
    EXPECT_NE(quorvane::testing::bytes_differing(
                  pixel_scale_cpu(c.type, pixel_scale_fill(c, c.doubled, "px"), 1.0f), full),
              0u);
    if (std::string(c.parameters).find('#') == std::string::npos) continue;  // no unit
    EXPECT_EQ(quorvane::testing::bytes_differing(
                  pixel_scale_cpu(c.type, pixel_scale_fill(c, c.length, "%"), 0.5f),
                  pixel_scale_cpu(c.type, pixel_scale_fill(c, c.length, "%"), 1.0f)),
              0u);
  }
}

TEST(PixelLengthsRenderScale, ResidentPath) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  int ran = 0;
  for (const auto& c : kPixelScaleCases) {
    SCOPED_TRACE(c.name);
    const auto full = pixel_scale_resident(c.type, pixel_scale_fill(c, c.length, "px"), 1.0f);
    if (!full) continue;
    ++ran;
    const auto half = pixel_scale_resident(c.type, pixel_scale_fill(c, c.doubled, "px"), 0.5f);
    const auto other = pixel_scale_resident(c.type, pixel_scale_fill(c, c.doubled, "px"), 1.0f);
    ASSERT_TRUE(half && other);
    EXPECT_EQ(quorvane::testing::bytes_differing(*half, *full), 0u);
    EXPECT_NE(quorvane::testing::bytes_differing(*other, *full), 0u);
  }
  EXPECT_GE(ran, 10);
}

}  // namespace
}  // namespace quorvane::effects
