// The chroma crush resolver of the resident executor: the block follows the smaller side, the
// shift's percent the frame width.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/glitch/glitch_resolve.h"

namespace {

using namespace quorvane::effects;

TEST(ChromaCrushResolve, BlockBySmallerSideShiftByWidth) {
  struct Case {
    uint32_t w, h;
    float block;
    const char* block_unit;
    float shift;
    const char* shift_unit;
    float want_block;
    int32_t want_shift;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {400, 1000, 10, "%", 10, "%", 40, 40},
      {1000, 400, 10, "%", 10, "percent", 40, 100},
      {100, 100, 0, "px", -2.5f, "px", 1, -3},      // block at least 1; halves away from zero
      {100, 100, nan, "px", nan, "px", 1, 0},       // NaN: the smallest block, no shift
      {100, 100, 3.4f, "px", 1e12f, "px", 3, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ChromaCrushParameters p;
    p.chromaBlock = c.block;
    p.chromaBlockUnit = c.block_unit;
    p.chromaShift = c.shift;
    p.chromaShiftUnit = c.shift_unit;
    const auto v = glitch::resolve_chroma_crush_params(p, c.w, c.h);
    EXPECT_EQ(v.block, c.want_block);
    EXPECT_EQ(v.shift, c.want_shift);
  }
}

}  // namespace
