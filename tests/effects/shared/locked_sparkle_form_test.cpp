// The written form of locked sparkle positions, as a render command returns them.
#include <gtest/gtest.h>

#include <limits>

#include "effects/color_stops/color_stops.h"

namespace {

using namespace quorvane::effects;
namespace qj = quorvane::json;

TEST(LockedSparklePositionForm, CompactArrayWithNullsForMissingValues) {
  std::vector<LockedSparklePosition> none;
  EXPECT_EQ(qj::to_text(none), "[]");
  std::vector<LockedSparklePosition> placed = {
      {0.25f, 0.5f, std::nullopt, std::nullopt},
      {1.0f, 0.1f, 2.5f, std::numeric_limits<float>::quiet_NaN()},
  };
  EXPECT_EQ(
      qj::to_text(placed),
      R"([{"x":0.25,"y":0.5,"uSize":null,"uIntensity":null},{"x":1.0,"y":0.1,"uSize":2.5,"uIntensity":null}])");
}

}  // namespace
