// The light, optics, glass, cell and material effects draw lengths given in pixels at the
// render scale, on both dispatch paths: a reduced render (the preview) shows a pixel length at
// the size it has in the full render, so 2L pixels rendered at scale 0.5 give the frame that L
// pixels give at scale 1, while lengths in percent (already relative to the frame) keep their
// value at every scale.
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

constexpr uint32_t kLmScaleW = 64;
constexpr uint32_t kLmScaleH = 40;

// A photo-like frame: colour ramps with a ripple, a bright disc (highlights for the glows and
// the flares) and a dark bar (a caster for the long shadow, edges for the glass).
std::vector<uint8_t> lm_scale_photo() {
  std::vector<uint8_t> p(size_t{kLmScaleW} * kLmScaleH * 4);
  for (uint32_t y = 0; y < kLmScaleH; ++y) {
    for (uint32_t x = 0; x < kLmScaleW; ++x) {
      uint8_t* q = &p[(size_t{y} * kLmScaleW + x) * 4];
      const float fx = float(x) / kLmScaleW, fy = float(y) / kLmScaleH;
      q[0] = uint8_t(40 + 150 * fx + 30 * std::sin(fy * 11.0f));
      q[1] = uint8_t(70 + 120 * fy * (1 - fx));
      q[2] = uint8_t(130 + 60 * std::cos(fx * 6 + fy * 3));
      const float dx = x - 42.0f, dy = y - 14.0f;
      if (dx * dx + dy * dy < 40.0f) q[0] = 252, q[1] = 248, q[2] = 236;
      if (x >= 12 && x < 18 && y >= 6 && y < 30) q[0] = 10, q[1] = 8, q[2] = 14;
      q[3] = 255;
    }
  }
  return p;
}

struct LmScaleCase {
  const char* name;
  const char* type;
  // The parameters with `@` where the length goes and `#` where its unit goes.
  const char* parameters;
  const char* length;     // L; 2L is written at scale 0.5
  const char* doubled;    // 2L
  const char* unit;       // the pixel unit text the case writes
  bool resident;          // also checked on the GPU-resident path
  bool unitless = false;  // a length always in pixels: no percent form to compare
};

std::string lm_scale_fill(const LmScaleCase& c, const std::string& length,
                          const std::string& unit) {
  std::string s = c.parameters;
  s = quorvane::testing::fill_placeholder(s, '@', length);
  s = quorvane::testing::fill_placeholder(s, '#', unit);
  return s;
}

const LmScaleCase kLmScaleCases[] = {
    {"spot light radius", "surface",
     R"({"effectType":"spot_light","centerX":0.4,"radius":@,"radiusUnit":"#","intensity":1.5})",
     "10", "20", "px", true},
    {"long shadow reach", "surface",
     R"({"effectType":"long_shadow","longShadowAngle":20,"longShadowLength":@,"longShadowLengthUnit":"#","longShadowIntensity":0.9})",
     "6", "12", "px", false},
    {"bloom radius", "surface",
     R"({"effectType":"bloom","radius":@,"radiusUnit":"#","threshold":0.4})", "6", "12", "px",
     true},
    {"halation radius (percent means pixels here)", "surface",
     R"({"effectType":"halation","radius":@,"radiusUnit":"#","threshold":0.4})", "6", "12",
     "percent", true},
    {"diffusion glow radius", "surface",
     R"({"effectType":"diffusion_glow","radius":@,"radiusUnit":"#","threshold":0.4})", "6", "12",
     "px", true},
    {"anamorphic streak", "surface",
     R"({"effectType":"anamorphic_flare","streakLength":@,"streakLengthUnit":"#","threshold":0.4})",
     "16", "32", "px", true},
    {"chromatic aberration", "distortion",
     R"({"effectType":"chromatic_aberration","strength":@,"strengthUnit":"#","radial":false,"angle":30})",
     "2", "4", "px", true},
    {"shatter shards", "distortion",
     R"({"effectType":"shatter","cellSize":@,"cellSizeUnit":"#","displacement":@,"displacementUnit":"#","seed":3})",
     "6", "12", "px", true},
    {"shatter gap and bevel", "distortion",
     R"({"effectType":"shatter","cellSize":30,"gap":@,"gapUnit":"#","gapColor":[0,0,0,255],"bevelWidth":@,"bevelWidthUnit":"#","bevelStrength":0.7,"seed":3})",
     "1", "2", "px", true},
    {"cells displacement", "distortion",
     R"({"effectType":"cells_displacement","cellSize":@,"cellSizeUnit":"#","displacement":@,"displacementUnit":"#","softWidth":@,"softWidthUnit":"#","seed":2})",
     "3", "6", "px", true},
    {"reeded glass", "distortion",
     R"({"effectType":"reeded_glass","reedWidth":@,"reedWidthUnit":"#","amount":@,"amountUnit":"#","angle":80})",
     "4", "8", "px", true},
    {"scratched glass", "surface",
     R"({"effectType":"scratched_glass","scratchDensity":0.9,"scratchLength":@,"scratchLengthUnit":"#","scratchWidth":@,"scratchWidthUnit":"#","scratchRefraction":@,"scratchRefractionUnit":"#","seed":5})",
     "3", "6", "px", true},
    {"cracked ice", "surface",
     R"({"effectType":"cracked_ice","iceScale":@,"iceScaleUnit":"#","iceRefraction":@,"iceRefractionUnit":"#","iceCrackWidth":@,"iceCrackWidthUnit":"#","seed":4})",
     "4", "8", "px", true},
    {"plastic wrap", "surface",
     R"({"effectType":"plastic_wrap","plasticScale":@,"plasticScaleUnit":"#","plasticRefraction":@,"plasticRefractionUnit":"#","seed":1})",
     "4", "8", "px", true},
    {"holographic foil", "surface",
     R"({"effectType":"holographic_foil","hologramScale":@,"hologramScaleUnit":"#","seed":1})", "4",
     "8", "px", true},
    {"liquid chrome", "surface",
     R"({"effectType":"liquid_chrome","chromeScale":@,"chromeScaleUnit":"#","chromeWarp":@,"chromeWarpUnit":"#","seed":1})",
     "4", "8", "px", true},
    {"topographic relief", "surface",
     R"({"effectType":"topographic_relief","topoSpacing":@,"topoSpacingUnit":"#","topoContourWidth":@,"topoContourWidthUnit":"#","topoInk":0.9})",
     "8", "16", "px", true},
    // The height materials read their lengths straight from the parameters.
    {"frosted glass", "surface",
     R"({"effectType":"frosted_glass","frostedRefraction":@,"frostedRefractionUnit":"#","frostedBlur":@,"frostedBlurUnit":"#","frostedGrainScale":@,"frostedGrainScaleUnit":"#"})",
     "3", "6", "px", true},
    {"caustic glass", "surface",
     R"({"effectType":"caustic_glass","causticRefraction":@,"causticRefractionUnit":"#","causticScale":@,"causticScaleUnit":"#"})",
     "3", "6", "px", true},
    {"crystal facets", "surface",
     R"({"effectType":"crystal_facets","facetRefraction":@,"facetRefractionUnit":"#","facetSize":@,"facetSizeUnit":"#","facetBevel":@,"facetBevelUnit":"#"})",
     "3", "6", "px", true},
    // The drop size has no unit key: it is always pixels.
    {"glass drops", "texture",
     R"({"effectType":"texture_displacement","mapSource":"drops","procScale":@})", "8", "16", "px",
     true, true},
    // The tube width has no unit: it is always pixels and always follows the scale.
    {"neon tubes", "surface",
     R"({"effectType":"neon_tube_bloom","neonThreshold":0.3,"neonRadius":@,"neonRadiusUnit":"#","neonDistortion":@,"neonDistortionUnit":"#","neonEdgeWidth":@})",
     "3", "6", "px", true, true},
};

std::vector<uint8_t> lm_scale_cpu(const char* type, const std::string& text, float scale) {
  return quorvane::testing::dispatch_at_scale(type, text, lm_scale_photo(), kLmScaleW, kLmScaleH,
                                              scale);
}

// The resident path, or nothing when the effect declines it (the CPU path then runs it).
std::optional<std::vector<uint8_t>> lm_scale_resident(const char* type, const std::string& text,
                                                      float scale) {
  return quorvane::testing::resident_at_scale(type, text, lm_scale_photo(), kLmScaleW, kLmScaleH,
                                              scale);
}

// The per-pixel GPU program the application installs at start, for this test only.
struct LmScalePerPixelPass {
  LmScalePerPixelPass() { runtime::install_gpu_per_pixel_pass(); }
  ~LmScalePerPixelPass() { runtime::install_per_pixel_gpu(nullptr); }
};

TEST(LightMaterialRenderScale, PixelLengthsFollowTheScaleOnTheCpuVisiblePath) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  const LmScalePerPixelPass per_pixel;
  for (const auto& c : kLmScaleCases) {
    SCOPED_TRACE(c.name);
    const auto full = lm_scale_cpu(c.type, lm_scale_fill(c, c.length, c.unit), 1.0f);
    ASSERT_EQ(full.size(), size_t{kLmScaleW} * kLmScaleH * 4);
    EXPECT_EQ(quorvane::testing::bytes_differing(
                  lm_scale_cpu(c.type, lm_scale_fill(c, c.doubled, c.unit), 0.5f), full),
              0u);
    // The doubled length at full scale is another picture, so the equality above says
    // something.
    EXPECT_NE(quorvane::testing::bytes_differing(
                  lm_scale_cpu(c.type, lm_scale_fill(c, c.doubled, c.unit), 1.0f), full),
              0u);
    if (c.unitless) continue;
    EXPECT_EQ(quorvane::testing::bytes_differing(
                  lm_scale_cpu(c.type, lm_scale_fill(c, c.length, "%"), 0.5f),
                  lm_scale_cpu(c.type, lm_scale_fill(c, c.length, "%"), 1.0f)),
              0u);
  }
}

TEST(LightMaterialRenderScale, PixelLengthsFollowTheScaleOnTheResidentPath) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  int ran = 0;
  for (const auto& c : kLmScaleCases) {
    if (!c.resident) continue;
    SCOPED_TRACE(c.name);
    const auto full = lm_scale_resident(c.type, lm_scale_fill(c, c.length, c.unit), 1.0f);
    if (!full) continue;
    ++ran;
    const auto half = lm_scale_resident(c.type, lm_scale_fill(c, c.doubled, c.unit), 0.5f);
    const auto other = lm_scale_resident(c.type, lm_scale_fill(c, c.doubled, c.unit), 1.0f);
    ASSERT_TRUE(half && other);
    EXPECT_EQ(quorvane::testing::bytes_differing(*half, *full), 0u);
    EXPECT_NE(quorvane::testing::bytes_differing(*other, *full), 0u);
  }
  EXPECT_GE(ran, 12);
}

}  // namespace
}  // namespace quorvane::effects
