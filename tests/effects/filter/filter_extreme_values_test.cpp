// Filters given radii, sigmas and sample counts far beyond any frame: each answers a frame of
// the input's size with kernels no wider than the frame (taps past the frame's edge are
// summed into the edge tap) and at most 256 samples a pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "effects/filter/filter_module.h"
#include "effects/runtime/convolution.h"
#include "json/value.h"

namespace quorvane::effects {
namespace {

using ExtremeBytes = std::vector<uint8_t>;

ExtremeBytes extreme_ramp(uint32_t w, uint32_t h) {
  ExtremeBytes f(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < f.size(); ++i)
    f[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i * 37 % 251);
  return f;
}

PhotonEffectParams extreme_params(const std::string& json_text) {
  auto p = parse_photon_effect_params(json::Value::parse(json_text));
  EXPECT_TRUE(p) << (p ? "" : p.error());
  return p ? *p : PhotonEffectParams{};
}

TEST(FilterExtremeValues, HugeRadiiSigmasAndSampleCountsAnswerAFrame) {
  const char* cases[] = {
      R"({"effectType":"gaussian_blur","sigma":1e30})",
      R"({"effectType":"gaussian_blur","sigma":1e6})",
      R"({"effectType":"blur","radius":2147483647})",
      R"({"effectType":"box_blur","radius":2147483647})",
      R"({"effectType":"box_blur","radius":1000000000})",
      R"({"effectType":"sharpen","blurRadius":1e9,"blurRadiusUnit":"px"})",
      R"({"effectType":"sharpen","blurRadius":1e30})",
      R"({"effectType":"motion_blur","samples":4294967295})",
      R"({"effectType":"zoom_blur","samples":4294967295})",
      R"({"effectType":"spin_blur","samples":4294967295})",
      R"({"effectType":"tilt_shift_blur","samples":4294967295})",
  };
  const ExtremeBytes px = extreme_ramp(12, 7);
  for (const char* text : cases) {
    auto out = run_filter(px, 12, 7, extreme_params(text));
    ASSERT_TRUE(out) << text;
    EXPECT_EQ(out->size(), px.size()) << text;
    // The resident plans carry kernels no wider than the frame either.
    const FilterResidentPlan plan = filter_resident_params(extreme_params(text), 12, 7);
    if (const auto* s = std::get_if<FilterSeparablePlan>(&plan)) {
      EXPECT_LE(s->radius, 12u) << text;
      EXPECT_EQ(s->weights.size(), size_t{s->radius} * 2 + 1) << text;
      EXPECT_NEAR(std::accumulate(s->weights.begin(), s->weights.end(), 0.0), 1.0, 1e-4) << text;
    }
    if (const auto* u = std::get_if<FilterUnsharpPlan>(&plan)) {
      EXPECT_LE(u->radius, 12u) << text;
      EXPECT_EQ(u->weights.size(), size_t{u->radius} * 2 + 1) << text;
    }
  }
}

TEST(FilterExtremeValues, SampleCountsAboveTheCapMatchTheCap) {
  const ExtremeBytes px = extreme_ramp(9, 6);
  for (const std::string kind : {"motion_blur", "zoom_blur", "spin_blur", "tilt_shift_blur"}) {
    const std::string head = R"({"effectType":")" + kind + R"(","angle":40,"samples":)";
    auto capped = run_filter(px, 9, 6, extreme_params(head + "256}"));
    auto huge = run_filter(px, 9, 6, extreme_params(head + "4294967295}"));
    ASSERT_TRUE(capped && huge) << kind;
    EXPECT_EQ(*huge, *capped) << kind;
  }
}

TEST(FilterExtremeValues, InfiniteTiltShiftRadiiBlurAsTheLargestOne) {
  // 1e39 reads as an infinite radius, 3e38 percent of the frame overflows to one; both blur
  // as the largest float radius does, on the CPU and in the resident plan alike.
  const std::string largest =
      R"({"effectType":"tilt_shift_blur","blurRadius":3.4028234663852886e38,"blurRadiusUnit":"px"})";
  const char* endless[] = {
      R"({"effectType":"tilt_shift_blur","blurRadius":1e39,"blurRadiusUnit":"px"})",
      R"({"effectType":"tilt_shift_blur","blurRadius":3e38})",
  };
  const ExtremeBytes px = extreme_ramp(16, 10);
  auto want = run_filter(px, 16, 10, extreme_params(largest));
  ASSERT_TRUE(want);
  const auto want_plan = filter_resident_params(extreme_params(largest), 16, 10);
  ASSERT_TRUE(std::holds_alternative<runtime::PerPixelParams>(want_plan));
  for (const char* text : endless) {
    auto got = run_filter(px, 16, 10, extreme_params(text));
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, *want) << text;
    const auto plan = filter_resident_params(extreme_params(text), 16, 10);
    ASSERT_TRUE(std::holds_alternative<runtime::PerPixelParams>(plan)) << text;
    const float radius = std::get<runtime::PerPixelParams>(plan).params_a.z;
    EXPECT_TRUE(std::isfinite(radius)) << text;
    EXPECT_EQ(radius, std::get<runtime::PerPixelParams>(want_plan).params_a.z) << text;
  }
}

TEST(FilterExtremeValues, EndlessMotionAndSpinValuesBlurAsTheirFiniteLimits) {
  // 1e39 reads as infinity: an endless angle (motion, spin, tilt-shift) has no direction and
  // counts as 0; an endless distance blurs as the longest one, 4096 x (16 + 10 + 1) = 110592 px
  // here, whose samples but the middle one all lie past the frame. The CPU frame and the resident
  // plan agree with the finite form, and the plan carries finite numbers only.
  struct Case {
    const char* endless;
    const char* finite;
  };
  const Case cases[] = {
      {R"({"effectType":"motion_blur","distance":6,"distanceUnit":"px","angle":1e39})",
       R"({"effectType":"motion_blur","distance":6,"distanceUnit":"px","angle":0})"},
      {R"({"effectType":"motion_blur","distance":6,"distanceUnit":"px","angle":-1e39})",
       R"({"effectType":"motion_blur","distance":6,"distanceUnit":"px","angle":0})"},
      {R"({"effectType":"motion_blur","distance":1e39,"distanceUnit":"px","angle":30})",
       R"({"effectType":"motion_blur","distance":110592,"distanceUnit":"px","angle":30})"},
      {R"({"effectType":"motion_blur","distance":-1e39,"distanceUnit":"px","angle":30})",
       R"({"effectType":"motion_blur","distance":-110592,"distanceUnit":"px","angle":30})"},
      {R"({"effectType":"motion_blur","distance":3e38,"angle":90})",
       R"({"effectType":"motion_blur","distance":110592,"distanceUnit":"px","angle":90})"},
      {R"({"effectType":"spin_blur","angle":1e39})", R"({"effectType":"spin_blur","angle":0})"},
      {R"({"effectType":"spin_blur","angle":-1e39})", R"({"effectType":"spin_blur","angle":0})"},
      {R"({"effectType":"tilt_shift_blur","angle":1e39})",
       R"({"effectType":"tilt_shift_blur","angle":0})"},
  };
  const ExtremeBytes px = extreme_ramp(16, 10);
  for (const Case& c : cases) {
    auto got = run_filter(px, 16, 10, extreme_params(c.endless));
    auto want = run_filter(px, 16, 10, extreme_params(c.finite));
    ASSERT_TRUE(got && want) << c.endless;
    EXPECT_EQ(*got, *want) << c.endless;
    const auto plan = filter_resident_params(extreme_params(c.endless), 16, 10);
    const auto want_plan = filter_resident_params(extreme_params(c.finite), 16, 10);
    ASSERT_TRUE(std::holds_alternative<runtime::PerPixelParams>(plan)) << c.endless;
    ASSERT_TRUE(std::holds_alternative<runtime::PerPixelParams>(want_plan)) << c.endless;
    const auto a = std::get<runtime::PerPixelParams>(plan).params_a;
    const auto b = std::get<runtime::PerPixelParams>(want_plan).params_a;
    for (const auto& [lane, x, y] : {std::tuple{'x', a.x, b.x}, std::tuple{'y', a.y, b.y},
                                     std::tuple{'z', a.z, b.z}, std::tuple{'w', a.w, b.w}}) {
      EXPECT_TRUE(std::isfinite(x)) << c.endless << " lane " << lane;
      EXPECT_EQ(x, y) << c.endless << " lane " << lane;
    }
  }
}

TEST(FilterExtremeValues, BoxBlurOfAHugeRadiusAveragesTheClampedEdges) {
  // Row 0, 100, 200 with radius r: every window holds the middle pixel once and the edges
  // about r times each, so every pixel comes out near (0 + 200) / 2.
  const ExtremeBytes px = {0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255};
  auto out =
      run_filter(px, 3, 1, extreme_params(R"({"effectType":"box_blur","radius":2147483647})"));
  ASSERT_TRUE(out);
  for (size_t i = 0; i < out->size(); ++i) EXPECT_EQ((*out)[i], i % 4 == 3 ? 255 : 100) << i;
}

TEST(FilterExtremeValues, LegacySharpenPassesStopOnceTheFrameIsSettled) {
  // Passes that change nothing end the repeat: any count past that gives the settled frame.
  const ExtremeBytes px = extreme_ramp(10, 8);
  auto settled = run_filter(px, 10, 8, extreme_params(R"({"sharpen":2000})"));
  auto endless = run_filter(px, 10, 8, extreme_params(R"({"sharpen":2147483647})"));
  auto few = run_filter(px, 10, 8, extreme_params(R"({"sharpen":1})"));
  ASSERT_TRUE(settled && endless && few);
  EXPECT_EQ(*endless, *settled);
  EXPECT_NE(*few, px);
}

TEST(FilterExtremeValues, GaussianWeightsWithinAFrameFoldTheTailIntoTheEdgeTaps) {
  // Within the extent the weights are gaussian_kernel_1d's own.
  EXPECT_EQ(runtime::gaussian_kernel_within(6, 8), runtime::gaussian_kernel_1d(6));
  EXPECT_EQ(runtime::gaussian_kernel_within(8, 8), runtime::gaussian_kernel_1d(8));
  // Beyond it: the inner weights unchanged, the outer taps carry the rest of each side.
  const std::vector<float> full = runtime::gaussian_kernel_1d(60);
  const std::vector<float> folded = runtime::gaussian_kernel_within(60, 8);
  ASSERT_EQ(folded.size(), 17u);
  for (int i = -7; i <= 7; ++i) EXPECT_NEAR(folded[i + 8], full[i + 60], 1e-6) << i;
  double tail = 0.0;
  for (int i = 8; i <= 60; ++i) tail += full[i + 60];
  EXPECT_NEAR(folded.front(), tail, 1e-5);
  EXPECT_NEAR(folded.back(), tail, 1e-5);
  // A radius whose tail is summed in closed form: nearly flat, half the weight on each edge.
  const std::vector<float> wide = runtime::gaussian_kernel_within(2147483647, 4);
  ASSERT_EQ(wide.size(), 9u);
  EXPECT_NEAR(std::accumulate(wide.begin(), wide.end(), 0.0), 1.0, 1e-5);
  EXPECT_NEAR(wide.front(), 0.5, 1e-3);
  EXPECT_NEAR(wide[4], wide[5], 1e-6);
}

}  // namespace
}  // namespace quorvane::effects
