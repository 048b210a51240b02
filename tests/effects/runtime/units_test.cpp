/*
 * Pins down how effect lengths, angles and float-to-integer conversions behave at their edges.
 * Lengths turn a value and a unit string into pixels against the frame size, and the three
 * resolvers differ in which strings count as percent. The saturating, rounding and byte
 * conversions must give a defined result even for NaN or huge input.
 */
#include "effects/runtime/units.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quorvane::effects::runtime {
namespace {

TEST(RuntimeUnits, PercentUnitsAreExactAndCaseSensitive) {
  struct Case {
    const char* unit;
    float expected;
  };
  // 10 on a 400 x 200 frame: percent of the shorter side.
  for (const Case& c :
       {Case{"%", 20.0f}, Case{"percent", 20.0f}, Case{"px", 10.0f}, Case{"Percent", 10.0f},
        Case{"pct", 10.0f}, Case{"PERCENT", 10.0f}, Case{"", 10.0f}, Case{"% ", 10.0f}}) {
    // An unmatched unit, even the empty string, leaves the value in pixels: "%" gives 10% of 200 =
    // 20, while "pct" gives 10.
    EXPECT_FLOAT_EQ(resolve_percent_length(10.0f, c.unit, 400, 200), c.expected) << c.unit;
  }
}

TEST(RuntimeUnits, OtherLengthRules) {
  // Only "%" under the optics rule; only "px" means pixels under the mosh rule.
  EXPECT_FLOAT_EQ(resolve_percent_sign_length(10, "%", 400, 200), 20);
  EXPECT_FLOAT_EQ(resolve_percent_sign_length(10, "percent", 400, 200), 10);
  EXPECT_FLOAT_EQ(resolve_px_or_percent_length(10, "px", 400, 200), 10);
  EXPECT_FLOAT_EQ(resolve_px_or_percent_length(10, "%", 400, 200), 20);
  // Here the fallback is reversed: an unknown unit is read as percent.
  EXPECT_FLOAT_EQ(resolve_px_or_percent_length(10, "other", 400, 200), 20);
}

TEST(RuntimeUnits, PercentBases) {
  EXPECT_FLOAT_EQ(resolve_percent_length(50, "%", LengthBasis::min_side, 800, 600), 300);
  EXPECT_FLOAT_EQ(resolve_percent_length(50, "%", LengthBasis::width, 800, 600), 400);
  EXPECT_FLOAT_EQ(resolve_percent_length(50, "%", LengthBasis::height, 800, 600), 300);
  // The diagonal is sqrt(800² + 600²) = 1000, so 50% is 500.
  EXPECT_FLOAT_EQ(resolve_percent_length(50, "%", LengthBasis::diagonal, 800, 600), 500);
  EXPECT_FLOAT_EQ(resolve_percent_length(50, "px", LengthBasis::diagonal, 800, 600), 50);
}

TEST(RuntimeUnits, ConversionsSaturate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(saturate_i32(nan), 0);
  EXPECT_EQ(saturate_i32(3e9f), 2147483647);
  EXPECT_EQ(saturate_i32(-3e9f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(saturate_u32(nan), 0u);
  EXPECT_EQ(saturate_u32(-5.0f), 0u);
  EXPECT_EQ(saturate_u32(1e10f), 4294967295u);
  EXPECT_EQ(round_to_i32(2.5f), 3);
  EXPECT_EQ(round_to_i32(-2.5f), -3);
  // The largest float below 0.5: adding 0.5 in float arithmetic yields exactly 1, so rounding by
  // floor(x + 0.5) would fail here.
  EXPECT_EQ(round_to_u32(0.49999997f), 0u);
}

TEST(RuntimeUnits, ByteConversionRoundsHalfAwayAndClamps) {
  EXPECT_EQ(to_byte(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(to_byte(-3.0f), 0);
  EXPECT_EQ(to_byte(0.49999997f), 0);
  EXPECT_EQ(to_byte(0.5f), 1);
  EXPECT_EQ(to_byte(127.5f), 128);
  EXPECT_EQ(to_byte(254.4f), 254);
  // The half rounds up to 255, which is still in range; larger values clamp.
  EXPECT_EQ(to_byte(254.5f), 255);
  EXPECT_EQ(to_byte(1e9f), 255);
  EXPECT_EQ(to_byte(std::numeric_limits<float>::infinity()), 255);
}

TEST(RuntimeUnits, AnglesAndClamps) {
  EXPECT_FLOAT_EQ(deg_to_rad(180.0f), 180.0f * 0.017453292f);
  EXPECT_EQ(clamp_range(5, 0, 3), 3);
  EXPECT_EQ(clamp_range(-1, 0, 3), 0);
  // Lower bound first, then upper: an inverted range gives the upper bound.
  EXPECT_EQ(clamp_range(5, 10, 3), 3);
}

}  // namespace
}  // namespace quorvane::effects::runtime
