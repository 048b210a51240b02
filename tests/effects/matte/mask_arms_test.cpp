// The matte, select and colour replace rows of the editor's arm table, and its field
// resolver, through dispatch_effect.
#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/dispatch/effect_dispatch.h"

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;

// Sends one frame through the dispatcher with the GPU turned off and the canvas as large as the
// frame. The request keeps only a pointer to params, so the caller's value must live until the
// call returns.
std::expected<CpuFrame, std::string> run(std::string_view type, const json::Value& params,
                                         const Bytes& pixels, uint32_t w, uint32_t h) {
  setenv("QUORVANE_DISABLE_GPU", "1", 1);
  DispatchRequest req;
  req.effect_type = type;
  req.pixels = pixels;
  req.width = w;
  req.height = h;
  req.canvas_width = w;
  req.canvas_height = h;
  req.parameters = &params;
  return dispatch_effect(req);
}

TEST(MaskArms, KeysChangeAlphaOnly) {
  // The middle grey has luminance 10 / 255 = 0.039, under the default threshold of 0.1, so the
  // luma key clears its alpha and no other. The colour key uses the default key #00ff00 and clears
  // the pure green pixel instead.
  const Bytes in = {0, 255, 0, 255, 10, 10, 10, 200, 250, 250, 250, 255};
  auto luma = run("matte", json::Value::object(), in, 3, 1);
  ASSERT_TRUE(luma) << luma.error();
  EXPECT_EQ(luma->pixels, (Bytes{0, 255, 0, 255, 10, 10, 10, 0, 250, 250, 250, 255}));
  auto colour = run("matte", {{"effectType", "color_key"}, {"tolerance", 0.1}}, in, 3, 1);
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->pixels, (Bytes{0, 255, 0, 0, 10, 10, 10, 200, 250, 250, 250, 255}));
  auto bad = run("matte", {{"threshold", "x"}}, in, 3, 1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid matte parameters: ")) << bad.error();
  EXPECT_EQ(run("matte", json::Value::object(), Bytes(12), 2, 2).error(),
            "Matte: buffer length 12 does not match 2x2 RGBA (16 bytes)");
}

TEST(MaskArms, SelectAndColourReplaceRows) {
  // The region seed sits on the grey pixel, and tolerance 0 admits only its exact colour. Mask
  // mode then paints the selection white and the rest black.
  const Bytes in = {9, 9, 9, 255, 200, 0, 0, 255};
  json::Value select = {{"mode", "mask"},
                        {"regions", json::Value::array({{{"id", "a"}, {"seedX", 0.0}, {"seedY", 0.0},
                                                         {"tolerance", 0}}})}};
  auto sel = run("select", select, in, 2, 1);
  ASSERT_TRUE(sel) << sel.error();
  EXPECT_EQ(sel->pixels, (Bytes{255, 255, 255, 255, 0, 0, 0, 255}));
  EXPECT_EQ(run("select", json::Value::object(), Bytes(4), 2, 1).error(), "Image buffer too small");

  // In a frame two pixels wide, seedX 1.0 lands on the last pixel, the red one. Just that pixel
  // turns blue, and its alpha stays.
  json::Value replace = {{"effectType", "color_replace"}, {"hasSeed", true}, {"seedX", 1.0},
                         {"tolerance", 0}, {"replaceColor", "#0000ff"}};
  auto cr = run("filter", replace, in, 2, 1);
  ASSERT_TRUE(cr) << cr.error();
  EXPECT_EQ(cr->pixels, (Bytes{9, 9, 9, 255, 0, 0, 255, 255}));
  // The same parameters fail under this name: colour replace is reached as an effectType of the
  // filter effect, not as an effect of its own.
  EXPECT_FALSE(run("color_replace", replace, in, 2, 1));
}

TEST(MaskArms, TheDispatchFieldResolverReadsTheFrame) {
  const auto& services = default_dispatch_services();
  ASSERT_NE(services.resolve_field, nullptr);
  const Bytes in = {255, 255, 255, 200, 0, 0, 0, 255};
  const EffectFieldRequirement req{"regionField", EffectFieldSemantic::opacity, true};
  // With no field input given, the opacity requirement falls back to the frame's own alpha, here
  // 200 and 255, and gives no warning.
  auto alpha = services.resolve_field(req, std::nullopt, in, 2, 1, "glow");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->bytes, (Bytes{200, 255}));
  EXPECT_FALSE(alpha->warning.has_value());
  EffectFieldInput mask_input;
  mask_input.source.value = LayerMask{};
  // Inversion is applied to the fallback as well, so the zeros come out as 255.
  mask_input.invert = true;
  auto mask = services.resolve_field(req, mask_input, in, 2, 1, "glow");
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->bytes, (Bytes{255, 255}));
  // The dispatch has no layer mask: the zero field comes with its warning.
  ASSERT_TRUE(mask->warning.has_value());
  EXPECT_EQ(mask->warning->code, "missing-layer-mask");
}

}  // namespace
}  // namespace quorvane::effects
