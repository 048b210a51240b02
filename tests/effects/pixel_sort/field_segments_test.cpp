/*
 * Traces small frames with the dense and the continuous streamline builders and checks the segment
 * lists they return. Segment i holds the positions from offsets[i] up to, but not including,
 * offsets[i + 1], so a list without segments still carries the single offset 0. The helpers turn a
 * list into lengths or packed pixel numbers, so that a whole result compares with one literal.
 */
#include "effects/pixel_sort/field_segments.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <vector>

namespace {

using namespace quorvane::effects;

VectorField constant(float vx, float vy) {
  return VectorField{CustomField{[vx, vy](float, float, uint32_t, uint32_t) { return FieldVector{vx, vy}; }}};
}

std::vector<size_t> lengths(const SegmentList& s) {
  std::vector<size_t> out;
  for (size_t i = 0; i < s.segment_count(); ++i) out.push_back(s.offsets[i + 1] - s.offsets[i]);
  return out;
}

std::vector<uint32_t> xs(const SegmentList& s) {
  std::vector<uint32_t> out;
  // Packs a pixel into one number, (5, 1) into 1005; pixels stay distinct only while x is below
  // 1000.
  for (const PixelPosition& q : s.positions) out.push_back(q.y * 1000 + q.x);
  return out;
}

TEST(DenseStreamlines, ZeroUniformAndTinyFrames) {
  const VectorField zero = constant(0, 0), right = constant(1, 0);
  const SegmentList still = trace_dense_streamlines(zero, 4, 3, 10);
  ASSERT_EQ(still.segment_count(), 12u);
  // Without a direction to follow each pixel is a segment of its own, in row order: (1, 2) is
  // number 2 * 4 + 1 = 9.
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(still.positions[i].y * 4 + still.positions[i].x, i);
  // Budget 5: the seed at x = 0 claims cells 0 … 3, so rows split into runs of 4 pixels.
  const SegmentList runs = trace_dense_streamlines(right, 10, 2, 5);
  EXPECT_EQ(lengths(runs), (std::vector<size_t>{4, 4, 2, 4, 4, 2}));
  EXPECT_EQ(xs(runs), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000, 1001, 1002, 1003, 1004, 1005,
                                             1006, 1007, 1008, 1009}));
  EXPECT_EQ(trace_dense_streamlines(right, 0, 5, 9).offsets, std::vector<uint32_t>{0});
  const SegmentList one = trace_dense_streamlines(right, 1, 1, 9);
  ASSERT_EQ(one.segment_count(), 1u);
  EXPECT_EQ(one.positions[0].x, 0u);
}

TEST(DenseStreamlines, ClosedLoopsAreCut) {
  const VectorField rings{SpiralField{0.5f, 0.5f, 0.0f}};
  const SegmentList s = trace_dense_streamlines(rings, 24, 24, 1000);
  ASSERT_EQ(s.positions.size(), 24u * 24u);
  std::vector<int> seen(24 * 24, 0);
  for (const PixelPosition& q : s.positions) ++seen[q.y * 24 + q.x];
  // With the size check above, a count of 1 everywhere means that no pixel is lost and none is
  // taken twice.
  for (int n : seen) ASSERT_EQ(n, 1);
}

TEST(ContinuousStreamlines, SeedOrderAndPassingThrough) {
  const VectorField zero = constant(0, 0);
  EXPECT_EQ(xs(trace_continuous_streamlines(zero, 4, 1)), (std::vector<uint32_t>{0, 2, 1, 3}));
  EXPECT_EQ(xs(trace_continuous_streamlines(zero, 3, 1)), (std::vector<uint32_t>{0, 2, 1}));
  EXPECT_EQ(trace_continuous_streamlines(zero, 3, 0).offsets, std::vector<uint32_t>{0});
  // Parallel lines of slope 1/2 seeded at different pixel centres share some pixels: a
  // later streamline leaves those out and goes on, one path with gaps.
  const SegmentList s = trace_continuous_streamlines(constant(1.0f, 0.5f), 40, 20);
  ASSERT_EQ(s.positions.size(), 800u);
  bool gap = false;
  for (size_t i = 0; i < s.segment_count(); ++i) {
    for (uint32_t k = s.offsets[i] + 1; k < s.offsets[i + 1]; ++k) {
      const int dx = static_cast<int>(s.positions[k].x) - static_cast<int>(s.positions[k - 1].x);
      const int dy = static_cast<int>(s.positions[k].y) - static_cast<int>(s.positions[k - 1].y);
      // A step to a neighbour, diagonals included, gives at most 1 + 1 = 2; a jump of two pixels
      // along a row gives 4 and counts as a gap.
      if (dx * dx + dy * dy > 2) gap = true;
    }
  }
  EXPECT_TRUE(gap);
}

TEST(ContinuousStreamlines, SameOnOneAndEightThreads) {
  const VectorField flow{KarmanField{0.3f, 0.2f, 0.06f, 2.0f, 0.0f}};
  SegmentList one, eight;
  {
    // The limit lasts as long as the object, and TBB applies the smallest of several live limits.
    // Each run therefore needs its own block, or the second would still be held to one thread.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    one = trace_continuous_streamlines(flow, 70, 50);
  }
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
    eight = trace_continuous_streamlines(flow, 70, 50);
  }
  EXPECT_EQ(one.offsets, eight.offsets);
  EXPECT_EQ(xs(one), xs(eight));
  EXPECT_EQ(one.positions.size(), 70u * 50u);
}

}  // namespace
