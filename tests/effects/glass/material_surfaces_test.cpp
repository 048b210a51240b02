/*
 * Tests the plastic wrap and cracked ice surfaces from parameter block to finished pixels. The
 * first tests check numbers computed on the CPU: the relief scale and the blocks that turn lengths
 * into pixels for the kernels. The next ones cover calls that end without drawing, either with a
 * copy of the frame or with an error that names the effect. The GPU tests then run both effects on
 * small frames and skip when no adapter is there; still_wrap, still_ice, uniform_frame and
 * surfaces supply their inputs.
 */
#include "effects/glass/material_surfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "effects/optics/gpu_or_skip.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "gpu/context/gpu_context.h"

namespace {

using namespace quorvane::effects;

// The last two rows show the size dependence: 20 % gives 1.0 at a side of 1080 but 2.5 x 0.5 /
// 1.7, about 0.735, at a smaller side of 540. The "percent" spelling and "px" both give 1.0 at
// 540.
TEST(MaterialSurfaces, ReliefScale) {
  struct Case {
    const char* unit;
    float scale;
    uint32_t w, h;
    float want;
  };
  // Plastic wrap's constants 0.085, 0.65, 2.5: at 540 pixels m = 0.5, so a 20-pixel scale
  // gives clamp(3.4) = 2.5 over clamp(1.7) = 1.7, times 0.5.
  const Case cases[] = {{"percent", 20, 540, 540, 1.0f},
                        {"px", 20, 540, 540, 1.0f},
                        {"%", 20, 1080, 1080, 1.0f},
                        {"%", 20, 960, 540, 2.5f * 0.5f / 1.7f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(material_relief_scale(c.unit, c.scale, c.w, c.h, 0.085f, 0.65f, 2.5f), c.want)
        << c.unit << " " << c.w << "x" << c.h;
  }
}

TEST(MaterialSurfaces, Blocks) {
  PlasticWrapParameters wrap;  // percent lengths of the 200-pixel side
  wrap.plasticScale = 0.5f;    // 1 px, raised to 2
  // Percent lengths follow the smaller side: refraction is 0.55 % of 200 = 1.1 px, and taking the
  // width of 300 would give 1.65. Dispersion is already multiplied by that pixel refraction, so it
  // vanishes when refraction does.
  auto b = plastic_wrap_resident_params(wrap, 300, 200);
  EXPECT_EQ(b.kernel_id, kPlasticWrapKernel);
  EXPECT_EQ(b.params_a.x, 2.0f);
  EXPECT_FLOAT_EQ(b.params_a.y, 1.1f);
  EXPECT_FLOAT_EQ(b.params_b.w, 0.16f * 1.1f * 0.8f);
  // Tint channels go into the block as 0 to 255 values, not as fractions of one.
  EXPECT_EQ(b.params_c.w, 238.0f);
  EXPECT_EQ(b.params_d.z, 255.0f);

  CrackedIceParameters ice;
  ice.iceScaleUnit = "percent";
  // "percent" works like "%" for lengths: 7 % of 200 is 14 px, and the default refraction of 0.75
  // % is 1.5 px, which enters the dispersion product.
  b = cracked_ice_resident_params(ice, 300, 200);
  EXPECT_EQ(b.kernel_id, kCrackedIceKernel);
  EXPECT_FLOAT_EQ(b.params_a.x, 14.0f);
  EXPECT_FLOAT_EQ(b.params_c.x, 0.22f * 1.5f * 0.85f);
  EXPECT_EQ(b.params_e.z, 1.0f);
  EXPECT_EQ(b.params_d.y, 244.0f);
}

// Plastic wrap with each visible contribution switched off. Dispersion can stay at its default
// because it is scaled by the refraction, which is 0 here.
PlasticWrapParameters still_wrap() {
  PlasticWrapParameters p;
  p.plasticRefraction = p.plasticCrinkle = p.plasticHighlight = p.plasticHaze = 0;
  return p;
}

// Cracked ice that leaves the frame alone. Ambient has to be 1, not 0: it is the light that
// remains when relief and specular are gone, so a lower value would darken the picture.
CrackedIceParameters still_ice() {
  CrackedIceParameters p;
  p.iceRefraction = p.iceBranching = p.iceFrost = p.iceAbsorption = p.iceCaustics = 0;
  p.iceRelief = p.iceSpecular = p.iceCrackWidth = 0;
  p.iceAmbient = 1;
  return p;
}

TEST(MaterialSurfaces, NothingToDrawIsACopy) {
  const std::vector<uint8_t> frame(8 * 6 * 4, 77);
  EXPECT_EQ(*run_plastic_wrap(frame, 8, 6, still_wrap()), frame);
  EXPECT_EQ(*run_cracked_ice(frame, 8, 6, still_ice()), frame);
  // Ambient 0.5 gives the ice something to draw, so the call cannot end as a plain copy. The frame
  // holds 8 x 6 x 4 = 192 bytes, while 8 x 5 needs 160.
  CrackedIceParameters ambient = still_ice();
  ambient.iceAmbient = 0.5f;
  EXPECT_EQ(run_cracked_ice(frame, 8, 5, ambient).error(),
            "Cracked Ice: image size mismatch (192 vs 160)");
  EXPECT_EQ(run_plastic_wrap(frame, 8, 5, PlasticWrapParameters{}).error(),
            "Plastic Wrap: image size mismatch (192 vs 160)");
}

TEST(MaterialSurfaces, WithoutGpuEachNamesItself) {
  // The variable has to be set before the first request for the shared context. If an earlier test
  // in the process already made one, it comes too late and the test skips.
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  runtime::install_gpu_per_pixel_pass();
  auto context = quorvane::gpu::shared_gpu_context();
  if (context) GTEST_SKIP() << "the process already holds a GPU context";
  const std::vector<uint8_t> frame(8 * 6 * 4, 77);
  EXPECT_EQ(run_plastic_wrap(frame, 8, 6, PlasticWrapParameters{}).error(),
            "Plastic Wrap requires a GPU adapter: " + context.error());
  EXPECT_EQ(run_cracked_ice(frame, 8, 6, CrackedIceParameters{}).error(),
            "Cracked Ice requires a GPU adapter: " + context.error());
}

std::vector<uint8_t> uniform_frame(uint32_t w, uint32_t h) {
  // Widening w first makes the product run in size_t, so it cannot wrap at 32 bits.
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 180, px[i + 1] = 120, px[i + 2] = 60, px[i + 3] = 255;
  }
  return px;
}

using Runner = std::function<std::expected<std::vector<uint8_t>, std::string>(
    const std::vector<uint8_t>&, uint32_t, uint32_t)>;

// The default surfaces with their lengths in pixels (as the defaults at a 100-pixel side).
std::vector<std::pair<const char*, Runner>> surfaces() {
  PlasticWrapParameters wrap;
  wrap.plasticScaleUnit = wrap.plasticRefractionUnit = "px";
  CrackedIceParameters ice;
  ice.iceScaleUnit = ice.iceRefractionUnit = ice.iceCrackWidthUnit = "px";
  // The lambdas hold their own copies of the records, since the locals are gone by the time a
  // caller runs them.
  return {{"plastic wrap",
           [wrap](const std::vector<uint8_t>& f, uint32_t w, uint32_t h) {
             return run_plastic_wrap(f, w, h, wrap);
           }},
          {"cracked ice", [ice](const std::vector<uint8_t>& f, uint32_t w, uint32_t h) {
             return run_cracked_ice(f, w, h, ice);
           }}};
}

// The field depends on the position only: on one colour, a 40-pixel-wide frame (its last
// workgroup partly outside) draws its columns as a 48-pixel-wide one does, so the halo of
// the edge workgroups holds the same field values.
TEST(MaterialSurfacesGpu, EdgeWorkgroupsFillTheirHalo) {
  for (const auto& [name, run] : surfaces()) {
    // Pixel units matter here: with percent, a scale of 4 would be 1.48 px at side 37 but 1.92 px
    // at side 48, and the two fields could not match.
    auto narrow = run(uniform_frame(40, 37), 40, 37);
    QV_GPU_OR_SKIP(narrow);
    auto wide = run(uniform_frame(48, 48), 48, 48);
    QV_GPU_OR_SKIP(wide);
    bool changed = false;
    for (uint32_t y = 0; y < 37; ++y) {
      for (uint32_t x = 0; x < 40; ++x) {
        for (uint32_t c = 0; c < 4; ++c) {
          const uint8_t n = (*narrow)[(y * 40 + x) * 4 + c];
          ASSERT_EQ(n, (*wide)[(y * 48 + x) * 4 + c]) << name << " at " << x << "," << y;
          // uniform_frame(1, 1) is the source colour. Without this flag, a kernel that merely
          // copied its input would pass the comparison.
          changed = changed || n != uniform_frame(1, 1)[c];
        }
      }
    }
    EXPECT_TRUE(changed) << name;
  }
}

TEST(MaterialSurfacesGpu, TransparentPixelsStayAsTheyAre) {
  const uint32_t w = 24, h = 20;
  auto frame = uniform_frame(w, h);
  // Only alpha becomes 0 and the colour stays 180, 120, 60, so the check below also proves that
  // the hidden colour survives. As 24 divides by 3, the transparent pixels form whole columns.
  for (size_t i = 0; i < frame.size(); i += 4 * 3) frame[i + 3] = 0;  // every third pixel
  for (const auto& [name, run] : surfaces()) {
    auto out = run(frame, w, h);
    QV_GPU_OR_SKIP(out);
    for (size_t i = 0; i < frame.size(); i += 4 * 3) {
      ASSERT_EQ(std::vector<uint8_t>(out->begin() + i, out->begin() + i + 4),
                std::vector<uint8_t>(frame.begin() + i, frame.begin() + i + 4))
          << name << " pixel " << i / 4;
    }
  }
}

// Flat film (no crinkle, no highlight, no refraction): the pixel shaded by the flat normal's
// light, then hazed toward the tint by haze x tint alpha x 0.34.
TEST(MaterialSurfacesGpu, FlatFilmOnlyShadesAndHazes) {
  const uint32_t w = 20, h = 18;
  const auto frame = uniform_frame(w, h);
  PlasticWrapParameters p = still_wrap();
  p.plasticHaze = 0.5f;
  p.plasticTint = {0, 40, 255, 255};
  auto out = run_plastic_wrap(frame, w, h, p);
  QV_GPU_OR_SKIP(out);
  // The shade is about 0.932 and the haze 0.17. Red comes to 180 x 0.932 x 0.83 + 0 = 139.3, blue
  // to 60 x 0.932 x 0.83 + 255 x 0.17 = 89.8.
  const float shade = 0.76f + 0.28f * 0.78f / std::sqrt(1.0f + 0.78f * 0.78f);
  const float haze = 0.5f * 0.34f;
  const float tint[3] = {0, 40, 255};
  for (size_t i = 0; i < out->size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const float want = frame[i + c] * shade * (1 - haze) + tint[c] * haze;
      ASSERT_NEAR((*out)[i + c], want, 1.0f) << "pixel " << i / 4 << " channel " << c;
    }
    ASSERT_EQ((*out)[i + 3], 255);
  }
}

// Without a crack width there are no cracks, so branching has nothing to grow from.
TEST(MaterialSurfacesGpu, IceWithoutCracksHasNoBranches) {
  const uint32_t w = 40, h = 30;
  std::vector<uint8_t> frame(size_t{w} * h * 4);
  // A varied pattern is needed because refraction on a single colour would not show. The next loop
  // overwrites each fourth byte so that all pixels are opaque.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 31) % 256);
  for (size_t i = 3; i < frame.size(); i += 4) frame[i] = 255;
  CrackedIceParameters p;
  p.iceCrackWidth = 0;
  p.iceBranching = 0;
  auto bare = run_cracked_ice(frame, w, h, p);
  QV_GPU_OR_SKIP(bare);
  p.iceBranching = 1;
  EXPECT_EQ(*run_cracked_ice(frame, w, h, p), *bare);
  // Counter-check: once cracks have a width the output must differ, so the equality above is not
  // due to an effect that does nothing.
  p.iceCrackWidth = 0.5f;
  EXPECT_NE(*run_cracked_ice(frame, w, h, p), *bare);
}

}  // namespace
