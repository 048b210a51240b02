// Displacements far beyond the frame (or infinite) sample the clamped edge: with the clamp
// boundary and angle 0 (an infinite angle counting as 0) every pixel takes its own row's
// first or last pixel, or stays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "effects/texture_displacement/texture_displacement.h"
#include "effects/texture_displacement/texture_displacement_parameters.h"

namespace quorvane::effects {
namespace {

// An opaque frame whose channels ramp across, down and along it.
std::vector<uint8_t> ramp_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t i = 0; i < w * h; ++i) {
    px[i * 4] = static_cast<uint8_t>(i % w * 10);
    px[i * 4 + 1] = static_cast<uint8_t>(i / w * 15);
    px[i * 4 + 2] = static_cast<uint8_t>(i * 3 + 40);
    px[i * 4 + 3] = 255;
  }
  return px;
}

TEST(TextureDisplacementExtremeValues, FarDisplacementsSampleTheClampedEdge) {
  constexpr uint32_t w = 6, h = 4;
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t i = 0; i < w * h; ++i) {
    px[i * 4] = static_cast<uint8_t>(i * 10);
    px[i * 4 + 1] = static_cast<uint8_t>(250 - i * 7);
    px[i * 4 + 2] = static_cast<uint8_t>(i * 3 + 40);
    px[i * 4 + 3] = 255;
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto [strength, angle] :
       {std::pair{1e30f, 0.0f}, {-1e30f, 0.0f}, {inf, 0.0f}, {3e38f, inf}, {1e30f, -inf}}) {
    TextureDisplacementParameters p;
    p.angle = angle;
    p.displaceMode = "scalar";
    p.strength = strength;
    p.strengthUnit = "px";
    auto out = apply_texture_displacement(px, w, h, p, std::nullopt);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), px.size());
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* o = &(*out)[(size_t{y} * w + x) * 4];
        bool matched = false;
        for (const uint32_t sx : {0u, x, w - 1}) {
          const uint8_t* s = &px[(size_t{y} * w + sx) * 4];
          matched = matched || (o[0] == s[0] && o[1] == s[1] && o[2] == s[2] && o[3] == s[3]);
        }
        EXPECT_TRUE(matched) << strength << " at " << x << "," << y << ": " << int(o[0]) << " "
                             << int(o[1]) << " " << int(o[2]) << " " << int(o[3]);
      }
    }
  }
}

// An infinite form rotation, form shift or glass light angle (1e39 in a project) counts as 0:
// the frame is the one drawn at 0, where those made every map value and light not a number
// and the frame black.
TEST(TextureDisplacementExtremeValues, InfiniteFormAndLightAnglesDrawAsZero) {
  constexpr uint32_t w = 24, h = 16;
  const std::vector<uint8_t> px = ramp_frame(w, h);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* source;
    float TextureDisplacementParameters::*field;
  };
  for (const Case c : {Case{"form", &TextureDisplacementParameters::formRotation},
                       Case{"fracture", &TextureDisplacementParameters::formRotation},
                       Case{"form", &TextureDisplacementParameters::formShift},
                       Case{"fracture", &TextureDisplacementParameters::formShift},
                       Case{"procedural", &TextureDisplacementParameters::glassLightAngle},
                       Case{"form", &TextureDisplacementParameters::glassLightAngle}}) {
    TextureDisplacementParameters p;
    p.mapSource = c.source;
    p.procScale = 10;
    p.strength = 8;
    p.strengthUnit = "px";
    p.glassSpecular = 0.8f;
    p.glassFresnel = 0.5f;
    p.glassAmbient = 0.4f;
    p.*c.field = 0;
    auto want = apply_texture_displacement(px, w, h, p, std::nullopt);
    ASSERT_TRUE(want) << want.error();
    for (const float value : {inf, -inf}) {
      p.*c.field = value;
      auto got = apply_texture_displacement(px, w, h, p, std::nullopt);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *want) << c.source << " " << value;
    }
  }
}

// An endless flow depth (1e39 in a project reads as infinity) is held to the farthest drift,
// so every generated field draws as at a vast finite depth, where times the zero sine of the
// phase it made the field not a number and the frame black or flat. A field far out on the
// noise is still drawn cell by cell.
TEST(TextureDisplacementExtremeValues, EndlessFlowDepthDrawsAsAVastFiniteOne) {
  constexpr uint32_t w = 24, h = 16;
  const std::vector<uint8_t> px = ramp_frame(w, h);
  const float inf = std::numeric_limits<float>::infinity();
  for (const char* source : {"form", "fracture", "drops"}) {
    for (const float flow : {0.0f, 0.25f}) {
      TextureDisplacementParameters p;
      p.mapSource = source;
      p.procScale = 4;
      p.strength = 8;
      p.strengthUnit = "px";
      p.dropDensity = 0.8f;
      p.flow = flow;
      p.flowDepth = 1e30f;
      auto want = apply_texture_displacement(px, w, h, p, std::nullopt);
      ASSERT_TRUE(want) << want.error();
      p.flowDepth = inf;
      auto got = apply_texture_displacement(px, w, h, p, std::nullopt);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *want) << source << " " << flow;
      auto r = resolve_texture_displacement_params(p, w, h);
      ASSERT_TRUE(r);
      const auto block = pack_texture_displacement_kernel_params(*r, w, h);
      EXPECT_TRUE(std::isfinite(block.params_d.x) && std::isfinite(block.params_d.y)) << source;
    }
  }
}

}  // namespace
}  // namespace quorvane::effects
