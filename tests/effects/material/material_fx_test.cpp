/*
 * Tests the material finishes at three levels: the choice of mode from the kind, the parameter
 * block built for the kernel, and the pixels that come out. The block tests need no adapter,
 * because they only read the numbers that liquid_chrome_resident_params derives. The pixel tests
 * go through run_liquid_chrome, which serves all four finishes despite its name, and skip when
 * there is no GPU. The last test drives the glass surfaces of the same program directly with
 * hand-made blocks. Most pixel checks compare an output with its source or with another output,
 * and the flat relief test works out the expected level by hand.
 */
#include "effects/material/material_fx.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "effects/optics/gpu_or_skip.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/context/gpu_context.h"
#include "gpu/material/material_surfaces_pass.h"

namespace {

using namespace quorvane::effects;

// Two names share mode 1 and two share mode 2. The match is case-sensitive, and anything unknown,
// including the empty string, falls back to mode 0, the holographic foil.
TEST(MaterialFx, ModeOfTheKind) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"liquid_chrome", 1},   {"molten_metal", 1},    {"topographic_relief", 2},
      {"height_map_ink", 2},  {"neon_tube_bloom", 3}, {"holographic_foil", 0},
      {"Liquid_Chrome", 0},   {"", 0}};
  for (auto [kind, mode] : cases) EXPECT_EQ(material_fx_mode(kind), mode) << kind;
}

TEST(MaterialFx, Blocks) {
  // At 300 x 200 the shorter side is 200, so the default hologramScale of 3.2 percent becomes 200
  // x 0.032 = 6.4 pixels.
  MaterialFxParameters p;  // percent lengths of the 200-pixel side
  p.effectType = "unknown";
  auto b = liquid_chrome_resident_params(p, 300, 200);
  EXPECT_EQ(b.kernel_id, kMaterialFxKernel);
  EXPECT_EQ(b.params_a.x, 0.0f);
  EXPECT_EQ(b.params_a.y, 1.0f);
  EXPECT_FLOAT_EQ(b.params_a.z, 6.4f);
  EXPECT_EQ(b.params_d.x, 255.0f);  // a white colour payload
  EXPECT_EQ(b.params_d.w, 255.0f);

  p.effectType = "molten_metal";
  // The flow wraps into one turn, so -0.25 arrives as 0.75. The contrast of 9 is capped at 3.
  p.chromeFlow = -0.25f;
  p.chromeContrast = 9;
  b = liquid_chrome_resident_params(p, 300, 200);
  EXPECT_EQ(b.params_a.x, 1.0f);
  EXPECT_FLOAT_EQ(b.params_c.y, 0.75f);
  EXPECT_EQ(b.params_b.w, 3.0f);
  EXPECT_EQ(b.params_d.x, 210.0f);
  // Infinity has no fractional part to wrap to, so the block must carry 0 instead of a NaN.
  p.chromeFlow = std::numeric_limits<float>::infinity();
  EXPECT_EQ(liquid_chrome_resident_params(p, 300, 200).params_c.y, 0.0f);

  p.effectType = "topographic_relief";
  // A contour width of zero is raised to 0.05. The default spacing of 3 percent gives 200 x 0.03 =
  // 6 pixels.
  p.topoContourWidth = 0;
  b = liquid_chrome_resident_params(p, 300, 200);
  EXPECT_FLOAT_EQ(b.params_a.z, 6.0f);
  EXPECT_FLOAT_EQ(b.params_b.w, 0.05f);
  EXPECT_EQ(b.params_c.y, 200.0f);

  p.effectType = "neon_tube_bloom";
  // The edge width of 40 is cut to 12, while the default radius of 7 percent gives 14 pixels.
  p.neonEdgeWidth = 40;
  b = liquid_chrome_resident_params(p, 300, 200);
  EXPECT_FLOAT_EQ(b.params_a.z, 14.0f);
  EXPECT_EQ(b.params_c.y, 12.0f);
}

// There is no skip here: the unchanged frame and the size error must come back even on a machine
// with no adapter. Foil needs both intensity and grain at zero to count as drawing nothing, and
// neon both intensity and distortion.
TEST(MaterialFx, NothingToDrawIsACopy) {
  const std::vector<uint8_t> frame(8 * 6 * 4, 77);
  MaterialFxParameters p;
  p.hologramIntensity = p.hologramGrain = 0;
  EXPECT_EQ(*run_liquid_chrome(frame, 8, 6, p), frame);
  p.effectType = "neon_tube_bloom";
  p.neonIntensity = p.neonDistortion = 0;
  EXPECT_EQ(*run_liquid_chrome(frame, 8, 6, p), frame);
  // The buffer still holds 8 x 6 x 4 = 192 bytes, but the stated 8 x 5 asks for 160.
  EXPECT_EQ(run_liquid_chrome(frame, 8, 5, p).error(),
            "Material FX: image size mismatch (192 vs 160)");
}

TEST(MaterialFx, WithoutGpuTheEffectNamesItself) {
  // The variable has to be set before the shared context is first asked for. A context that
  // another test already created in this process is still returned, and then the missing-adapter
  // path can't be reached.
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  runtime::install_gpu_per_pixel_pass();
  auto context = quorvane::gpu::shared_gpu_context();
  if (context) GTEST_SKIP() << "the process already holds a GPU context";
  const std::vector<uint8_t> frame(8 * 6 * 4, 77);
  EXPECT_EQ(run_liquid_chrome(frame, 8, 6, MaterialFxParameters{}).error(),
            "Material FX requires a GPU adapter: " + context.error());
}

// Builds a checkerboard of 8-pixel squares. Bright squares are one flat colour and dark ones ramp
// with x and y, so there are both hard edges and slow gradients to act on. Every seventh column
// has alpha 128: pixel (7, 0) is bright with alpha 128, and pixel (8, 0) is dark at 38, 40, 60
// with alpha 255.
std::vector<uint8_t> scene(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const bool bright = (x / 8 + y / 8) % 2 == 0;
      p[0] = static_cast<uint8_t>(bright ? 230 : 30 + x);
      p[1] = static_cast<uint8_t>(bright ? 220 : 40 + y);
      p[2] = static_cast<uint8_t>(bright ? 200 : 60);
      p[3] = static_cast<uint8_t>(x % 7 == 0 ? 128 : 255);
    }
  }
  return px;
}

// Each finish draws something of its own and keeps the source alpha.
TEST(MaterialFxGpu, EachFinishKeepsAlphaAndDiffers) {
  const uint32_t w = 40, h = 32;
  const auto frame = scene(w, h);
  std::vector<std::vector<uint8_t>> outs;
  for (const char* kind :
       {"holographic_foil", "liquid_chrome", "topographic_relief", "neon_tube_bloom"}) {
    MaterialFxParameters p;
    p.effectType = kind;
    auto out = run_liquid_chrome(frame, w, h, p);
    QV_GPU_OR_SKIP(out);
    EXPECT_NE(*out, frame) << kind;
    for (size_t i = 3; i < frame.size(); i += 4) ASSERT_EQ((*out)[i], frame[i]) << kind;
    // The list holds the earlier finishes, so by the fourth kind every pair has been compared.
    for (const auto& other : outs) EXPECT_NE(*out, other) << kind;
    outs.push_back(std::move(*out));
  }
}

// Topographic relief without ink or posterize and with a trace of height, on a frame of one level: the
// terrain is the source times 0.68 + 0.5 x (0.36 + 0.64 x the flat normal's light).
TEST(MaterialFxGpu, FlatTopographyOnlyShades) {
  const uint32_t w = 20, h = 18;
  std::vector<uint8_t> frame(size_t{w} * h * 4, 100);
  for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
  MaterialFxParameters p;
  p.effectType = "topographic_relief";
  p.topoInk = 0;
  p.topoPosterize = 0;
  p.topoHeight = 0.001f;  // height and ink both at zero would draw nothing
  auto out = run_liquid_chrome(frame, w, h, p);
  QV_GPU_OR_SKIP(out);
  // The light term is 0.72 / 1.232 = 0.584, which gives a shade of 0.36 + 0.64 x 0.584 = 0.734.
  // The expected level is then 100 x (0.68 + 0.367), about 104.7. The tolerance of 1.5 leaves room
  // for rounding and for the trace of height.
  const float shade = 0.36f + 0.64f * 0.72f / std::sqrt(1.0f + 0.72f * 0.72f);
  const float want = 100.0f * (0.68f + 0.5f * shade);
  for (size_t i = 0; i < out->size(); i += 4) {
    ASSERT_NEAR((*out)[i], want, 1.5f) << "pixel " << i / 4;
  }
}

}  // namespace

namespace {

using namespace quorvane::effects;
using runtime::make_per_pixel_params;
using runtime::PerPixelParams;

// The runtime and gpu namespaces each declare their own block type. bit_cast compiles only while
// the two have the same size and are trivially copyable, but it can't notice reordered fields, so
// both layouts must change together.
std::expected<std::vector<uint8_t>, std::string> glass_kernel(const PerPixelParams& block,
                                                              const std::vector<uint8_t>& px) {
  return quorvane::gpu::run_material_fx_kernel(std::bit_cast<quorvane::gpu::PerPixelParams>(block),
                                               px);
}

// Frosted glass (38) and caustic glass (39): a block that neither moves, blurs, shades nor
// lights gives the image back; one that does changes it; frosted glass keeps transparent
// pixels as they are.
TEST(MaterialFxGpu, GlassSurfacesOfTheProgram) {
  const uint32_t w = 30, h = 22;
  auto px = scene(w, h);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  // Every eleventh pixel becomes fully transparent while its colour stays. The width of 30 is no
  // multiple of 11, so these pixels spread over different columns.
  for (size_t i = 0; i < px.size(); i += 4 * 11) px[i + 3] = 0;
  auto frosted = make_per_pixel_params(38, w, h);
  frosted.params_a = {0, 0, 0, 4};  // no blur, refraction or roughness
  frosted.params_c = {0, 1, runtime::seed_bits(3), 0};
  auto caustic = make_per_pixel_params(39, w, h);
  caustic.params_a = {12, 6, 0, 0.6f};  // no caustic strength
  caustic.params_c = {1.2f, 0, 1, runtime::seed_bits(3)};
  for (auto [name, still] : {std::pair{"frosted", frosted}, std::pair{"caustic", caustic}}) {
    auto out = glass_kernel(still, px);
    QV_GPU_OR_SKIP(out);
    for (size_t i = 0; i < px.size(); i += 4) {
      // Caustic glass is not held to returning transparent pixels unchanged, so they are left out
      // for it. Frosted glass is checked on all pixels.
      if (px[i + 3] == 0 && std::string(name) == "caustic") continue;  // read as samples only
      for (int c = 0; c < 4; ++c) ASSERT_NEAR((*out)[i + c], px[i + c], 1) << name << " byte " << i + c;
    }
  }
  frosted.params_a = {3, 2, 0.8f, 4};
  frosted.params_b = {0.6f, 0.2f, 0.1f, 0.9f};
  caustic.params_a.z = 0.8f;
  caustic.params_b = {0.25f, 0.6f, 1.5f, 0.7f};
  for (auto [name, lit] : {std::pair{"frosted", frosted}, std::pair{"caustic", caustic}}) {
    auto out = glass_kernel(lit, px);
    QV_GPU_OR_SKIP(out);
    EXPECT_NE(*out, px) << name;
  }
  // The frosted block is the active one by now, with blur and refraction on. Even so, the
  // transparent pixels must match byte for byte, without the tolerance of 1 used for the still
  // blocks.
  auto out = glass_kernel(frosted, px);
  QV_GPU_OR_SKIP(out);
  for (size_t i = 0; i < px.size(); i += 4 * 11) {
    ASSERT_EQ(std::vector<uint8_t>(out->begin() + i, out->begin() + i + 4),
              std::vector<uint8_t>(px.begin() + i, px.begin() + i + 4));
  }
}

}  // namespace
