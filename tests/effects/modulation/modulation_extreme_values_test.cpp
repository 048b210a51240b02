// An infinite scan direction has no direction: it scans as 0 degrees.
#include <gtest/gtest.h>

#include <limits>

#include "effects/modulation/modulation.h"

namespace quorvane::effects {
namespace {

TEST(ModulationExtremeValues, AnInfiniteScanDirectionScansAsZero) {
  ModulationParameters zero;
  zero.scanDirection = 0.0f;
  // The reference block uses the same 12 x 7 frame and the same defaults as the blocks below, so
  // the direction is the only thing that can make them differ.
  const auto want = modulation_resident_params(zero, 12, 7).block;
  for (const float direction :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    ModulationParameters p;
    p.scanDirection = direction;
    const auto b = modulation_resident_params(p, 12, 7).block;
    // These four values describe the scan lines, and exact equality also rules out a NaN, which
    // never equals anything.
    EXPECT_EQ(b.n_lines, want.n_lines) << direction;
    EXPECT_EQ(b.slope, want.slope) << direction;
    EXPECT_EQ(b.line_off, want.line_off) << direction;
    EXPECT_EQ(b.major_x, want.major_x) << direction;
  }
}

}  // namespace
}  // namespace quorvane::effects
