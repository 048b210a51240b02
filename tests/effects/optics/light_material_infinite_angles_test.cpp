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

namespace quorvane::effects {
namespace {

// An endless length (1e39 in a project reads as infinity) draws as the farthest length the
// effects hand on, 2^24 pixels: at infinity the refraction, warp, fringe, shard and cell
// offsets, the radial fringe centre, the relief and the shadow reach met 0 x infinity in their
// programs, which blackened the frame, left it unlit or dropped the shadow.
struct InfLengthCase {
  const char* type;
  const char* kind;
  const char* key;
  const char* unit_key;  // nullptr: no unit (a scale, or a fraction of the frame)
  bool signed_length;    // a negative length moves the other way instead of counting as 0
  const char* extra;     // further members, each followed by a comma
};

const InfLengthCase kInfLengthCases[] = {
    {"surface", "cracked_ice", "iceRefraction", "iceRefractionUnit", false, ""},
    {"surface", "plastic_wrap", "plasticRefraction", "plasticRefractionUnit", false, ""},
    {"surface", "liquid_chrome", "chromeScale", "chromeScaleUnit", false, ""},
    {"surface", "liquid_chrome", "chromeWarp", "chromeWarpUnit", false, ""},
    {"surface", "neon_tube_bloom", "neonDistortion", "neonDistortionUnit", false,
     R"("neonThreshold":0.3,)"},
    {"distortion", "chromatic_aberration", "strength", "strengthUnit", true, ""},
    {"distortion", "chromatic_aberration", "centerX", nullptr, true, R"("radial":true,)"},
    {"distortion", "chromatic_aberration", "centerY", nullptr, true, R"("radial":true,)"},
    {"distortion", "shatter", "displacement", "displacementUnit", true, R"("cellSize":20,)"},
    {"distortion", "cells_displacement", "displacement", "displacementUnit", true, ""},
    {"surface", "light_elevation", "heightScale", nullptr, false, ""},
    {"surface", "long_shadow", "longShadowLength", "longShadowLengthUnit", false, ""},
};

std::string inf_length_params(const InfLengthCase& c, const char* value, bool px) {
  std::string s = std::string(R"({"effectType":")") + c.kind + "\"," + c.extra;
  if (px && c.unit_key) s += std::string("\"") + c.unit_key + R"(":"px",)";
  return s + "\"" + c.key + "\":" + value + "}";
}

bool all_black(const std::vector<uint8_t>& frame) {
  for (size_t i = 0; i < frame.size(); i += 4) {
    if (frame[i] || frame[i + 1] || frame[i + 2]) return false;
  }
  return true;
}

TEST(InfiniteLengths, DrawLikeTheFarthestLength) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  const InfAnglePerPixelPass per_pixel;
  for (const auto& c : kInfLengthCases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.key);
    const auto far = inf_angle_render(c.type, inf_length_params(c, "16777216", true));
    ASSERT_EQ(far.size(), size_t{kInfAngleW} * kInfAngleH * 4);
    EXPECT_FALSE(all_black(far));
    EXPECT_NE(far, inf_angle_photo());
    EXPECT_EQ(inf_angle_render(c.type, inf_length_params(c, "1e39", false)), far);
    if (c.signed_length) {
      const auto near_far = inf_angle_render(c.type, inf_length_params(c, "-16777216", true));
      EXPECT_EQ(inf_angle_render(c.type, inf_length_params(c, "-1e39", false)), near_far);
    }
  }
}

}  // namespace
}  // namespace quorvane::effects
