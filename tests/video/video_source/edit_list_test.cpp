// Files that show fewer pictures than their container counts: an MP4 or MOV cut with
// "-ss 1 -c copy" keeps the packets from the keyframe before the cut and an edit list that
// hides the pictures before it, so ffprobe's nb_frames counts 66 while a player shows 60.
// Every request at or after the real end, the first one included, shows the last picture.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "video/video_source/fetch.h"
#include "video/video_source/video_fixtures.h"

namespace quorvane::video::video_source {
namespace {

using namespace testing;

// The identity clip cut at 1 s: its pictures 30 … 89, behind 6 packets of pictures 24 … 29.
constexpr uint64_t kCutFrames = 30;
constexpr uint64_t kStatedFrames = 66;
constexpr uint64_t kShownFrames = 60;

class EditListClips : public IdentityClipSuite {
protected:
  static void SetUpTestSuite() {
    IdentityClipSuite::SetUpTestSuite();
    for (const char* ext : {"mp4", "mov"}) {
      run_ffmpeg({"-ss", "1", "-i", clip_->string(), "-c", "copy",
                  (*dir_ / (std::string("cut.") + ext)).string()});
    }
  }
  quorvane::testing::TempDir work;
};

TEST_F(EditListClips, RequestsAtOrAfterTheRealEndShowTheLastPicture) {
  struct Request {
    uint64_t frame;
    uint64_t shown_index;
  };
  const Request requests[] = {
      {kStatedFrames - 1, kShownFrames - 1},  // the last frame the container counts
      {kShownFrames, kShownFrames - 1},       // the first frame after the real end
      {500, kShownFrames - 1},                // far past both ends
      {kShownFrames - 1, kShownFrames - 1},   // the real last frame
      {0, 0},
  };
  for (const char* ext : {"mp4", "mov"}) {
    for (const Request& r : requests) {
      SCOPED_TRACE(std::string(ext) + " frame " + std::to_string(r.frame));
      // A fresh store each time: the request is the first to run into the end.
      VideoSourceStore store(work / "generated");
      ScopedEnv mode("QUORVANE_VIDEO_BACKEND", "software");
      const std::string id = open_clip(store, *dir_ / (std::string("cut.") + ext));
      ASSERT_FALSE(id.empty());
      auto info = lookup_video_source(store, id);
      ASSERT_TRUE(info);
      ASSERT_EQ(info->nb_frames, kStatedFrames);
      auto got = fetch_video_frame_up_to_end(store, id, r.frame, 1.0f);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->frame_index, r.shown_index);
      EXPECT_EQ(frame_shown(*got->frame), static_cast<int64_t>(kCutFrames + r.shown_index));
    }
  }
}

}  // namespace
}  // namespace quorvane::video::video_source
