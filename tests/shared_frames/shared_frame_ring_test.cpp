#include "shared_frames/shared_frame_ring.h"

#include <gtest/gtest.h>

namespace quorvane::shared_frames {
namespace {

TEST(SharedFrameRing, NoRingPostsNothing) {
  SharedFrameRings rings;
  std::vector<std::uint8_t> px(16, 1);
  auto posted = post_shared_frame(rings.editor, false, std::nullopt, nullptr, 7, 2, 2, 0, px);
  ASSERT_TRUE(posted);
  EXPECT_FALSE(posted->posted);
}

}  // namespace
}  // namespace quorvane::shared_frames
