/*
 * The vignette is tested at three levels: resolve_vignette, which turns user settings into pixel
 * values, run_vignette, which renders on the CPU, and vignette_resident_params, which packs the
 * resolved values for the GPU. Limits on out-of-range settings are checked on the resolved values,
 * then whole images confirm the shape, the fade and the mixing. The GPU block is compared with
 * resolve_vignette itself, so the two must keep sharing the same rules.
 */
#include "effects/vignette/vignette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace quorvane::effects;
namespace gpu = quorvane::gpu;
using Bytes = std::vector<uint8_t>;

// A repeatable pattern below 251 that differs between neighbouring bytes, so copied and altered
// frames are easy to tell apart.
Bytes ramp(uint32_t w, uint32_t h) {
  Bytes px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 37 + i / 7) % 251);
  return px;
}

const uint8_t* at(const Bytes& px, uint32_t w, uint32_t x, uint32_t y) {
  return px.data() + (size_t{y} * w + x) * 4;
}

TEST(Vignette, SizeMismatchNamesGivenLengthFirst) {
  const Bytes px(4 * 4 * 4 - 1);
  auto out = run_vignette(px, 4, 4, VignetteParameters{});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Vignette: image size mismatch (63 vs 64)");
}

TEST(Vignette, NeutralAmountCopiesAndLargeAmountActsAsOne) {
  const Bytes px = ramp(9, 7);
  VignetteParameters p;
  // An amount this close to zero counts as none, and the frame comes back byte for byte.
  p.amount = 0.00005f;
  EXPECT_EQ(*run_vignette(px, 9, 7, p), px);
  p.amount = 3.0f;
  const Bytes big = *run_vignette(px, 9, 7, p);
  p.amount = 1.0f;
  EXPECT_EQ(big, *run_vignette(px, 9, 7, p));
  EXPECT_NE(big, px);
  // A frame with a width of 0 matches its empty input, so the result is an empty image and not an
  // error.
  EXPECT_TRUE(run_vignette({}, 0, 5, p)->empty());
}

TEST(Vignette, ResolvedValuesFollowTheirRules) {
  struct Case {
    const char* what;
    void (*edit)(VignetteParameters&);
    void (*check)(const VignetteResolved&);
  };
  // The lambdas capture nothing, which is what lets them convert to the plain function pointers in
  // Case. On a 300 by 400 frame the diagonal is 500, so a radius of 50 % is 250 pixels. Any unit
  // but "%" tried here means pixels, even "PERCENT". The centre is held between -1 and 2 frame
  // sizes: 3 becomes 2 * 300 = 600 and -2 becomes -1 * 400 = -400.
  const Case cases[] = {
      {"percent of the diagonal", [](VignetteParameters& p) { p.radius = 50; p.radiusUnit = "%"; },
       [](const VignetteResolved& v) { EXPECT_FLOAT_EQ(v.radius, 250.0f); }},
      {"pixels", [](VignetteParameters& p) { p.radius = 10; p.radiusUnit = "PERCENT"; },
       [](const VignetteResolved& v) { EXPECT_FLOAT_EQ(v.radius, 10.0f); }},
      {"radius floor", [](VignetteParameters& p) { p.radius = -4; p.radiusUnit = "px"; },
       [](const VignetteResolved& v) { EXPECT_FLOAT_EQ(v.radius, 0.001f); }},
      {"centre clamps", [](VignetteParameters& p) { p.centerX = 3; p.centerY = -2; },
       [](const VignetteResolved& v) {
         EXPECT_FLOAT_EQ(v.cx, 600.0f);
         EXPECT_FLOAT_EQ(v.cy, -400.0f);
       }},
      {"rect", [](VignetteParameters& p) { p.vignetteShape = "rect"; },
       [](const VignetteResolved& v) { EXPECT_TRUE(v.rectangular); }},
      {"rectangle", [](VignetteParameters& p) { p.vignetteShape = "rectangle"; },
       [](const VignetteResolved& v) { EXPECT_TRUE(v.rectangular); }},
      {"Rectangle is an ellipse", [](VignetteParameters& p) { p.vignetteShape = "Rectangle"; },
       [](const VignetteResolved& v) { EXPECT_FALSE(v.rectangular); }},
      {"softness above 1", [](VignetteParameters& p) { p.softness = 7; },
       [](const VignetteResolved& v) { EXPECT_FLOAT_EQ(v.inner, 0.0f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VignetteParameters p;
    c.edit(p);
    c.check(resolve_vignette(p, 300, 400));
  }
  VignetteParameters p;
  const VignetteResolved plain = resolve_vignette(p, 300, 400);
  // A positive bias narrows the horizontal radius and a negative one the vertical, each by one
  // minus its size, while the other radius stays as it was.
  p.aspectBias = 0.5f;
  VignetteResolved v = resolve_vignette(p, 300, 400);
  EXPECT_FLOAT_EQ(v.rx, plain.rx * 0.5f);
  EXPECT_FLOAT_EQ(v.ry, plain.ry);
  p.aspectBias = -0.5f;
  v = resolve_vignette(p, 300, 400);
  EXPECT_FLOAT_EQ(v.rx, plain.rx);
  EXPECT_FLOAT_EQ(v.ry, plain.ry * 0.5f);
  p.aspectBias = 1.0f;
  // A full bias would shrink the radius to zero; the factor stops at 0.001 so that the radius
  // stays above zero.
  EXPECT_FLOAT_EQ(resolve_vignette(p, 300, 400).rx, plain.rx * 0.001f);
}

TEST(Vignette, HardEdgeKeepsTheInsideAndMixesEveryChannelOutside) {
  const uint32_t w = 40, h = 20;
  Bytes px(size_t{w} * h * 4, 200);
  VignetteParameters p;
  p.softness = 0.0f;
  p.amount = 0.5f;
  p.colour = {0, 100, 0, 0};  // a transparent colour
  // The diagonal of 40 by 20 is about 44.7, so the radius is about 13.4 pixels. The corner lies
  // about 22 from the centre and is well outside.
  p.radius = 30.0f;
  p.radiusUnit = "%";
  const Bytes out = *run_vignette(px, w, h, p);
  const uint8_t* centre = at(out, w, 20, 10);
  EXPECT_EQ(Bytes(centre, centre + 4), Bytes(4, 200));
  const uint8_t* corner = at(out, w, 0, 0);
  // Half of 200 and half of the colour {0, 100, 0, 0} give {100, 150, 100, 100}. Alpha is mixed
  // like the other channels, and the colour's own alpha of 0 does not weaken the effect.
  EXPECT_EQ(Bytes(corner, corner + 4), (Bytes{100, 150, 100, 100}));
}

TEST(Vignette, RectangleFadesAlongTheLargerOffset) {
  const uint32_t w = 64, h = 64;
  const Bytes px(size_t{w} * h * 4, 255);
  VignetteParameters p;
  p.vignetteShape = "rect";
  p.amount = 1.0f;
  p.softness = 0.5f;
  p.colour = {0, 0, 0, 255};
  const Bytes out = *run_vignette(px, w, h, p);
  // Same largest offset, one on the axis and one on the diagonal: the same value.
  EXPECT_EQ(at(out, w, 60, 32)[0], at(out, w, 60, 60)[0]);
  p.vignetteShape = "circle";
  const Bytes round = *run_vignette(px, w, h, p);
  // On the circle the diagonal pixel is farther out, about 40 pixels against 28. White fades to
  // black here, so the lower value is the stronger vignette.
  EXPECT_LT(round[(size_t{60} * w + 60) * 4], round[(size_t{32} * w + 60) * 4]);
}

TEST(Vignette, ResidentUniformCarriesTheResolvedValues) {
  VignetteParameters p;
  p.amount = 0.0f;
  gpu::SurfaceHoldoutsParams off = vignette_resident_params(p, 30, 20);
  // With nothing to do, kernel 0 is chosen and the effect values stay zero, but the frame size is
  // still filled in.
  EXPECT_EQ(off.kernel_id, 0u);
  EXPECT_EQ(off.width, 30u);
  EXPECT_EQ(off.a, (std::array<float, 4>{}));
  p.amount = 0.7f;
  p.vignetteShape = "rect";
  p.colour = {1, 2, 3, 4};
  const gpu::SurfaceHoldoutsParams on = vignette_resident_params(p, 30, 20);
  const VignetteResolved v = resolve_vignette(p, 30, 20);
  EXPECT_EQ(on.kernel_id, 1u);
  EXPECT_EQ(on.mode, 1u);
  EXPECT_EQ(on.a, (std::array<float, 4>{0.7f, v.inner, v.rx, v.ry}));
  // The centre is given in pixels, half of 30 and half of 20. The colour below keeps its byte
  // scale of 0 to 255 and is not divided down to 0 to 1.
  EXPECT_EQ(on.b, (std::array<float, 4>{15.0f, 10.0f, 0.0f, 0.0f}));
  EXPECT_EQ(on.c, (std::array<float, 4>{1, 2, 3, 4}));
}

}  // namespace
