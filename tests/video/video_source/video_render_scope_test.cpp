// The per-thread flag of a stack render in progress: set and restored by nested renders, and
// the frames a render fetched served again from its own cache until the outermost render ends.
#include "video/video_source/video_render_scope.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "video/video_source/fetch.h"

namespace quorvane::video::video_source {
namespace {

FetchedVideoFrame frame_of(uint8_t value) {
  return {std::make_shared<const std::vector<uint8_t>>(16, value), 7, 2, 2};
}

TEST(VideoRenderScope, NestedRendersRestoreTheFlag) {
  EXPECT_FALSE(video_render_in_progress());
  {
    VideoRenderScope outer;
    EXPECT_TRUE(video_render_in_progress());
    {
      VideoRenderScope inner;
      EXPECT_TRUE(video_render_in_progress());
    }
    EXPECT_TRUE(video_render_in_progress());
    bool other_thread = true;
    std::thread([&] { other_thread = video_render_in_progress(); }).join();
    EXPECT_FALSE(other_thread);
  }
  EXPECT_FALSE(video_render_in_progress());
}

TEST(VideoRenderScope, FetchServesTheRendersOwnFramesUntilTheOutermostRenderEnds) {
  const testing::TempDir dir;
  VideoSourceStore store(dir.path());
  const uint8_t full = size_bucket_for_scale(1.0f);
  const FetchedVideoFrame kept = frame_of(42);

  keep_per_render_video_frame("clip", 7, full, kept);  // outside a render: not kept
  {
    VideoRenderScope outer;
    EXPECT_FALSE(per_render_video_frame("clip", 7, full));
    keep_per_render_video_frame("clip", 7, full, kept);
    {
      VideoRenderScope inner;
      // The store does not know "clip": only the render's own cache can answer.
      auto served = fetch_video_frame(store, "clip", 7, 1.0f);
      ASSERT_TRUE(served) << served.error();
      EXPECT_EQ(served->frame, kept.frame);
    }
    // Another frame, size bucket or video is fetched the ordinary way.
    struct Miss {
      const char* id;
      uint64_t frame;
      float scale;
    };
    for (const Miss& m : {Miss{"clip", 8, 1.0f}, Miss{"clip", 7, 0.5f}, Miss{"other", 7, 1.0f}}) {
      auto missed = fetch_video_frame(store, m.id, m.frame, m.scale);
      ASSERT_FALSE(missed);
      EXPECT_EQ(missed.error(), std::string("video source not loaded: ") + m.id);
    }
  }
  auto after = fetch_video_frame(store, "clip", 7, 1.0f);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "video source not loaded: clip");
  VideoRenderScope next;
  EXPECT_FALSE(per_render_video_frame("clip", 7, full));
}

}  // namespace
}  // namespace quorvane::video::video_source
