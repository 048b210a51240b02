// Blend modes, normal over, channel opacity, size-changing composites, masks and stack
// normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <tbb/global_control.h>

#include "pixel/blend.h"
#include "renderer/render_test_support.h"
#include "renderer/stack/stack_normalize.h"

namespace quorvane::pixel {
namespace {

using namespace renderer::test;
using namespace renderer;

// The separable modes written directly from the premultiplied formulas, in double.
double reference_channel(std::string_view mode, double s, double b, double sa, double ba) {
  // s and b arrive premultiplied by sa and ba. f is the area both layers cover, and out holds each
  // colour where the other layer is absent, so with two opaque pixels out is 0 and the mode's own
  // term is the whole result.
  const double eps = 1e-7, f = sa * ba, out = s * (1 - ba) + b * (1 - sa);
  if (mode == "multiply") return s * b + out;
  if (mode == "screen") return s + b - s * b;
  // Multiplying each colour by the other's alpha puts both on the scale sa * ba, so the comparison
  // is between the plain colours even when the alphas differ.
  if (mode == "darken") return std::min(s * ba, b * sa) + out;
  if (mode == "lighten") return std::max(s * ba, b * sa) + out;
  if (mode == "difference") return s + b - 2 * std::min(s * ba, b * sa);
  if (mode == "exclusion") return s + b - 2 * s * b;
  if (mode == "overlay" || mode == "hard_light") {
    // Tests whether the plain colour is at most one half without dividing by alpha. Overlay looks
    // at the backdrop and hard light at the source; the formulas below are shared.
    const bool lower = mode == "overlay" ? 2 * b <= ba : 2 * s <= sa;
    return lower ? 2 * s * b + out : s * (1 + ba) + b * (1 + sa) - 2 * s * b - f;
  }
  if (mode == "color_dodge" || mode == "dodge") {
    // A full-strength source would divide by zero in the ratio below, so it is handled first: a
    // black backdrop stays black, while a brighter one saturates to f.
    if (std::fabs(s - sa) < eps && std::fabs(b) < eps) return s * (1 - ba);
    if (std::fabs(s - sa) < eps) return f + out;
    double r = 1;
    // Plain-colour dodge, Cb / (1 - Cs), capped at 1. With a transparent backdrop r stays 1, which
    // does no harm because f is then 0.
    if (ba > eps && std::fabs(sa - s) > eps) r = std::min(b / ba * sa / (sa - s), 1.0);
    return f * r + out;
  }
  if (mode == "color_burn" || mode == "burn") {
    // The mirror of dodge: a zero source would divide by zero below, so a white backdrop stays
    // white and a darker one goes black where the layers overlap.
    if (std::fabs(s) < eps && std::fabs(b - ba) < eps) return f + b * (1 - sa);
    if (std::fabs(s) < eps) return b * (1 - sa);
    double r = 1;
    if (ba > eps) r = std::min((1 - b / ba) * sa / s, 1.0);
    return f * (1 - r) + out;
  }
  if (mode == "soft_light") {
    // The plain backdrop colour, which the curves below need; a transparent backdrop gives 0
    // instead of a division by zero.
    const double m = ba > eps ? b / ba : 0;
    if (2 * s <= sa) return b * (sa + (2 * s - sa) * (1 - m)) + out;
    // At or below a quarter the cubic replaces the square root. Both give 0.25 at m = 0.25 (0.25 -
    // 0.75 + 0.75 and 0.5 - 0.25), so the curve has no step there.
    if (4 * b <= ba)
      return ba * (2 * s - sa) * (16 * m * m * m - 12 * m * m + 3 * m) + s - s * ba + b;
    return ba * (2 * s - sa) * (std::sqrt(m) - m) + s - s * ba + b;
  }
  // Reached by "normal" and by any name not matched above: plain source over backdrop.
  return s + b * (1 - sa);
}

// Blends one RGBA pixel with straight alpha: premultiplies both inputs, runs each colour through
// reference_channel, then divides by the combined alpha. Opacity scales the source alpha alone.
// Half-opaque white over opaque black in normal mode gives p = 0.5 and a = 1, so 127.5 rounds to
// 128.
std::array<int, 4> reference_pixel(std::string_view mode, const uint8_t* B, const uint8_t* S,
                                   double opacity) {
  const double sa = S[3] / 255.0 * opacity, ba = B[3] / 255.0;
  const double a = std::clamp(sa + ba - sa * ba, 0.0, 1.0);
  std::array<int, 4> out{};
  for (int c = 0; c < 3; ++c) {
    const double p = reference_channel(mode, S[c] / 255.0 * sa, B[c] / 255.0 * ba, sa, ba);
    // A pixel with no coverage has no colour to recover, so it is written as 0 rather than divided
    // by a zero alpha.
    out[c] = a > 1e-7 ? static_cast<int>(std::round(std::clamp(p / a, 0.0, 1.0) * 255)) : 0;
  }
  out[3] = static_cast<int>(std::round(a * 255));
  return out;
}

// Both spellings of dodge and burn are listed, so these fourteen names cover twelve distinct
// modes.
constexpr std::string_view kModes[] = {
    "normal", "multiply",   "screen", "overlay",    "darken",     "lighten",    "color_dodge",
    "dodge",  "color_burn", "burn",   "hard_light", "soft_light", "difference", "exclusion"};

// Backdrop and source pixels chosen to reach every branch: opaque, translucent, transparent,
// black, white, saturated, quarter-alpha soft-light points.
const std::vector<std::array<uint8_t, 8>> kPixelTable = {
    {0, 0, 0, 255, 255, 255, 255, 255},    {255, 255, 255, 255, 0, 0, 0, 255},
    {128, 64, 32, 255, 200, 100, 50, 255}, {10, 200, 90, 128, 250, 5, 128, 200},
    {60, 60, 60, 255, 255, 0, 255, 255},   {40, 120, 240, 64, 128, 128, 128, 128},
    {0, 0, 0, 0, 90, 80, 70, 255},         {90, 80, 70, 255, 0, 0, 0, 0},
    {255, 0, 0, 255, 255, 0, 0, 128},      {16, 16, 16, 64, 200, 200, 200, 255},
    {63, 63, 63, 252, 255, 255, 255, 255}, {1, 2, 3, 4, 250, 251, 252, 253},
};

// Runs the pixel table through each mode at three opacities as one buffer and compares it with
// reference_pixel. One step of slack absorbs rounding differences, including opacity being
// narrowed to float for the tested call but kept in double for the reference.
TEST(BlendModes, EveryModeMatchesItsFormulaWithinOneStep) {
  for (std::string_view mode : kModes) {
    for (double opacity : {1.0, 0.75, 0.3}) {
      std::vector<uint8_t> back, src;
      for (const auto& row : kPixelTable) {
        // The first four bytes of a table row are the backdrop pixel and the last four the source
        // pixel.
        back.insert(back.end(), row.begin(), row.begin() + 4);
        src.insert(src.end(), row.begin() + 4, row.end());
      }
      auto out = blend_layer_pixels(back, src, static_cast<float>(opacity), mode);
      for (size_t i = 0; i < kPixelTable.size(); ++i) {
        auto ref = reference_pixel(mode, &back[i * 4], &src[i * 4], opacity);
        for (int c = 0; c < 4; ++c) {
          EXPECT_LE(std::abs(int(out[i * 4 + c]) - ref[c]), 1)
              << mode << " opacity " << opacity << " pixel " << i << " channel " << c;
        }
      }
    }
  }
}

// The fixed seed makes the random frames repeat on each run. Aliases must match byte for byte,
// while the swapped overlay comparison allows one step because the two calls take different routes
// to the same value.
TEST(BlendModes, AliasesGiveIdenticalFramesAndOverlayIsHardLightSwapped) {
  std::mt19937 rng(7);
  std::vector<uint8_t> back(64 * 48 * 4), src(64 * 48 * 4);
  for (auto& v : back) v = static_cast<uint8_t>(rng());
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  EXPECT_EQ(blend_layer_pixels(back, src, 0.8f, "dodge"),
            blend_layer_pixels(back, src, 0.8f, "color_dodge"));
  EXPECT_EQ(blend_layer_pixels(back, src, 0.8f, "burn"),
            blend_layer_pixels(back, src, 0.8f, "color_burn"));
  // Overlay is hard light with the layers swapped (at full opacity both alphas stay whole).
  EXPECT_NE(blend_layer_pixels(back, src, 1.0f, "overlay"),
            blend_layer_pixels(back, src, 1.0f, "hard_light"));
  const auto overlay = blend_layer_pixels(back, src, 1.0f, "overlay");
  const auto swapped = blend_layer_pixels(src, back, 1.0f, "hard_light");
  for (size_t i = 0; i < overlay.size(); ++i) {
    ASSERT_LE(std::abs(int(overlay[i]) - int(swapped[i])), 1) << i;
  }
  const auto normal = blend_layer_pixels(back, src, 0.8f, "normal");
  EXPECT_EQ(blend_layer_pixels(back, src, 0.8f, ""), normal);
  // Names are matched exactly. A capital letter or a hyphen makes the name unknown, and an unknown
  // name blends as normal instead of failing.
  EXPECT_EQ(blend_layer_pixels(back, src, 0.8f, "Multiply"), normal);
  EXPECT_EQ(blend_layer_pixels(back, src, 0.8f, "hard-light"), normal);
}

// A light source in soft light lightens a dark backdrop, and the result runs on smoothly
// where the backdrop crosses a quarter of its alpha (the cubic below, the square root above).
TEST(BlendModes, SoftLightLightensDarkBackdropsWithoutAJumpAtAQuarter) {
  struct Case {
    uint8_t back, back_alpha, src;
  };
  // 63 and 64 sit on either side of a quarter (0.247 and 0.251). The last case has a translucent
  // backdrop, so the uncovered part of the source contributes too.
  const Case cases[] = {{0, 255, 255},  {20, 255, 255}, {60, 255, 255}, {63, 255, 255},
                        {64, 255, 255}, {68, 255, 255}, {40, 255, 200}, {30, 128, 230}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> back = {c.back, c.back, c.back, c.back_alpha};
    const std::vector<uint8_t> src = {c.src, c.src, c.src, 255};
    const auto out = blend_layer_pixels(back, src, 1.0f, "soft_light");
    // Soft light of an opaque source, Cb + (2 Cs - 1) (D(Cb) - Cb), where the backdrop
    // covers; the source itself where it does not.
    const double cb = c.back / 255.0, cs = c.src / 255.0, ba = c.back_alpha / 255.0;
    // With a white source the blended value is simply d: a backdrop of 20 gives cb = 0.0784 and d
    // = 0.2476, which is 63 after scaling.
    const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
    const double blended = cb + (2 * cs - 1) * (d - cb);
    // The source is opaque, so the combined alpha is 1 and no division by it is needed.
    const int want = static_cast<int>(std::round((ba * blended + (1 - ba) * cs) * 255));
    // Holds because the sources listed are all above one half, which makes 2 * cs - 1 positive,
    // and d is never below cb. A source darker than half would break this check.
    EXPECT_GE(out[0], c.back) << int(c.back) << " under " << int(c.src);
    EXPECT_LE(std::abs(int(out[0]) - want), 1) << int(c.back) << " under " << int(c.src);
  }
  // Neighbouring backdrop values either side of a quarter give neighbouring results.
  const auto at = [](uint8_t v) {
    return blend_layer_pixels(std::vector<uint8_t>{v, v, v, 255},
                              std::vector<uint8_t>{255, 255, 255, 255}, 1.0f, "soft_light")[0];
  };
  // The formula gives 127 for 63 and 128 for 64; the limit of 2 leaves room for a rounding step.
  EXPECT_LE(std::abs(int(at(63)) - int(at(64))), 2);
}

// Pins the numeric ids. An unknown name and an absent one both map to 0, and the short aliases
// share the id of the long name.
TEST(BlendModes, ModeNumbers) {
  EXPECT_EQ(blend_mode_id("Multiply"), 0u);
  EXPECT_EQ(blend_mode_id("dodge"), 6u);
  EXPECT_EQ(blend_mode_id("burn"), 7u);
  EXPECT_EQ(blend_mode_id(std::nullopt), 0u);
  EXPECT_EQ(blend_mode_id("exclusion"), 11u);
  // Going from id to name and back must return the same id. The loop starts at 1 because 0 also
  // stands for unknown names.
  for (uint32_t id = 1; id < 12; ++id) EXPECT_EQ(blend_mode_id(blend_mode_name(id)), id);
}

TEST(BlendModes, OpacityZeroKeepsTheBackdropInEveryMode) {
  std::vector<uint8_t> back = {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0};
  std::vector<uint8_t> src = {200, 100, 0, 255, 0, 0, 0, 255, 9, 9, 9, 9};
  // The third backdrop pixel has alpha 0, so its leftover colour 70, 80, 90 is cleared rather than
  // carried through.
  const std::vector<uint8_t> expect = {10, 20, 30, 255, 40, 50, 60, 128, 0, 0, 0, 0};
  for (std::string_view mode : kModes) {
    EXPECT_EQ(blend_layer_pixels(back, src, 0.0f, mode), expect) << mode;
  }
  EXPECT_EQ(composite_normal_over(back, src, 0.0f), expect);
}

// NaN and positive infinity count as full opacity, negative infinity as zero. The same rule is
// checked for blend_layer_pixels, composite_normal_over and composite_layer_bytes, so a change to
// one must be matched in the others.
TEST(BlendModes, NonFiniteOpacityIsDefined) {
  std::vector<uint8_t> back = {10, 20, 30, 255};
  std::vector<uint8_t> src = {200, 100, 0, 128};
  const auto full = blend_layer_pixels(back, src, 1.0f, "screen");
  const auto none = blend_layer_pixels(back, src, 0.0f, "screen");
  EXPECT_EQ(blend_layer_pixels(back, src, std::numeric_limits<float>::quiet_NaN(), "screen"), full);
  EXPECT_EQ(blend_layer_pixels(back, src, std::numeric_limits<float>::infinity(), "screen"), full);
  EXPECT_EQ(blend_layer_pixels(back, src, -std::numeric_limits<float>::infinity(), "screen"), none);
  EXPECT_EQ(composite_normal_over(back, src, std::numeric_limits<float>::quiet_NaN()),
            composite_normal_over(back, src, 1.0f));
  auto r = composite_layer_bytes(back, 1, 1, src, 1, 1, std::nullopt,
                                 std::numeric_limits<float>::quiet_NaN(), true, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, composite_normal_over(back, src, 1.0f));
}

// Compares a run at the default parallelism with a run limited to one thread; the bytes must be
// equal, with no tolerance.
TEST(BlendModes, ResultsDoNotDependOnThreadCount) {
  std::mt19937 rng(3);
  std::vector<uint8_t> back(300 * 200 * 4), src(300 * 200 * 4);
  for (auto& v : back) v = static_cast<uint8_t>(rng());
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  const auto many = blend_layer_pixels(back, src, 0.6f, "soft_light");
  // The limit applies from here until the object is destroyed at the end of the test, so the
  // parallel result has to be computed before this line.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  EXPECT_EQ(blend_layer_pixels(back, src, 0.6f, "soft_light"), many);
}

// White at half opacity over black is 127.5, which rounds up to 128. Where neither pixel has any
// alpha, both colours are dropped and the result is all zero.
TEST(BlendNormalOver, HalfWhiteOnBlackAndTransparentPixels) {
  EXPECT_EQ(composite_normal_over(std::vector<uint8_t>{0, 0, 0, 255},
                                  std::vector<uint8_t>{255, 255, 255, 255}, 0.5f),
            (std::vector<uint8_t>{128, 128, 128, 255}));
  EXPECT_EQ(composite_normal_over(std::vector<uint8_t>{9, 9, 9, 0},
                                  std::vector<uint8_t>{7, 7, 7, 0}, 1.0f),
            (std::vector<uint8_t>{0, 0, 0, 0}));
  // Opaque source over opaque backdrop in normal mode yields the source exactly.
  EXPECT_EQ(blend_layer_pixels(std::vector<uint8_t>{1, 2, 3, 255},
                               std::vector<uint8_t>{4, 5, 6, 255}, 1.0f, "normal"),
            (std::vector<uint8_t>{4, 5, 6, 255}));
}

// Composites a whole buffer, then the same pixels one at a time, and demands identical bytes, so a
// batched loop and its single-pixel remainder must round the same way. The formula check allows
// one step.
TEST(BlendNormalOver, VectorAndSinglePixelPathsAgreeAndMatchTheFormula) {
  std::mt19937 rng(11);
  // 221 pixels is an odd count, so a loop handling an even number per step has a remainder to
  // finish.
  const size_t n = 17 * 13;
  std::vector<uint8_t> base(n * 4), layer(n * 4);
  for (auto& v : base) v = static_cast<uint8_t>(rng());
  for (auto& v : layer) v = static_cast<uint8_t>(rng());
  // Even pixels get alpha 0 and odd ones 255. Pixels 0 and 1 are used again by the exact checks at
  // the end.
  for (size_t i = 0; i < 8; ++i) layer[i * 4 + 3] = i % 2 ? 255 : 0;  // full and empty cover
  for (float opacity : {1.0f, 0.5f, 0.2f}) {
    const auto whole = composite_normal_over(base, layer, opacity);
    for (size_t i = 0; i < n; ++i) {
      auto one = composite_normal_over(std::span(base).subspan(i * 4, 4),
                                       std::span(layer).subspan(i * 4, 4), opacity);
      ASSERT_EQ(one, std::vector<uint8_t>(whole.begin() + i * 4, whole.begin() + i * 4 + 4)) << i;
      // c is the layer's cover after opacity, d the base alpha and e the combined alpha that the
      // mixed colour is divided by.
      const double c = layer[i * 4 + 3] / 255.0 * opacity, d = base[i * 4 + 3] / 255.0;
      const double e = d * (1 - c) + c;
      for (int k = 0; k < 3; ++k) {
        const double ref =
            e > 0 ? std::round((base[i * 4 + k] * d * (1 - c) + layer[i * 4 + k] * c) / e) : 0;
        EXPECT_LE(std::abs(whole[i * 4 + k] - ref), 1.0) << i;
      }
      EXPECT_LE(std::abs(whole[i * 4 + 3] - std::round(e * 255)), 1.0) << i;
    }
  }
  // Full opacity over an opaque layer pixel is the layer exactly; empty cover keeps the base.
  const auto out = composite_normal_over(base, layer, 1.0f);
  EXPECT_EQ((std::vector<uint8_t>(out.begin() + 4, out.begin() + 8)),
            (std::vector<uint8_t>(layer.begin() + 4, layer.begin() + 8)));
  // A base pixel with alpha 0 would come out as zeros whatever its colour, so the exact comparison
  // only applies when it has some alpha.
  if (base[3] != 0) {
    EXPECT_EQ((std::vector<uint8_t>(out.begin(), out.begin() + 4)),
              (std::vector<uint8_t>(base.begin(), base.begin() + 4)));
  }
}

// Weights above 1 count as full, and so does a shortfall of 0.0000005, but 0.000002 does not. NaN
// is not full.
TEST(BlendChannelOpacity, FullTestAndAlphaOnlyMix) {
  EXPECT_TRUE(channel_opacity_is_full({1, 1, 1, 1}));
  EXPECT_TRUE(channel_opacity_is_full({2, 5, 1, 1}));
  EXPECT_TRUE(channel_opacity_is_full({0.9999995f, 1, 1, 1}));
  EXPECT_FALSE(channel_opacity_is_full({0.999998f, 1, 1, 1}));
  EXPECT_FALSE(channel_opacity_is_full({1, 1, 1, 0.99f}));
  EXPECT_FALSE(channel_opacity_is_full({1, std::numeric_limits<float>::quiet_NaN(), 1, 1}));
  std::vector<uint8_t> base = {0, 0, 0, 0}, result = {200, 100, 50, 200};
  // The weight mixes from base to result per channel: alpha goes from 0 towards 200 by half,
  // giving 100, while colour at weight 1 stays as it was.
  apply_channel_opacity(base, result, {1, 1, 1, 0.5f});
  EXPECT_EQ(result, (std::vector<uint8_t>{200, 100, 50, 100}));
  // Although NaN fails the full test, mixing treats it as weight 1: red stays 200 rather than
  // moving to the base value 0.
  apply_channel_opacity(base, result, {std::numeric_limits<float>::quiet_NaN(), 1, 1, 1});
  EXPECT_EQ(result, (std::vector<uint8_t>{200, 100, 50, 100}));
}

// The output takes the layer's size. The boolean argument decides whether a base of another size
// still takes part.
TEST(BlendCompositeLayerBytes, SizeChangeKeepsOrResamplesTheBase) {
  const auto base = solid(1024, 768, 255, 0, 0, 255);
  auto layer = solid(800, 600, 0, 0, 255, 128);
  // With the flag off, a normal blend at full opacity returns the layer untouched; its alpha of
  // 128 shows that no red was placed beneath it.
  auto kept = composite_layer_bytes(*base.bytes, 1024, 768, *layer.bytes, 800, 600, "normal", 1.0f,
                                    false, std::nullopt);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, *layer.bytes);
  auto over = composite_layer_bytes(*base.bytes, 1024, 768, *layer.bytes, 800, 600, std::nullopt,
                                    1.0f, true, std::nullopt);
  ASSERT_TRUE(over.has_value());
  ASSERT_EQ(over->size(), size_t{800} * 600 * 4);
  // Red base resampled (a flat colour stays flat) with half-alpha blue over it.
  EXPECT_EQ((std::vector<uint8_t>(over->begin(), over->begin() + 4)),
            composite_normal_over(std::vector<uint8_t>{255, 0, 0, 255},
                                  std::vector<uint8_t>{0, 0, 255, 128}, 1.0f));
  // 16 bytes cannot hold a 4x4 RGBA image, which needs 64, so the call must return an error
  // instead of reading past the end.
  std::vector<uint8_t> short_base(16);
  auto bad = composite_layer_bytes(short_base, 4, 4, *layer.bytes, 800, 600, "multiply", 1.0f,
                                   false, std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Composite: failed to read base image data");
}

// The mask has one byte per pixel: 0 restores all four base channels and 255 keeps the effect's
// result. A short mask or mismatched dimensions give an error.
TEST(BlendMaskedMatte, MixesThroughTheMask) {
  std::vector<uint8_t> base = {10, 20, 30, 40, 50, 60, 70, 80};
  std::vector<uint8_t> result = {200, 200, 200, 200, 100, 100, 100, 100};
  auto r0 = result;
  ASSERT_TRUE(apply_masked_matte(base, 2, 1, r0, 2, 1, std::vector<uint8_t>{0, 0}).has_value());
  EXPECT_EQ(r0, base);
  auto r1 = result;
  ASSERT_TRUE(apply_masked_matte(base, 2, 1, r1, 2, 1, std::vector<uint8_t>{255, 255}).has_value());
  EXPECT_EQ(r1, result);
  auto r2 = result;
  auto err = apply_masked_matte(base, 2, 1, r2, 2, 1, std::vector<uint8_t>{255});
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error(), "Masked Matte mask byte count 1 is smaller than 2x1");
  // 1x2 and 2x1 hold the same number of pixels, so this shows that width and height are compared,
  // not just the byte count.
  EXPECT_EQ(apply_masked_matte(base, 2, 1, r2, 1, 2, std::vector<uint8_t>{0, 0}).error(),
            "Masked Matte effect dimensions 1x2 do not match input 2x1");
}

// Only alpha changes, to (alpha * mask + 127) / 255 in integers: 200 with mask 100 gives 20127 /
// 255 = 78. The surplus fourth mask byte is ignored, so a mask may be longer than the image but
// not shorter.
TEST(BlendMasks, AlphaMultiplyAndMaskWrapping) {
  std::vector<uint8_t> px = {1, 2, 3, 200, 4, 5, 6, 255, 7, 8, 9, 255};
  ASSERT_TRUE(
      multiply_alpha_by_mask(px, 3, 1, std::vector<uint8_t>{100, 128, 255, 99}).has_value());
  EXPECT_EQ(px, (std::vector<uint8_t>{1, 2, 3, 78, 4, 5, 6, 128, 7, 8, 9, 255}));
  std::vector<uint8_t> short_px(11);
  EXPECT_EQ(multiply_alpha_by_mask(short_px, 3, 1, std::vector<uint8_t>{1, 1, 1}).error(),
            "Image buffer too small");
  EXPECT_EQ(multiply_alpha_by_mask(px, 3, 1, std::vector<uint8_t>{1, 1}).error(),
            "Alpha mask byte count 2 is smaller than 3x1");
  std::vector<uint8_t> empty;
  // A zero width needs no bytes, so empty buffers succeed.
  EXPECT_TRUE(multiply_alpha_by_mask(empty, 0, 5, empty).has_value());
  // Every alpha and mask value: the shift-multiply equals the integer quotient.
  std::vector<uint8_t> all(256 * 4);
  // Each pass holds the 256 alpha values in one row under a constant mask, covering all 65536
  // pairs exactly.
  for (uint32_t m = 0; m < 256; ++m) {
    for (uint32_t a = 0; a < 256; ++a) all[a * 4 + 3] = static_cast<uint8_t>(a);
    std::vector<uint8_t> mask(256, static_cast<uint8_t>(m));
    auto copy = all;
    ASSERT_TRUE(multiply_alpha_by_mask(copy, 256, 1, mask).has_value());
    for (uint32_t a = 0; a < 256; ++a) ASSERT_EQ(copy[a * 4 + 3], (a * m + 127) / 255);
  }
  EXPECT_EQ(layer_mask_from_bytes(2, 4, std::vector<uint8_t>(6), 1).error(),
            "Mask byte count 6 does not match 2x4");
}

// b and c share order 1 and keep their input sequence, while a moves last with order 2. The
// disabled item is dropped, and so is the group whose only child is disabled.
TEST(BlendNormalize, DisabledItemsGoAndOrderIsStable) {
  StackItem a = fill("a", 1, 1, 1), b = fill("b", 2, 2, 2), c = fill("c", 3, 3, 3);
  as_effect(a).order = 2;
  as_effect(b).order = 1;
  as_effect(c).order = 1;
  StackItem off = fill("off", 0, 0, 0);
  as_effect(off).enabled = false;
  StackItem empty_group = group("g", {off});
  auto out = normalize_stack_items({a, off, b, c, empty_group});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(as_effect(out[0]).id, "b");
  EXPECT_EQ(as_effect(out[1]).id, "c");
  EXPECT_EQ(as_effect(out[2]).id, "a");
}

// The patch finds its target by id inside the group and sets the four composite fields on that
// child, leaving the group's own enabled flag and opacity alone.
TEST(BlendCompositePatch, PatchesAGroupChildOnly) {
  std::vector<StackItem> items = {group("g", {fill("child", 1, 1, 1)})};
  LayerCompositeState patch{false, 0.25f, "screen", ChannelOpacity{1, 1, 1, 0.5f}};
  EXPECT_TRUE(apply_composite_patch(items, "child", patch));
  const auto& g = std::get<GroupDescriptor>(items[0].value);
  EXPECT_TRUE(g.enabled);
  EXPECT_FALSE(g.opacity.has_value());
  const auto& e = std::get<EffectDescriptor>(g.children[0].value);
  EXPECT_FALSE(e.enabled);
  EXPECT_EQ(e.opacity, 0.25f);
  EXPECT_EQ(e.blendMode, "screen");
  EXPECT_TRUE(e.channelOpacity.has_value());
  // Copied after the successful patch, so the comparison shows that an unknown id returns false
  // and changes nothing.
  auto before = items;
  EXPECT_FALSE(apply_composite_patch(items, "nope", patch));
  EXPECT_EQ(items, before);
}

}  // namespace
}  // namespace quorvane::pixel
