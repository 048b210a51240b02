// The resident arms of the light, optics, glass and general filter kinds through execute_effect_resident, against
// the CPU-visible dispatch of the same effects, and the cases that hand the input back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <span>

#include "core_test_frames.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/per_pixel_gpu.h"
#include "json/record.h"

namespace quorvane::gpu {
namespace {

using effects::ResidentOutcomeKind;

// The CPU-visible light kinds run on the installed per-pixel pass.
struct PassInstalled {
  PassInstalled() { effects::runtime::install_gpu_per_pixel_pass(); }
  // Runs at scope end, also after a failed ASSERT, so that tests which follow do not find this
  // pass installed.
  ~PassInstalled() { effects::runtime::install_per_pixel_gpu(nullptr); }
};

constexpr auto drawn = ResidentOutcomeKind::frame;

// The type selects the effect family, and the effectType inside the parameters selects the effect
// within it. The tolerance matters just for cases that draw.
struct Case {
  const char* type;
  const char* params;
  ResidentOutcomeKind kind;
  int tolerance = 1;  // the CPU-visible layer style and filter blurs run on the CPU
};

// Each case through execute_effect_resident against dispatch_effect on the same frame.
void expect_resident_matches(std::span<const Case> cases) {
  // A failed ASSERT leaves this function but not the test that called it, which goes on with its
  // next statement.
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  // Must outlive the loop, because the CPU-visible dispatch in it relies on the installed pass.
  const PassInstalled installed;
  const uint32_t w = 53, h = 41;
  const auto frame = testing::ramp_frame(w, h);
  for (const Case& c : cases) {
    // Adds the parameters to any failure below, which would otherwise not tell which case it came
    // from.
    SCOPED_TRACE(c.params);
    const json::Value params = json::parse(c.params).value();
    // Uploaded anew for each case and kept in a variable, so that an unchanged result can be
    // compared with this very buffer.
    auto input = std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame));
    effects::ResidentRequest req;
    req.effect_type = c.type;
    req.input = effects::resident_frame_of(input, w, h);
    req.parameters = &params;
    auto out = effects::execute_effect_resident(req);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->kind, c.kind);
    // A declined effect has no frame to compare; the kind was all there was to check.
    if (c.kind == ResidentOutcomeKind::not_resident) continue;
    if (c.kind == ResidentOutcomeKind::unchanged) {
      // Unchanged means that the same buffer object comes back. A copy with equal pixels would
      // fail, since the addresses differ.
      EXPECT_EQ(effects::layer_buffer_of(out->frame), input.get());
      continue;
    }
    const LayerBuffer* b = effects::layer_buffer_of(out->frame);
    // Guards the readback below, which dereferences the pointer.
    ASSERT_NE(b, nullptr);
    auto resident = read_back_layer_buffer(*ctx, *b, b->size(), w, h);
    ASSERT_TRUE(resident) << resident.error();
    effects::DispatchRequest cpu_req;
    cpu_req.effect_type = c.type;
    cpu_req.pixels = frame;
    cpu_req.width = w;
    cpu_req.height = h;
    cpu_req.parameters = &params;
    auto visible = effects::dispatch_effect(cpu_req);
    ASSERT_TRUE(visible) << visible.error();
    // Must hold before the loop, which indexes both frames by the length of the resident one.
    ASSERT_EQ(resident->size(), visible->pixels.size());
    int worst = 0;
    for (size_t i = 0; i < resident->size(); ++i) {
      worst = std::max(worst, std::abs(int((*resident)[i]) - int(visible->pixels[i])));
    }
    EXPECT_LE(worst, c.tolerance);
    // Two paths that both drew nothing would agree perfectly, so a drawn result must also differ
    // from the input.
    EXPECT_NE(*resident, frame);
  }
}

TEST(LightGlassResidentArms, MatchTheDispatchedEffectsOrHandTheInputBack) {
  // The unchanged cases reach that result by different ways: an intensity of 0, a bokeh without a
  // radius, and a shift of 0.0000005 pixels, too small to show. The two declined lengths differ as
  // well: 1e39 is above the largest 32-bit float, about 3.4e38, while 1e12 fits a float but not a
  // 32-bit integer, which ends near 4.29e9.
  const Case cases[] = {
      {"surface", R"({"effectType":"spot_light","intensity":0.8,"spotFalloff":"gaussian"})", drawn},
      {"surface", R"({"effectType":"spot_light","intensity":0})", ResidentOutcomeKind::unchanged},
      {"surface", R"({"effectType":"light_elevation"})", drawn},
      {"surface", R"({"effectType":"scratched_glass"})", drawn},
      {"surface", R"({"effectType":"broken_glass"})", drawn},
      {"distortion", R"({"effectType":"cells_displacement"})", drawn},
      {"distortion", R"({"effectType":"glass_tiles"})", drawn},
      {"distortion", R"({"effectType":"reeded_glass"})", drawn},
      {"distortion", R"({"effectType":"shatter"})", drawn},
      {"surface", R"({"effectType":"bloom","submode":"halation"})", drawn},
      {"surface", R"({"effectType":"halation"})", drawn},
      {"surface", R"({"effectType":"halation","intensity":0})", ResidentOutcomeKind::unchanged},
      {"surface", R"({"effectType":"lens_flare"})", drawn},
      {"surface", R"({"effectType":"anamorphic_flare"})", drawn},
      {"surface", R"({"effectType":"diffusion_glow"})", drawn},
      {"glow", R"({})", drawn},
      {"surface", R"({"effectType":"glow"})", drawn},
      {"surface", R"({"effectType":"bokeh","radius":6,"radiusUnit":"px","apertureShape":"hexagon"})", drawn},
      {"surface", R"({"effectType":"bokeh"})", ResidentOutcomeKind::unchanged},
      {"surface", R"({"effectType":"long_shadow"})", drawn},
      {"distortion", R"({"effectType":"chromatic_aberration","strength":3,"strengthUnit":"px"})", drawn},
      {"distortion", R"({"effectType":"chromatic_aberration","strength":0.0000005,"strengthUnit":"px"})",
       ResidentOutcomeKind::unchanged},
      {"layer_style", R"({"effectType":"stroke","strokeWidth":3,"strokeWidthUnit":"px"})", drawn},
      {"layer_style", R"({"effectType":"drop_shadow","blurRadius":2,"blurRadiusUnit":"px"})", drawn,
       2},
      // Lengths past the GPU's 32-bit radius (1e39 reads as infinity) go to the CPU-visible style.
      {"layer_style", R"({"effectType":"stroke","strokeWidth":1e39,"strokeWidthUnit":"px"})",
       ResidentOutcomeKind::not_resident},
      {"layer_style", R"({"effectType":"outer_glow","glowSpread":1e12,"glowSpreadUnit":"px"})",
       ResidentOutcomeKind::not_resident},
  };
  expect_resident_matches(cases);
}

// The general filter family under "filter" only: one per-pixel pass, the separable blur,
// the unsharp mask, nothing to draw, and the names without a resident form.
TEST(FilterResidentArm, MatchesTheDispatchedFilterOrHandsTheInputBack) {
  // The blurs, and the sharpen built on one, are allowed two steps of difference, the per-pixel
  // filters one. Sharpen with amount 0 has nothing to add and hands the input back.
  const Case cases[] = {
      {"filter", R"({"effectType":"invert"})", drawn},
      {"filter", R"({"effectType":"sobel"})", drawn},
      {"filter", R"({"effectType":"emboss"})", drawn},
      {"filter", R"({"effectType":"solarize"})", drawn},
      {"filter", R"({"effectType":"blur","radius":3})", drawn, 2},
      {"filter", R"({"effectType":"box_blur","radius":2})", drawn, 2},
      {"filter", R"({"effectType":"sharpen","amount":80,"blurRadius":2,"blurRadiusUnit":"px"})", drawn, 2},
      {"filter", R"({"effectType":"sharpen","amount":0})", ResidentOutcomeKind::unchanged},
  };
  expect_resident_matches(cases);
  // Under another type the filter names fall back.
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const auto frame = testing::ramp_frame(8, 8);
  const json::Value params = json::parse(R"({"effectType":"invert"})").value();
  effects::ResidentRequest req;
  // The same parameters drew a frame above under "filter"; here the filter's name stands in the
  // place of the family.
  req.effect_type = "invert";
  req.input = effects::resident_frame_of(
      std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), 8, 8);
  req.parameters = &params;
  auto out = effects::execute_effect_resident(req);
  ASSERT_TRUE(out) << out.error();
  // The call itself succeeds: an effect type without a resident form is reported by the kind, not
  // as an error.
  EXPECT_EQ(out->kind, ResidentOutcomeKind::not_resident);
}

// The 3D augment effect stays off the resident path for an edge height source (its resident
// frames are tested with the effect).
TEST(ThreeDAugmentResidentArm, Declines) {
  auto ctx = testing::require_context();
  ASSERT_TRUE(ctx);
  const auto frame = testing::ramp_frame(8, 8);
  // The second record says "auto" but carries edges as the resolved source, so looking at
  // heightSource alone would not be enough to decline it.
  for (const char* params : {R"({"heightSource":"edges"})",
                             R"({"heightSource":"auto","resolvedHeightSource":"edges"})"}) {
    // Lives in the loop body because the request below keeps a pointer to it until the call is
    // done.
    const json::Value value = json::parse(params).value();
    effects::ResidentRequest req;
    req.effect_type = "three_d_augment";
    req.input = effects::resident_frame_of(
        std::make_shared<const LayerBuffer>(upload_layer_buffer(*ctx, frame)), 8, 8);
    req.parameters = &value;
    auto out = effects::execute_effect_resident(req);
    // Declining must come back as a success, so that a caller can tell it from a broken request
    // and take the other path.
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->kind, ResidentOutcomeKind::not_resident) << params;
  }
}

}  // namespace
}  // namespace quorvane::gpu
