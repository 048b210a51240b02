// The region composite: size checks, the two ends of the field, and the linear-light mix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/dispatch/field_composite.h"

namespace quorvane::effects {
namespace {

// Standard sRGB decoding on values in 0..1, kept in double so the expected colours carry no 8-bit
// rounding of their own.
double to_linear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double to_srgb(double v) {
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

TEST(FieldComposite, WrongSizesFailBeforeAnyWork) {
  // A 2x2 frame needs 16 RGBA bytes per image and 4 field bytes; each call below gets one of the
  // three wrong.
  std::vector<uint8_t> in(16), out(16), field(4);
  const char* msg = "field composite inputs do not match the declared dimensions";
  EXPECT_EQ(composite_field_on_gpu(in, out, std::vector<uint8_t>(3), 2, 2).error(), msg);
  EXPECT_EQ(composite_field_on_gpu(std::vector<uint8_t>(15), out, field, 2, 2).error(), msg);
  EXPECT_EQ(composite_field_on_gpu(in, std::vector<uint8_t>(17), field, 2, 2).error(), msg);
  // Zero width means zero pixels, so empty buffers are the matching size and the call succeeds.
  EXPECT_TRUE(composite_field_on_gpu({}, {}, {}, 0, 5));
}

TEST(FieldComposite, MixesInPremultipliedLinearLight) {
  // 4 pixels: field 0, 255, 128 (opaque) and 128 over a half-transparent source.
  std::vector<uint8_t> in = {10, 20, 30, 255, 10, 20, 30, 255, 0, 100, 255, 255, 200, 0, 0, 128};
  std::vector<uint8_t> fx = {250, 240, 230, 255, 250, 240, 230, 255,
                             255, 100, 0,   255, 0,   0,   200, 255};
  std::vector<uint8_t> field = {0, 255, 128, 128};
  auto out = composite_field_on_gpu(in, fx, field, 4, 1);
  ASSERT_TRUE(out);
  // Alpha is included, and both ends of the field must match byte for byte, without a rounding
  // tolerance.
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ((*out)[c], in[c]);
    EXPECT_EQ((*out)[4 + c], fx[4 + c]);
  }
  const double t = 128.0 / 255.0;
  for (int p : {2, 3}) {
    double sa = in[p * 4 + 3] / 255.0, ea = fx[p * 4 + 3] / 255.0;
    // For pixel 3, sa is 0.502 and ea is 1, so a is about 0.752, or 192 as a byte.
    double a = sa + (ea - sa) * t;
    for (int c = 0; c < 3; ++c) {
      double s = to_linear(in[p * 4 + c] / 255.0) * sa, e = to_linear(fx[p * 4 + c] / 255.0) * ea;
      // Dividing by a undoes the premultiplication before encoding; pixel 3's red, 200 fading to
      // 0, comes to about 121.
      double expect = to_srgb((s + (e - s) * t) / a) * 255.0;
      EXPECT_NEAR((*out)[p * 4 + c], expect, 0.51) << p << " " << c;  // one rounding step
    }
    EXPECT_NEAR((*out)[p * 4 + 3], a * 255.0, 0.51);
  }
}

}  // namespace
}  // namespace quorvane::effects
