/*
 * Checks how displacement parameters are resolved, then how whole RGBA frames move under them. The
 * frames come from column_frame, where the red byte gives the column, so a single output byte
 * tells which source pixel was read. Uniform maps give shifts that can be worked out by hand; the
 * generated map sources are held only to changing the frame and giving the same bytes twice.
 */
#include "effects/texture_displacement/texture_displacement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorvane::effects;

// The products x * 4 and y * 4 fit a byte up to a side of 64; a larger frame would repeat red or
// green values and no longer show which pixel was read.
std::vector<uint8_t> column_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 4), p[1] = static_cast<uint8_t>(y * 4), p[2] = 9, p[3] = 255;
    }
  }
  return f;
}

TEST(TextureDisplacementResolve, NamesAreCheckedInOrderAndValuesFolded) {
  TextureDisplacementParameters p;
  p.mapSource = "Self";
  EXPECT_EQ(resolve_texture_displacement_params(p, 10, 10).error(),
            "Unknown texture displacement map source: Self");
  // Each check starts from fresh parameters, so just the names set here are wrong. With both
  // boundary and channel unknown, the boundary is reported first.
  p = {};
  p.boundary = "edge";
  p.channel = "hue";
  EXPECT_EQ(resolve_texture_displacement_params(p, 10, 10).error(),
            "Unknown texture displacement boundary: edge");
  p = {};
  // The form type is checked even though the map source has not been set to form.
  p.formType = "Curl";
  EXPECT_EQ(resolve_texture_displacement_params(p, 10, 10).error(),
            "Unknown texture displacement FORM type: Curl");
  p = {};
  p.smoothingUnit = "px";
  // The radius is rounded to whole pixels and held at 8: 0.4 gives 0, 2.5 gives 3 and 20 gives 8.
  for (auto [smoothing, radius] : {std::pair{0.4f, 0}, std::pair{2.5f, 3}, std::pair{20.0f, 8}}) {
    p.smoothing = smoothing;
    EXPECT_EQ(resolve_texture_displacement_params(p, 10, 10)->smooth_radius, radius) << smoothing;
  }
  // A negative flow wraps into the unit range instead of stopping at 0: -0.25 + 1 = 0.75.
  p.flow = -0.25f;
  EXPECT_FLOAT_EQ(resolve_texture_displacement_params(p, 10, 10)->flow, 0.75f);
}

TEST(TextureDisplacementResolve, FormNamesAreMatchedExactly) {
  const std::pair<const char*, uint8_t> known[] = {
      {"fbm", 0}, {"curl", 1}, {"contours", 2}, {"ribbons", 3}, {"soap", 4}};
  for (const auto& [name, code] : known) EXPECT_EQ(parse_texture_displacement_form(name), code) << name;
  // The error repeats the name unchanged, so spaces and case stay visible in it; an empty name is
  // an error too.
  for (const char* name : {"Ribbons", "ribbons ", " ribbons", "", "RIBBONS"}) {
    EXPECT_EQ(parse_texture_displacement_form(name).error(),
              std::string("Unknown texture displacement FORM type: ") + name);
  }
}

TEST(TextureDisplacement, UniformMapsMoveByTheStrengthOrNotAtAll) {
  const uint32_t w = 40, h = 20;
  const auto src = column_frame(w, h);
  TextureDisplacementParameters p;
  p.mapSource = "asset";
  p.displaceMode = "scalar";
  p.strength = 5;
  p.strengthUnit = "px";
  const std::vector<uint8_t> grey(4 * 4 * 4, 128), white(4 * 4 * 4, 255);
  // 128/255 is just above 0.5: well under half a pixel of movement.
  auto out = apply_texture_displacement(src, w, h, p, DisplacementMap{4, 4, grey});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, src);
  out = apply_texture_displacement(src, w, h, p, DisplacementMap{4, 4, white});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)[(3 * w + 10) * 4], 15 * 4);  // reads 5 px along the angle 0
  // The transparent boundary clears what lands past the last column; wrap reads around.
  p.boundary = "transparent";
  out = apply_texture_displacement(src, w, h, p, DisplacementMap{4, 4, white});
  // Column 36 would read column 41, past the last column 39, while column 34 reads 39 itself and
  // stays opaque.
  EXPECT_EQ((*out)[(3 * w + 36) * 4 + 3], 0);
  EXPECT_EQ((*out)[(3 * w + 34) * 4 + 3], 255);
  p.boundary = "wrap";
  out = apply_texture_displacement(src, w, h, p, DisplacementMap{4, 4, white});
  // Column 41 wraps to column 1 in a frame 40 wide.
  EXPECT_EQ((*out)[(3 * w + 36) * 4], 1 * 4);
  // A map of the wrong size is neutral; drops of density 0 too.
  out = apply_texture_displacement(src, w, h, p, DisplacementMap{4, 4, std::span(white).first(10)});
  EXPECT_EQ(*out, src);
  p.mapSource = "drops";
  p.dropDensity = 0;
  EXPECT_EQ(apply_texture_displacement(src, w, h, p, std::nullopt).value(), src);
}

TEST(TextureDisplacement, EverySourceMovesAPhotoAndFlatFramesStay) {
  const uint32_t w = 48, h = 32;
  const auto src = column_frame(w, h);
  const std::vector<uint8_t> flat(static_cast<size_t>(w) * h * 4, 77);
  TextureDisplacementParameters defaults;
  // The default map is taken from the frame itself, and a single colour has no gradient, so
  // nothing moves.
  EXPECT_EQ(apply_texture_displacement(flat, w, h, defaults, std::nullopt).value(), flat);
  for (const char* source : {"procedural", "form", "fracture", "drops"}) {
    for (const char* mode : {"scalar", "gradient", "curl"}) {
      TextureDisplacementParameters p;
      p.mapSource = source;
      p.displaceMode = mode;
      p.procScale = 12;
      // The first letter is enough to tell scalar, which gets 6 px, from gradient and curl, which
      // get 60.
      p.strength = mode[0] == 's' ? 6 : 60;
      p.strengthUnit = "px";
      auto a = apply_texture_displacement(src, w, h, p, std::nullopt);
      ASSERT_TRUE(a.has_value());
      EXPECT_NE(*a, src) << source << " " << mode;
      // A second run must give the same bytes, so a generated map may not vary from call to call.
      EXPECT_EQ(apply_texture_displacement(src, w, h, p, std::nullopt).value(), *a);
    }
  }
  TextureDisplacementParameters glass;
  glass.glassDispersion = 0.5f;
  glass.strength = 200;
  glass.strengthUnit = "px";
  EXPECT_NE(apply_texture_displacement(src, w, h, glass, std::nullopt).value(), src);
  // One pixel needs 1 * 1 * 4 = 4 bytes, and a surplus byte is refused as well.
  auto bad = apply_texture_displacement(std::vector<uint8_t>(5), 1, 1, defaults, std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "TextureDisplacement: image size mismatch (5 vs 4)");
}

}  // namespace
