/*
 * Follows ink bleed from its parameters to finished pixels. The first tests look at the resolved
 * values, the block handed to the gather step, the frame size check and the settings that leave a
 * frame as it was. The GPU tests then draw a striped frame through a CPU-visible and a resident
 * route and require the same bytes from both.
 */
#include "effects/ink_bleed/ink_bleed.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/mosaic/relief_checks.h"
#include "effects/optics/gpu_or_skip.h"

namespace {

using namespace quorvane::effects;
using Bytes = std::vector<uint8_t>;

// Paper of 240 with a dark stripe of 10 down columns 18 to 21.
Bytes striped_paper(uint32_t w, uint32_t h) {
  // The fill also sets alpha to 240, and the stripe below leaves it so. Widening w to size_t first
  // keeps the product from wrapping at 32 bits.
  Bytes frame(size_t{w} * h * 4, 240);
  for (uint32_t y = 0; y < h; ++y) {
    // Needs a width of at least 22; in a narrower frame these columns would run into the next row
    // or past the end.
    for (uint32_t x = 18; x < 22; ++x) {
      uint8_t* p = &frame[(size_t{y} * w + x) * 4];
      p[0] = p[1] = p[2] = 10;
    }
  }
  return frame;
}

TEST(InkBleed, ResolvedValuesAndGatherBlock) {
  InkBleedParameters p;
  p.contrast = 20;
  p.softness = 0;
  p.iterations = 0;
  p.amount = 4;
  p.amountUnit = "px";
  p.angle = 90;
  p.inkColor = {10, 20, 30, 0};
  auto r = resolve_ink_bleed_params(p, 50, 50);
  ASSERT_TRUE(r);
  auto g = ink_bleed_gather_params(*r, 50, 40);
  EXPECT_EQ(g.mode, 1u);
  EXPECT_EQ(g.samples, 1u);
  EXPECT_EQ(g.p1, 8.0f);
  EXPECT_EQ(g.p3, 0.05f);
  EXPECT_EQ(g.p4, 0.0f);  // the colour is sent all the same
  EXPECT_EQ(g.ink_g, 20.0f);
  EXPECT_EQ(g.length_px, 4.0f);
  // The cosine of 90 degrees taken in floating point is not exactly zero, hence the tolerance.
  EXPECT_NEAR(g.dir_x, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(g.dir_y, 1.0f);
  EXPECT_EQ(g.blend_mode, 0.0f);
  // Iterations is held within limits when it becomes samples: 0 gave 1 above, and 1000 gives 256
  // here.
  p.iterations = 1000;
  p.useInkColor = true;
  g = ink_bleed_gather_params(*resolve_ink_bleed_params(p, 50, 50), 50, 50);
  EXPECT_EQ(g.samples, 256u);
  EXPECT_EQ(g.p4, 1.0f);
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and the braced list could not be deduced.
  for (auto edit : {+[](InkBleedParameters& q) { q.amount = 0; },
                    +[](InkBleedParameters& q) { q.strength = 0; }}) {
    // A fresh copy per edit, so the second case does not inherit the zero amount of the first.
    InkBleedParameters q = p;
    edit(q);
    EXPECT_FALSE(resolve_ink_bleed_params(q, 50, 50));
  }
}

TEST(InkBleed, FrameChecksAndNothingToBleed) {
  // A 2 by 2 RGBA frame takes 16 bytes, one more than is given.
  auto bad = apply_ink_bleed(Bytes(15), 2, 2, InkBleedParameters{});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Ink Bleed: image size mismatch (15 vs 16)");
  InkBleedParameters none;
  none.strength = 0;
  const Bytes frame(8 * 4 * 4, 77);
  EXPECT_EQ(*apply_ink_bleed(frame, 8, 4, none), frame);
  quorvane::effects::testing::expect_gpu_adapter_text(
      "Ink Bleed", [](const Bytes& px, uint32_t w, uint32_t h) {
        return apply_ink_bleed(px, w, h, InkBleedParameters{});
      });
}

// Paper with a dark stripe: the bleed darkens paper on one side of the stripe only, and the
// resident arm draws what the CPU-visible arm draws.
TEST(InkBleedGpu, InkWicksAlongTheDirectionOnBothPaths) {
  const uint32_t w = 40, h = 24;
  const Bytes frame = striped_paper(w, h);
  const char* json =
      R"({"effectType":"ink_bleed","angle":0,"amount":8,"amountUnit":"px","strength":1,"bleedWobble":0})";
  auto visible = quorvane::effects::testing::dispatch_json("texture", json, frame, w, h);
  QV_GPU_OR_SKIP(visible);
  const Bytes& out = visible->pixels;
  // Each band is 8 columns wide, as far as the bleed amount in pixels. A pixel counts as darkened
  // when its red byte is below 230, against a paper of 240.
  int left = 0, right = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 10; x < 18; ++x) left += out[(size_t{y} * w + x) * 4] < 230;
    for (uint32_t x = 22; x < 30; ++x) right += out[(size_t{y} * w + x) * 4] < 230;
  }
  // True when exactly one side is untouched, whichever it is. The next check asks for more than 24
  // darkened pixels, over one per row on average.
  EXPECT_NE(left == 0, right == 0) << left << " " << right;
  EXPECT_GT(left + right, int(h));
  auto resident = quorvane::effects::testing::resident_json("texture", json, frame, w, h);
  ASSERT_TRUE(resident) << resident.error();
  EXPECT_EQ(*resident, out);
}

// A bleed angle of 1e39 (infinity once read) bleeds as angle 0 does, on both arms, instead of
// taps that are not a number and no bleed at all.
TEST(InkBleedGpu, AnEndlessAngleBleedsAsAngleZero) {
  const uint32_t w = 40, h = 24;
  const Bytes frame = striped_paper(w, h);
  // Takes the angle as text because 1e39 is beyond the range of a float and has to reach the
  // reader as written.
  const auto json = [](const char* angle) {
    return std::string(
               R"({"effectType":"ink_bleed","amount":8,"amountUnit":"px","strength":1,"angle":)") +
           angle + "}";
  };
  auto zero = quorvane::effects::testing::dispatch_json("texture", json("0").c_str(), frame, w, h);
  QV_GPU_OR_SKIP(zero);
  // If angle 0 drew nothing, the comparisons below would pass without proving any bleed.
  ASSERT_NE(zero->pixels, frame);
  for (const char* angle : {"1e39", "-1e39"}) {
    auto visible =
        quorvane::effects::testing::dispatch_json("texture", json(angle).c_str(), frame, w, h);
    ASSERT_TRUE(visible) << visible.error();
    EXPECT_EQ(visible->pixels, zero->pixels) << angle;
    auto resident =
        quorvane::effects::testing::resident_json("texture", json(angle).c_str(), frame, w, h);
    ASSERT_TRUE(resident) << resident.error();
    EXPECT_EQ(*resident, zero->pixels) << angle;
  }
}

}  // namespace
