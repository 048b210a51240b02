/*
 * Runs the equaliser parameter reader, with borrowed and with moved values, over a table of JSON
 * texts and checks the fields or the exact error of each.
 */
#include "effects/fft_equalizer/fft_eq_parameters.h"

#include <gtest/gtest.h>

#include <vector>

#include "effects/shared/record_cases.h"

namespace {

using namespace quorvane::effects;
using record_cases::Case;
using R = FftEqParameters;

std::expected<R, std::string> borrowed(const qj::Value& v) {
  return parse_fft_eq_parameters(v);
}
std::expected<R, std::string> owned(qj::Value&& v) {
  return parse_fft_eq_parameters(std::move(v));
}

void expect_defaults(const R& p) {
  EXPECT_EQ(p.preset, "flat");
  EXPECT_EQ(p.bandCount, 10u);
  EXPECT_EQ(p.gain, 1.0f);
  EXPECT_TRUE(p.bandGains.empty());
  EXPECT_EQ(p.phaseScramble, 0.0f);
  EXPECT_EQ(p.phaseLowBand, 1u);
  EXPECT_EQ(p.phaseHighBand, 10u);
  EXPECT_EQ(p.phaseSeed, 0u);
  EXPECT_EQ(p.windowFalloff, 0.05f);
  EXPECT_TRUE(p.useLogSpacing);
}

auto bands(uint32_t n) {
  return [n](const R& p) { EXPECT_EQ(p.bandCount, n); };
}
auto gains(std::vector<float> g) {
  return [g](const R& p) { EXPECT_EQ(p.bandGains, g); };
}

TEST(FftEqParameters, Cases) {
  // `bandCount` is rounded and clamped to 32 bits instead of refused: 12.5 gives 13, -3 gives 0
  // and 1e12 gives 4294967295, while 500 passes, since the cap of 64 bands is applied later by
  // `fft_eq_gpu_params`. In `bandGains`, null and gaps become 1.0: keys `0` and `2` give three
  // gains with 1.0 between them, and the key `x` is skipped although its value is a string. When
  // several fields are malformed, the error is for the key that sorts first, so `bandGains` is
  // reported before `preset`.
  std::vector<Case<R>> cases = {
      {"{}", "", expect_defaults},
      {"[]", "", expect_defaults},
      {R"({"bands":"x","BandCount":3})", "", expect_defaults},
      {R"({"bandGains":null})", "", expect_defaults},
      {R"({"bandCount":12.5})", "", bands(13)},
      {R"({"bandCount":12.4})", "", bands(12)},
      {R"({"bandCount":-3})", "", bands(0)},
      {R"({"bandCount":1e12})", "", bands(4294967295u)},
      {R"({"bandCount":500})", "", bands(500)},
      {R"({"bandGains":[2,null,0.5]})", "", gains({2.0f, 1.0f, 0.5f})},
      {R"({"bandGains":{"0":3,"2":4,"x":"skipped"}})", "", gains({3.0f, 1.0f, 4.0f})},
      {R"({"phaseLowBand":5,"phaseHighBand":2})", "",
       [](const R& p) {
         // A low band above the high one is kept as read; `fft_eq_gpu_params` settles it later by
         // raising the high band to the low one, as from 8 and 3 to 8 and 8.
         EXPECT_EQ(p.phaseLowBand, 5u);
         EXPECT_EQ(p.phaseHighBand, 2u);
       }},
      {R"(["vintage",12,2,[1,2],0.5,2,8,3,0.1,false])", "",
       [](const R& p) {
         EXPECT_EQ(p.preset, "vintage");
         EXPECT_EQ(p.bandCount, 12u);
         // The 2 before the nested array is `gain`, so the array is the fourth element.
         EXPECT_EQ(p.bandGains, (std::vector<float>{1.0f, 2.0f}));
         EXPECT_EQ(p.phaseSeed, 3u);
         EXPECT_FALSE(p.useLogSpacing);
       }},
      {R"(["flat",10,1,null,0,1,10,0,0.05,true,0])",
       "invalid length 11, expected fewer elements in array"},
      {R"({"bandCount":"12"})", "expected numeric value"},
      {R"({"phaseSeed":null})", "expected numeric value"},
      {R"({"bandGains":[1,"2"]})", "array element is not a number"},
      {R"({"bandGains":{"1":true}})", "object value is not a number"},
      {R"({"bandGains":"1,2"})", "expected array or numeric-keyed object"},
      {R"({"gain":"1"})", "invalid type: string \"1\", expected f32"},
      {R"({"useLogSpacing":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"useLogSpacing":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"preset":3})", "invalid type: integer `3`, expected a string"},
      {R"({"windowFalloff":"w","useLogSpacing":1,"preset":2,"phaseSeed":"s","bandGains":true,)"
       R"("bandCount":"b"})",
       "expected numeric value"},
      {R"({"windowFalloff":"w","useLogSpacing":1,"preset":2,"bandGains":true})",
       "expected array or numeric-keyed object"},
      {"null", "invalid type: null, expected struct FftEqParameters"},
      {R"("f")", "invalid type: string \"f\", expected struct FftEqParameters"},
  };
  record_cases::run<R>(cases, borrowed, owned);
}

}  // namespace
