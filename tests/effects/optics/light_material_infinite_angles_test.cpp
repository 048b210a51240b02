// An infinite angle or turn (1e39 in a project reads as infinity) has no direction: the glass,
// cell, optics and material effects draw it as 0 instead of sending a value that is not a
// number to their programs, which filled the frame with black or left it unlit.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/context/gpu_context.h"
#include "json/value.h"

namespace quorvane::effects {
namespace {

constexpr uint32_t kInfAngleW = 48;
constexpr uint32_t kInfAngleH = 32;

// Colour ramps with a bright disc and a dark bar, so every effect has edges and highlights.
std::vector<uint8_t> inf_angle_photo() {
  std::vector<uint8_t> p(size_t{kInfAngleW} * kInfAngleH * 4);
  for (uint32_t y = 0; y < kInfAngleH; ++y) {
    for (uint32_t x = 0; x < kInfAngleW; ++x) {
      uint8_t* q = &p[(size_t{y} * kInfAngleW + x) * 4];
      const float fx = float(x) / kInfAngleW, fy = float(y) / kInfAngleH;
      q[0] = uint8_t(40 + 150 * fx + 30 * std::sin(fy * 9.0f));
      q[1] = uint8_t(70 + 120 * fy * (1 - fx));
      q[2] = uint8_t(130 + 60 * std::cos(fx * 5 + fy * 3));
      const float dx = x - 32.0f, dy = y - 11.0f;
      if (dx * dx + dy * dy < 30.0f) q[0] = 252, q[1] = 248, q[2] = 236;
      if (x >= 9 && x < 14) q[0] = 10, q[1] = 8, q[2] = 14;
      q[3] = 255;
    }
  }
  return p;
}

std::vector<uint8_t> inf_angle_render(const char* type, const std::string& text) {
  const auto params = json::parse(text);
  EXPECT_TRUE(params.has_value()) << text;
  if (!params) return {};
  const auto photo = inf_angle_photo();
  DispatchRequest r;
  r.effect_type = type;
  r.pixels = photo;
  r.width = kInfAngleW;
  r.height = kInfAngleH;
  r.canvas_width = kInfAngleW;
  r.canvas_height = kInfAngleH;
  r.parameters = &*params;
  auto out = dispatch_effect(r);
  EXPECT_TRUE(out.has_value()) << type << " " << text << ": " << out.error();
  return out ? out->pixels : std::vector<uint8_t>{};
}

struct InfAngleCase {
  const char* type;
  const char* kind;
  const char* key;
  const char* extra;  // further members, each followed by a comma
};

const InfAngleCase kInfAngleCases[] = {
    {"distortion", "reeded_glass", "angle", ""},
    {"distortion", "reeded_glass", "surfaceLightAngle", ""},
    {"surface", "scratched_glass", "scratchAngle", R"("scratchDensity":0.9,)"},
    {"surface", "scratched_glass", "scratchLightAngle", R"("scratchDensity":0.9,)"},
    {"surface", "plastic_wrap", "plasticTensionAngle", ""},
    {"surface", "plastic_wrap", "plasticLightAngle", ""},
    {"surface", "cracked_ice", "iceLightAngle", ""},
    {"distortion", "shatter", "rotationJitter", R"("cellSize":20,)"},
    {"distortion", "chromatic_aberration", "angle", R"("strength":2,"strengthUnit":"px",)"},
    {"surface", "lens_flare", "angle", R"("anchorX":0.6,"anchorY":0.3,"streak":1,)"},
    {"surface", "anamorphic_flare", "angle", R"("threshold":0.4,)"},
    {"surface", "holographic_foil", "hologramAngle", ""},
    {"surface", "holographic_foil", "hologramShift", ""},
    {"surface", "topographic_relief", "topoLightAngle", ""},
    {"surface", "neon_tube_bloom", "neonHueShift", R"("neonThreshold":0.3,)"},
};

std::string inf_angle_params(const InfAngleCase& c, const char* value) {
  return std::string(R"({"effectType":")") + c.kind + "\"," + c.extra + "\"" + c.key +
         "\":" + value + "}";
}

// The per-pixel GPU program the application installs at start, for this test only.
struct InfAnglePerPixelPass {
  InfAnglePerPixelPass() { runtime::install_gpu_per_pixel_pass(); }
  ~InfAnglePerPixelPass() { runtime::install_per_pixel_gpu(nullptr); }
};

TEST(InfiniteAngles, DrawLikeZero) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  const InfAnglePerPixelPass per_pixel;
  for (const auto& c : kInfAngleCases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.key);
    const auto zero = inf_angle_render(c.type, inf_angle_params(c, "0"));
    ASSERT_EQ(zero.size(), size_t{kInfAngleW} * kInfAngleH * 4);
    EXPECT_EQ(inf_angle_render(c.type, inf_angle_params(c, "1e39")), zero);
    EXPECT_EQ(inf_angle_render(c.type, inf_angle_params(c, "-1e39")), zero);
  }
}

}  // namespace
}  // namespace quorvane::effects
