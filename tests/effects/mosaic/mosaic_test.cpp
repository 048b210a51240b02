/*
 * Tests the mosaic effect from its resolved parameter block to its finished pixels. The first
 * tests need no GPU and check clamping, pattern numbers, frame sizes and the error given without
 * an adapter. The GPU tests then compare frames with colours calculated on the CPU, or compare the
 * direct call, the JSON dispatch and the GPU-resident path with one another. Small generated
 * frames make it possible to tell which source pixel a tile took its colour from.
 */
#include "effects/mosaic/mosaic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "effects/mosaic/relief_checks.h"
#include "effects/optics/gpu_or_skip.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;
using quorvane::effects::testing::dispatch_json;

// Sets the size in pixels, so that a tile does not change with the frame as the default percent
// unit would make it.
MosaicParameters px_block(float size) {
  MosaicParameters p;
  p.blockSize = size;
  p.blockSizeUnit = "px";
  return p;
}

TEST(Mosaic, ResolvedBlock) {
  struct Case {
    MosaicParameters p;
    float block, grout, light_x, light_y, pattern;
  };
  // Starts from an 8 px block and applies one edit, so each row of the table shows only what it
  // changes.
  auto with = [](auto edit) {
    MosaicParameters p = px_block(8);
    edit(p);
    return p;
  };
  // The light is (cos, -sin) of the angle because y grows downwards: 135° gives (-0.707, -0.707)
  // and 90° gives (0, -1). A block of 1 is raised to 2 and a grout of 1.5 is cut to 0.9. Pattern
  // names are case-sensitive, so "Hex" falls back to 0, the number for square.
  const Case cases[] = {
      {px_block(1), 2, 0.1f, std::cos(2.3561945f), -std::sin(2.3561945f), 0},
      {MosaicParameters{}, 6, 0.1f, std::cos(2.3561945f), -std::sin(2.3561945f), 0},  // 6 % of 100
      {with([](auto& p) { p.grout = 1.5f; p.lightAngle = 90; }), 8, 0.9f, 0, -1, 0},
      {with([](auto& p) { p.tilePattern = "brick"; }), 8, 0.1f, -0.70710678f, -0.70710678f, 1},
      {with([](auto& p) { p.tilePattern = "hex"; }), 8, 0.1f, -0.70710678f, -0.70710678f, 2},
      {with([](auto& p) { p.tilePattern = "diamond"; }), 8, 0.1f, -0.70710678f, -0.70710678f, 3},
      {with([](auto& p) { p.tilePattern = "blocks"; }), 8, 0.1f, -0.70710678f, -0.70710678f, 4},
      {with([](auto& p) { p.tilePattern = "Hex"; }), 8, 0.1f, -0.70710678f, -0.70710678f, 0},
  };
  for (const Case& c : cases) {
    const auto b = mosaic_resident_params(c.p, 100, 200);
    EXPECT_EQ(b.kernel_id, kMosaicKernel);
    EXPECT_FLOAT_EQ(b.params_a.x, c.block) << c.p.tilePattern;
    EXPECT_NEAR(b.params_b.x, c.light_x, 1e-6f);
    EXPECT_NEAR(b.params_b.y, c.light_y, 1e-6f);
    EXPECT_FLOAT_EQ(b.params_b.z, c.grout);
    EXPECT_EQ(b.params_b.w, c.pattern) << c.p.tilePattern;
  }
  MosaicParameters wide = px_block(8);
  // Values outside 0 to 1 are clamped: depth 3 becomes 1, bevel -1 becomes 0 and dispersion 2
  // becomes 1.
  wide.depth = 3;
  wide.bevel = -1;
  wide.dispersion = 2;
  const auto b = mosaic_resident_params(wide, 10, 10);
  EXPECT_EQ(b.params_a.y, 1.0f);
  EXPECT_EQ(b.params_a.z, 0.0f);
  EXPECT_EQ(b.params_a.w, 1.0f);
}

TEST(Mosaic, FrameChecks) {
  // A 2x2 frame needs 16 bytes, so 15 is the nearest size that is too small.
  auto bad = run_mosaic(Bytes(15), 2, 2, MosaicParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Mosaic: image size mismatch (15 vs 16)");
  EXPECT_TRUE(run_mosaic({}, 0, 3, MosaicParameters{})->empty());
}

TEST(Mosaic, WithoutAGpuTheEffectFailsWithTheAdapterText) {
  quorvane::effects::testing::expect_gpu_adapter_text("Mosaic", [](const Bytes& px, uint32_t w, uint32_t h) {
    return run_mosaic(px, w, h, MosaicParameters{});
  });
}

// A frame whose colour changes every pixel, so a tile's colour tells which pixel it came from.
Bytes ramp_frame(uint32_t w, uint32_t h) {
  Bytes px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      // The factor 6 keeps the ramps from wrapping at the sizes used here: the widest frame has 37
      // columns, and 36 x 6 is 216. Alpha changes with x as well, so its origin can be checked
      // too.
      p[0] = static_cast<uint8_t>(x * 6);
      p[1] = static_cast<uint8_t>(y * 6);
      p[2] = static_cast<uint8_t>(100 + (x + y) % 7);
      p[3] = static_cast<uint8_t>(200 + x % 3);
    }
  }
  return px;
}

// Flat square tiles: every pixel is its tile centre's pixel under the flat shade (Lambert of
// the upward normal with ambient 0.5), alpha from the centre unshaded.
TEST(MosaicGpu, FlatSquareTilesTakeTheirCentrePixel) {
  const uint32_t w = 30, h = 21;
  const Bytes frame = ramp_frame(w, h);
  MosaicParameters p = px_block(4);
  p.depth = 0;
  p.dispersion = 0;
  p.grout = 0;
  p.lightAngle = 90;
  auto out = run_mosaic(frame, w, h, p);
  QV_GPU_OR_SKIP(out);
  // The upward component of the light is 0.65 / sqrt(1.4225), about 0.545, which makes the shade
  // about 0.772. A channel of 100 comes out as 77.
  const float shade = 0.5f + 0.5f * 0.65f / std::sqrt(1.0f + 0.65f * 0.65f);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // The centre of a cut-off tile can lie outside the frame and is pulled back to the edge: the
      // last column of tiles starts at 28, its centre would be 30, and pixel 29 is used.
      const uint32_t cx = std::min(x / 4 * 4 + 2, w - 1), cy = std::min(y / 4 * 4 + 2, h - 1);
      const uint8_t* c = &frame[(size_t{cy} * w + cx) * 4];
      const uint8_t* o = &(*out)[(size_t{y} * w + x) * 4];
      for (int k = 0; k < 3; ++k) {
        ASSERT_NEAR(o[k], std::min(std::floor(c[k] * shade + 0.5f), 255.0f), 1)
            << x << "," << y << " channel " << k;
      }
      ASSERT_EQ(o[3], c[3]) << x << "," << y;
    }
  }
}

// On a flat grey frame every lattice draws grout (far darker than a tile's flat inside), a
// lit bevel (brighter than the flat inside) and flat insides; the lattices differ.
TEST(MosaicGpu, EveryLatticeDrawsGroutAndBevels) {
  const uint32_t w = 48, h = 48;
  const Bytes grey = [&] {
    Bytes px(size_t{w} * h * 4, 128);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
  }();
  // Flat inside: Lambert of the upward normal with ambient 0.5, and its Blinn term at depth 0.6.
  const float lz = 0.65f / std::sqrt(1.4225f);
  // The half vector between the light and a viewer straight above has this upward component.
  // Raised to the power 28 it adds about 4 levels, so flat comes to about 103.
  const float hz = (lz + 1.0f) / std::sqrt(2.0f + 2.0f * lz);
  const int flat = int(std::floor(128 * (0.5f + 0.5f * lz) + std::pow(hz, 28.0f) * 0.6f * 255 + 0.5f));
  std::vector<Bytes> seen;
  for (const char* pattern : {"square", "brick", "hex", "diamond", "blocks"}) {
    MosaicParameters p = px_block(12);
    p.tilePattern = pattern;
    // Without dispersion the channels must stay equal on a grey source, which lets one channel
    // stand for the brightness.
    p.dispersion = 0;
    p.grout = 0.3f;
    auto out = run_mosaic(grey, w, h, p);
    QV_GPU_OR_SKIP(out);
    size_t grout = 0, lit = 0, inside = 0;
    for (size_t i = 0; i < out->size(); i += 4) {
      const int g = (*out)[i + 1];
      ASSERT_EQ((*out)[i], g) << pattern;
      ASSERT_EQ((*out)[i + 3], 255) << pattern;
      // With flat near 103, grout is anything below 34, a lit bevel anything above 111, and a flat
      // inside within one level of 103.
      grout += g < flat / 3;
      lit += g > flat + 8;
      inside += std::abs(g - flat) <= 1;
    }
    EXPECT_GT(grout, 40u) << pattern;
    EXPECT_GT(lit, 10u) << pattern;
    EXPECT_GT(inside, 100u) << pattern;
    // Compares with the patterns drawn before, so each pair is compared once. It has to come
    // before the move below, which gives the pixels away.
    for (const Bytes& other : seen) EXPECT_NE(*out, other) << pattern;
    seen.push_back(std::move(*out));
  }
}

TEST(MosaicGpu, TheTextureArmRunsTheMosaic) {
  const uint32_t w = 16, h = 12;
  const Bytes frame = ramp_frame(w, h);
  auto got = dispatch_json(
      "texture", R"({"effectType":"mosaic","blockSize":4,"blockSizeUnit":"px","tilePattern":"hex"})",
      frame, w, h);
  QV_GPU_OR_SKIP(got);
  MosaicParameters p = px_block(4);
  p.tilePattern = "hex";
  // The direct call with the same settings must give identical bytes, which shows that the
  // dispatch passes on size, unit and pattern.
  EXPECT_EQ(got->pixels, *run_mosaic(frame, w, h, p));
  auto err = dispatch_json("texture", R"({"effectType":"mosaic","grout":"x"})", frame, w, h);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().rfind("Invalid mosaic parameters: ", 0), 0u) << err.error();
}

// A light angle of 1e39 (infinity once read) lights the tiles as angle 0 does, on both arms,
// instead of a light that is not a number and unlit, darkened tiles.
TEST(MosaicGpu, AnEndlessLightAngleLightsAsAngleZero) {
  const uint32_t w = 24, h = 16;
  const Bytes frame = ramp_frame(w, h);
  // The angle is inserted as text so that it goes through the JSON reader, where 1e39 is beyond
  // the largest float of about 3.4e38.
  const auto json = [](const char* angle) {
    return std::string(
               R"({"effectType":"mosaic","blockSize":6,"blockSizeUnit":"px","lightAngle":)") +
           angle + "}";
  };
  auto zero = dispatch_json("texture", json("0").c_str(), frame, w, h);
  QV_GPU_OR_SKIP(zero);
  for (const char* angle : {"1e39", "-1e39"}) {
    auto visible = dispatch_json("texture", json(angle).c_str(), frame, w, h);
    ASSERT_TRUE(visible) << visible.error();
    EXPECT_EQ(visible->pixels, zero->pixels) << angle;
    auto resident =
        quorvane::effects::testing::resident_json("texture", json(angle).c_str(), frame, w, h);
    ASSERT_TRUE(resident) << resident.error();
    EXPECT_EQ(*resident, zero->pixels) << angle;
  }
}

// The GPU-resident arms of the relief effects draw what the CPU-visible arms draw.
TEST(MosaicGpu, ResidentReliefArmsMatchTheDispatchedOnes) {
  // Neither side is a multiple of the 5 px tile, 37 = 7 x 5 + 2 and 23 = 4 x 5 + 3, so cut-off
  // tiles at the edges are compared too.
  const uint32_t w = 37, h = 23;
  const Bytes frame = ramp_frame(w, h);
  const std::pair<const char*, const char*> cases[] = {
      {"texture", R"({"effectType":"mosaic","blockSize":5,"blockSizeUnit":"px","tilePattern":"blocks"})"},
      {"texture", R"({"effectType":"shape_grid","shapeSet":"triangles","shapeRelief":0.5})"},
      {"surface", R"({"effectType":"paper_rip","angle":20,"seed":9})"}};
  for (auto [type, json] : cases) {
    auto resident = quorvane::effects::testing::resident_json(type, json, frame, w, h);
    QV_GPU_OR_SKIP(resident);
    auto visible = dispatch_json(type, json, frame, w, h);
    ASSERT_TRUE(visible) << visible.error();
    EXPECT_EQ(*resident, visible->pixels) << json;
    // Without this, two paths that both returned the source unchanged would count as a match.
    EXPECT_NE(*resident, frame) << json;
  }
}

}  // namespace
