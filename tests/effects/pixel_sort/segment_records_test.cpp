#include "effects/pixel_sort/segment_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace quorvane::effects;

PixelSegment record(std::vector<uint32_t> forward, std::vector<uint32_t> backward, bool enabled = true) {
  PixelSegment r{};
  std::fill(std::begin(r.forward), std::end(r.forward), kNoCell);
  std::fill(std::begin(r.backward), std::end(r.backward), kNoCell);
  std::copy(forward.begin(), forward.end(), r.forward);
  std::copy(backward.begin(), backward.end(), r.backward);
  r.enable_flag = enabled ? 1 : 0;
  return r;
}

// A row of n pixels whose records list the next eight cells to the right (forward) and
// to the left (backward), as far as the row goes.
std::vector<PixelSegment> row_links(uint32_t n) {
  std::vector<PixelSegment> r;
  for (uint32_t i = 0; i < n; ++i) {
    std::vector<uint32_t> fwd, back;
    for (uint32_t k = 1; k <= 8; ++k) {
      if (i + k < n) fwd.push_back(i + k);
      if (i >= k) back.push_back(i - k);
    }
    r.push_back(record(fwd, back));
  }
  return r;
}

std::vector<uint32_t> indices(const SegmentList& s, uint32_t w) {
  std::vector<uint32_t> out;
  for (const PixelPosition& q : s.positions) out.push_back(q.y * w + q.x);
  return out;
}

PixelSortParameters style(bool continuous, const char* streamline_style = "") {
  PixelSortParameters p;
  p.continuousStreamlines = continuous;
  p.streamlineStyle = streamline_style;
  return p;
}

TEST(SegmentWalker, HopsEveryEightCellsAndEnds) {
  std::vector<PixelSegment> r = row_links(20);
  PixelSegmentWalker walker(r, 20, 1);
  const auto walk = [&](uint32_t x, float sign) {
    std::vector<int32_t> xs;
    if (!walker.reset(x, 0, sign)) return std::vector<int32_t>{-1};
    while (auto q = walker.next()) xs.push_back(q->x);
    return xs;
  };
  // 1 … 8 from record 0, then 9 … 16 from record 8, then 17 … 19 and an empty slot.
  std::vector<int32_t> all(19);
  for (int i = 0; i < 19; ++i) all[i] = i + 1;
  EXPECT_EQ(walk(0, 1.0f), all);
  EXPECT_EQ(walk(19, -1.0f).size(), 19u);
  r[8].forward[0] = 8;  // a record whose next cell is its own index ends the walk
  EXPECT_EQ(walk(0, 1.0f), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  r[3].enable_flag = 0;  // a disabled cell ends it too; a disabled seed is unusable
  EXPECT_EQ(walk(0, 1.0f), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(walk(3, 1.0f), std::vector<int32_t>{-1});
  EXPECT_EQ(walk(25, 1.0f), std::vector<int32_t>{-1}) << "outside the frame";
}

TEST(SegmentChains, DisabledMeetingAndShortPieces) {
  // All disabled: every pixel its own segment, in seed order.
  std::vector<PixelSegment> off(6, record({}, {}, false));
  const SegmentList each = streamlines_from_gpu_segments(style(false), off, 3, 2, 10);
  EXPECT_EQ(each.offsets, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  // One row of links: the first seed takes all of it when pieces are long enough ...
  const auto links = row_links(8);
  EXPECT_EQ(streamlines_from_gpu_segments(style(false), links, 8, 1, 40).offsets, (std::vector<uint32_t>{0, 8}));
  // ... and L = 2 or 3 claims one cell a direction; a later chain stops at a claimed cell.
  for (uint32_t piece : {2u, 3u}) {
    const SegmentList s = streamlines_from_gpu_segments(style(false), links, 8, 1, piece);
    EXPECT_EQ(s.offsets, (std::vector<uint32_t>{0, 2, 4, 6, 8})) << piece;
    EXPECT_EQ(indices(s, 8), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  }
  // A record count that does not match the frame gives nothing.
  EXPECT_TRUE(streamlines_from_gpu_segments(style(false), std::span(links).first(7), 8, 1, 40).positions.empty());
}

TEST(SegmentChains, ContinuityPassesClaimedCellsAndSeedsBitReversed) {
  // P = 5 with continuity: seeds 0, 4, 2, 1, 3.
  std::vector<PixelSegment> off(5, record({}, {}, false));
  EXPECT_EQ(indices(streamlines_from_gpu_segments(style(true), off, 5, 1, 10), 5),
            (std::vector<uint32_t>{0, 4, 2, 1, 3}));
  // With continuity and no piece limit the first seed takes the whole row.
  std::vector<PixelSegment> r = row_links(16);
  const SegmentList s = streamlines_from_gpu_segments(style(true), r, 16, 1, 10);
  ASSERT_EQ(s.segment_count(), 1u);
  EXPECT_EQ(s.positions.size(), 16u);
  // Seeds 0 (disabled) and 8 (linked nowhere) stand alone; the chain from seed 4 passes
  // the claimed pixel 8 and goes on to 15.
  std::vector<PixelSegment> gap = row_links(16);
  gap[0].enable_flag = 0;
  gap[8] = record({}, {}, true);
  const SegmentList passed = streamlines_from_gpu_segments(style(true), gap, 16, 1, 10);
  EXPECT_EQ(passed.offsets, (std::vector<uint32_t>{0, 1, 2, 16}));
  EXPECT_EQ(indices(passed, 16),
            (std::vector<uint32_t>{0, 8, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15}));
  // Pixel 8 links nowhere: the chain from 0 ends there, and the chain from 9 stops on
  // reaching it, since an earlier chain owns it.
  r[8] = record({}, {}, true);
  const SegmentList cut = streamlines_from_gpu_segments(style(false), r, 16, 1, 100);
  EXPECT_EQ(cut.offsets, (std::vector<uint32_t>{0, 9, 16}));
  // The guided style traces the records with the segment walker; every pixel once.
  const SegmentList guided = streamlines_from_gpu_segments(style(false, "guided"), row_links(16), 16, 1, 10);
  std::vector<uint32_t> all = indices(guided, 16);
  std::sort(all.begin(), all.end());
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(all[i], i);
}

}  // namespace
