// The point records of the triangulation, the pixel stretch, the pixel-sort ribbon and the
// curves are distinct types: the editor links them all into one program, where two records
// of one name and namespace would share one copy of the code of their containers (with the
// other record's size), corrupting the heap.
#include <gtest/gtest.h>

#include <vector>

#include "effects/image_correction/image_correction_parameters.h"
#include "effects/pixel_sort/ribbon.h"
#include "effects/stretch/pixel_stretch_parameters.h"
#include "effects/triangulation/delaunay.h"

namespace quorvane::effects {
namespace {

TEST(EffectPointRecords, EachEffectHasItsOwn) {
  const std::vector<DelaunayPoint> delaunay{{0.5, 0.25}, {1.0, 2.0}};
  const std::vector<Point2> stretch{{0.5f, 0.25f}};
  const std::vector<RibbonPoint> ribbon{{1.0f, 2.0f}};
  const std::vector<CurvePoint> curve{{0.0f, 255.0f}};
  EXPECT_EQ(sizeof(delaunay[0]), 2 * sizeof(double));
  EXPECT_EQ(sizeof(stretch[0]), 2 * sizeof(float));
  EXPECT_EQ(delaunay[1].y, 2.0);
  EXPECT_EQ(stretch[0].y, 0.25f);
  EXPECT_EQ(ribbon[0].y, 2.0f);
  EXPECT_EQ(curve[0].y, 255.0f);
}

}  // namespace
}  // namespace quorvane::effects
