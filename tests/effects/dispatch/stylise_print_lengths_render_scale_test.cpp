// The stylise and print effects (ASCII, cross hatching, anisotropic Kuwahara, paper rip, pixel
// art, risograph, screens, stipple) draw their lengths given in pixels at the render scale on
// both dispatch paths: a length of 2L pixels rendered at scale 0.5 gives the frame that L pixels
// give at scale 1 (a frequency per pixel the other way round), and lengths in percent do not
// depend on the scale.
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

constexpr uint32_t kStylisePxW = 48;
constexpr uint32_t kStylisePxH = 32;

struct StylisePxCase {
  const char* name;
  const char* type;
  // The parameters with `@` where the length goes, `#` where its unit goes and `$` where a
  // frequency per pixel goes that is written for the render's scale (so that it draws the same
  // at every scale and only the length under test differs).
  const char* parameters;
  const char* length;   // L; 2L is written at scale 0.5
  const char* doubled;  // (for a frequency per pixel, half of it)
};

std::string stylise_px_fill(const StylisePxCase& c, const std::string& length,
                            const std::string& unit, float scale) {
  std::string s = c.parameters;
  const std::string frequency = scale == 1.0f ? "0.04" : "0.02";  // 0.04 at full scale
  s = quorvane::testing::fill_placeholder(s, '$', frequency);
  s = quorvane::testing::fill_placeholder(s, '@', length);
  s = quorvane::testing::fill_placeholder(s, '#', unit);
  return s;
}

const StylisePxCase kStylisePxCases[] = {
    {"ascii cell", "texture", R"({"effectType":"ascii","cellSize":@,"cellSizeUnit":"#"})", "4",
     "8"},
    {"ascii gap", "texture",
     R"({"effectType":"ascii","cellSize":25,"cellSizeUnit":"%","cellGap":@,"cellGapUnit":"#"})",
     "2", "4"},
    {"cross hatching spacing", "texture",
     R"({"effectType":"cross_hatching","lineSpacing":@,"lineSpacingUnit":"#","lineThickness":3,"lineThicknessUnit":"%"})",
     "3", "6"},
    {"cross hatching thickness", "texture",
     R"({"effectType":"cross_hatching","lineSpacing":25,"lineSpacingUnit":"%","lineThickness":@,"lineThicknessUnit":"#"})",
     "1", "2"},
    {"kuwahara radius", "anisotropic_kuwahara",
     R"({"kernelRadius":@,"kernelRadiusUnit":"#","tensorBlurSigma":3,"tensorBlurSigmaUnit":"%"})",
     "3", "6"},
    {"kuwahara tensor blur", "anisotropic_kuwahara",
     R"({"kernelRadius":10,"kernelRadiusUnit":"%","tensorBlurSigma":@,"tensorBlurSigmaUnit":"#"})",
     "1", "2"},
    {"paper rip edge", "surface",
     R"({"effectType":"paper_rip","jaggedness":@,"jaggednessUnit":"#","microJitter":@,"microJitterUnit":"#","frequency":$,"fiberFreq":$,"angle":20})",
     "2", "4"},
    {"paper rip border", "surface",
     R"({"effectType":"paper_rip","fiberWidth":@,"fiberWidthUnit":"#","edgeDarkenWidth":@,"edgeDarkenWidthUnit":"#","frequency":$,"fiberFreq":$,"angle":20})",
     "2", "4"},
    // Frequencies per pixel: F at scale 0.5 draws the tear that 2F draws at scale 1.
    {"paper rip tear frequency (per pixel)", "surface",
     R"({"effectType":"paper_rip","frequency":@,"fiberFreq":$,"jaggedness":10,"jaggednessUnit":"%","angle":20})",
     "0.08", "0.04"},
    {"paper rip fibre frequency (per pixel)", "surface",
     R"({"effectType":"paper_rip","fiberFreq":@,"frequency":$,"fiberWidth":20,"fiberWidthUnit":"%","fiberDensity":1,"angle":20})",
     "0.7", "0.35"},
    {"pixel art cell", "texture", R"({"effectType":"pixel_art","pixelSize":@,"pixelSizeUnit":"#"})",
     "2", "4"},
    {"risograph dot", "texture",
     R"({"effectType":"risograph","dotSize":@,"dotSizeUnit":"#","misregistration":0})", "3", "6"},
    {"risograph misregistration", "texture",
     R"({"effectType":"risograph","halftone":false,"misregistration":@,"misregistrationUnit":"#","misregistrationDirection":"horizontal"})",
     "2", "4"},
    {"crt mask pitch", "screens",
     R"({"effectType":"crt","curvature":0,"maskPitch":@,"maskPitchUnit":"#","convergence":@,"convergenceUnit":"#"})",
     "2", "4"},
    {"scanline spacing", "screens",
     R"({"effectType":"scanlines","curvature":0,"scanlineSpacing":@,"scanlineSpacingUnit":"#"})",
     "3", "6"},
    {"vhs head switch", "screens",
     R"({"effectType":"vhs","curvature":0,"headSwitchHeight":@,"headSwitchHeightUnit":"#","chromaDelay":@,"chromaDelayUnit":"#"})",
     "2", "4"},
    {"led pixel pitch", "screens",
     R"({"effectType":"led_lcd","curvature":0,"pixelPitch":@,"pixelPitchUnit":"#"})", "3", "6"},
    {"stipple spacing", "texture", R"({"effectType":"stipple","spacing":@,"spacingUnit":"#"})",
     "3", "6"},
};

std::vector<uint8_t> stylise_px_cpu(const char* type, const std::string& text, float scale) {
  return quorvane::testing::dispatch_at_scale(
      type, text, quorvane::testing::scale_test_photo(kStylisePxW, kStylisePxH), kStylisePxW,
      kStylisePxH, scale);
}

// The resident path, or nothing when the effect declines it (the CPU path then runs it).
std::optional<std::vector<uint8_t>> stylise_px_resident(const char* type, const std::string& text,
                                                        float scale) {
  return quorvane::testing::resident_at_scale(
      type, text, quorvane::testing::scale_test_photo(kStylisePxW, kStylisePxH), kStylisePxW,
      kStylisePxH, scale);
}

// The per-pixel GPU program the application installs at start, for this test only.
struct StylisePxPerPixelPass {
  StylisePxPerPixelPass() { runtime::install_gpu_per_pixel_pass(); }
  ~StylisePxPerPixelPass() { runtime::install_per_pixel_gpu(nullptr); }
};

TEST(StylisePrintLengthsRenderScale, CpuVisiblePath) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  const StylisePxPerPixelPass per_pixel;
  for (const auto& c : kStylisePxCases) {
    SCOPED_TRACE(c.name);
    const auto full = stylise_px_cpu(c.type, stylise_px_fill(c, c.length, "px", 1.0f), 1.0f);
    ASSERT_EQ(full.size(), size_t{kStylisePxW} * kStylisePxH * 4);
    EXPECT_EQ(quorvane::testing::bytes_differing(
                  stylise_px_cpu(c.type, stylise_px_fill(c, c.doubled, "px", 0.5f), 0.5f), full),
              0u);
    // The doubled length at full scale is another picture, so the equality above says
    // something.
    EXPECT_NE(quorvane::testing::bytes_differing(
                  stylise_px_cpu(c.type, stylise_px_fill(c, c.doubled, "px", 1.0f), 1.0f), full),
              0u);
    if (std::string(c.parameters).find('#') == std::string::npos) continue;  // no unit
    EXPECT_EQ(quorvane::testing::bytes_differing(
                  stylise_px_cpu(c.type, stylise_px_fill(c, c.length, "%", 0.5f), 0.5f),
                  stylise_px_cpu(c.type, stylise_px_fill(c, c.length, "%", 1.0f), 1.0f)),
              0u);
  }
}

TEST(StylisePrintLengthsRenderScale, ResidentPath) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  int ran = 0;
  for (const auto& c : kStylisePxCases) {
    SCOPED_TRACE(c.name);
    const auto full = stylise_px_resident(c.type, stylise_px_fill(c, c.length, "px", 1.0f), 1.0f);
    if (!full) continue;
    ++ran;
    const auto half = stylise_px_resident(c.type, stylise_px_fill(c, c.doubled, "px", 0.5f), 0.5f);
    const auto other = stylise_px_resident(c.type, stylise_px_fill(c, c.doubled, "px", 1.0f), 1.0f);
    ASSERT_TRUE(half && other);
    EXPECT_EQ(quorvane::testing::bytes_differing(*half, *full), 0u);
    EXPECT_NE(quorvane::testing::bytes_differing(*other, *full), 0u);
    if (std::string(c.parameters).find('#') == std::string::npos) continue;  // no unit
    EXPECT_EQ(stylise_px_resident(c.type, stylise_px_fill(c, c.length, "%", 0.5f), 0.5f),
              stylise_px_resident(c.type, stylise_px_fill(c, c.length, "%", 1.0f), 1.0f));
  }
  EXPECT_GE(ran, 16);
}

}  // namespace
}  // namespace quorvane::effects
