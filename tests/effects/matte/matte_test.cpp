/*
 * Tests the matte effect from its parameters to the finished alpha. The resolve functions turn
 * text and percentages into plain numbers, the keep functions give each pixel an amount between
 * removed and kept, and the feather blurs that amount before it reaches alpha. Colour bytes pass
 * through unchanged. The expected bytes are exact, so a change in rounding shows up here.
 */
#include "effects/matte/matte.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvane::effects {
namespace {

using Bytes = std::vector<uint8_t>;

class MatteTest : public ::testing::Test {
protected:
  // The CPU kernels are the reference: these tests run them alone.
  void SetUp() override { setenv("QUORVANE_DISABLE_GPU", "1", 1); }
};

// Flattens RGBA quadruples into the byte layout that apply_matte takes, so a test can list one
// pixel per brace.
Bytes px(std::initializer_list<std::array<uint8_t, 4>> pixels) {
  Bytes out;
  for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(MatteTest, SizeErrorsNameTheLength) {
  MatteParameters p;
  // A length that is no whole number of pixels gets its own message, ahead of the comparison with
  // the frame size. An empty buffer is valid when a side is zero, as 0 x 3 needs no bytes.
  EXPECT_EQ(apply_matte(Bytes(10), 2, 1, p).error(), "Matte: buffer length 10 is not a multiple of 4");
  EXPECT_EQ(apply_matte(Bytes(12), 2, 2, p).error(),
            "Matte: buffer length 12 does not match 2x2 RGBA (16 bytes)");
  EXPECT_EQ(*apply_matte(Bytes{}, 0, 3, p), Bytes{});
}

TEST_F(MatteTest, DefaultLumaKeyRemovesOnlyDarkPixelsAndKeepsColour) {
  MatteParameters p;
  // Luminance 0.1 exactly is kept (v = lo gives s = 1); below it goes.
  const Bytes in = px({{20, 20, 20, 200}, {26, 26, 26, 255}, {255, 0, 0, 77}, {0, 0, 0, 255}});
  const Bytes out = *apply_matte(in, 4, 1, p);
  EXPECT_EQ(out, px({{20, 20, 20, 0}, {26, 26, 26, 255}, {255, 0, 0, 77}, {0, 0, 0, 0}}));
  // With highlights as the target the test turns round, and white, being above 0.5, is the part
  // removed.
  p.keyTarget = "highlights";
  p.threshold = 0.5f;
  EXPECT_EQ(apply_matte(px({{255, 255, 255, 255}}), 1, 1, p)->at(3), 0);
}

TEST_F(MatteTest, ColourKeyHardCutStrengthAndInvert) {
  MatteParameters p;
  p.effectType = "color_key";
  // Zero tolerance removes the exact key colour only, so one step of green, 254 against 255, is
  // enough to be kept.
  p.tolerance = 0;
  const Bytes in = px({{0, 255, 0, 255}, {0, 254, 0, 255}});
  EXPECT_EQ(*apply_matte(in, 2, 1, p), px({{0, 255, 0, 0}, {0, 254, 0, 255}}));
  // Half strength takes away half the alpha: 255 x 0.5 = 127.5, which rounds to 128.
  p.strength = 0.5f;
  EXPECT_EQ(apply_matte(in, 2, 1, p)->at(3), 128);
  p.strength = 1;
  p.invert = true;
  EXPECT_EQ(*apply_matte(in, 2, 1, p), px({{0, 255, 0, 255}, {0, 254, 0, 0}}));
}

TEST_F(MatteTest, ResolvedParameters) {
  MatteParameters p;
  struct KeyCase {
    const char* text;
    float r, g, b;
  };
  // Leading hashes are all stripped and the rest is read as three pairs of digits. A short form
  // like #0f0 is not expanded and resolves to black, and the unreadable pair "zz" counts as 0
  // without spoiling the others.
  for (const KeyCase& c : {KeyCase{"#0f0", 0, 0, 0}, KeyCase{"zz00ff", 0, 0, 1},
                           KeyCase{"##ff8000", 1, 128 / 255.0f, 0}}) {
    p.keyColor = c.text;
    const auto k = resolve_color_key_params(p, 10, 10);
    EXPECT_FLOAT_EQ(k.red, c.r) << c.text;
    EXPECT_FLOAT_EQ(k.green, c.g) << c.text;
    EXPECT_FLOAT_EQ(k.blue, c.b) << c.text;
  }
  // A percent feather is measured on the shorter side: 10 percent of 100 is 10 pixels, and 1
  // percent of 1080 is 10.8. Pixel values are used directly, with negatives raised to 0.
  p.feather = 10;
  EXPECT_FLOAT_EQ(resolve_color_key_params(p, 200, 100).feather_px, 10.0f);
  p.feather = 1;
  EXPECT_FLOAT_EQ(resolve_matte_params(p, 1920, 1080).feather_px, 10.8f);
  p.featherUnit = "px";
  EXPECT_FLOAT_EQ(resolve_matte_params(p, 1920, 1080).feather_px, 1.0f);
  p.feather = -3;
  EXPECT_FLOAT_EQ(resolve_matte_params(p, 1920, 1080).feather_px, 0.0f);
  struct SourceCase {
    const char* text;
    uint32_t code;
  };
  // Names are case-sensitive, so "R" falls back to code 0, the luminance, just as "Highlights"
  // below does not count as highlights.
  for (const SourceCase& c : {SourceCase{"min", 1}, SourceCase{"max", 2}, SourceCase{"r", 3},
                              SourceCase{"R", 0}, SourceCase{"green", 4}, SourceCase{"b", 5},
                              SourceCase{"luminance", 0}}) {
    p.source = c.text;
    EXPECT_EQ(resolve_matte_params(p, 1, 1).channel, c.code) << c.text;
  }
  p.strength = 1.5f;
  p.keyTarget = "Highlights";
  EXPECT_FLOAT_EQ(resolve_matte_params(p, 1, 1).strength, 1.0f);
  EXPECT_EQ(resolve_matte_params(p, 1, 1).highlights, 0u);
}

TEST_F(MatteTest, ChromaDistanceIgnoresGreyShifts) {
  ResolvedColorKey k;
  k.green = 1;
  k.distance_mode = 2;
  // The second colour is the first plus 40 in every channel. Such a shift alters brightness but
  // not chroma, so both must be kept to the same amount.
  const uint8_t a[4] = {10, 200, 30, 255}, b[4] = {50, 240, 70, 255};
  k.tolerance = 0.2f;
  k.softness = 0.3f;
  EXPECT_FLOAT_EQ(color_keep_amount(a, k), color_keep_amount(b, k));
}

TEST_F(MatteTest, FeatherBlursTheKeepFieldWithClampedEdges) {
  // A keep field of a left half 0 and a right half 1 on 8 x 3.
  const uint32_t w = 8, h = 3;
  Bytes frame(w * h * 4, 255);
  std::vector<float> keep(w * h, 0.0f);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 4; x < w; ++x) keep[y * w + x] = 1.0f;
  }
  // A feather of 0.4 pixels is too small to blur and leaves the hard edge. At 0.5 the blur sets in
  // with radius 1.
  const Bytes hard = matte_feather_cpu(frame, w, h, keep, 0.4f, 1.0f);
  EXPECT_EQ(hard[3], 0);
  EXPECT_EQ(hard[4 * 4 + 3], 255);
  const Bytes soft = matte_feather_cpu(frame, w, h, keep, 0.5f, 1.0f);
  // Clamp-to-edge: the border columns stay at their side's value after three radius-1 boxes.
  EXPECT_EQ(soft[3], 0);
  EXPECT_EQ(soft[(w - 1) * 4 + 3], 255);
  // Three 3-tap boxes are the kernel (1 3 6 7 6 3 1) / 27: column 3 gets 10/27, column 2 4/27.
  for (uint32_t y = 0; y < h; ++y) EXPECT_EQ(soft[(y * w + 3) * 4 + 3], 94);
  EXPECT_EQ(soft[2 * 4 + 3], 38);
  EXPECT_EQ(soft[4 * 4 + 3], 161);
}

}  // namespace
}  // namespace quorvane::effects
