// Files whose video stream starts after the container's start (audio at 0 s, video from
// 0.5 s, as camera files and MPEG-TS often are): frame n of a source is the picture a
// player shows at n / rate after the container's start, and before the video starts that is
// its first picture. Both the batch decode of a fetch and the decode streams of a prefetch
// show it, in every container; a file whose video starts with the container is unchanged.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"
#include "video/video_source/fetch.h"
#include "video/video_source/frame_cache.h"
#include "video/video_source/prefetch.h"
#include "video/video_source/video_fixtures.h"

namespace quorvane::video::video_source {
namespace {

using namespace testing;

// The identity clip's frames behind half a second of sound: 15 frames at 30 fps.
constexpr uint64_t kLeadFrames = 15;

struct Container {
  const char* extension;
  uint64_t lead_frames;  // video start after the container start, in frames
};

// The picture a player shows at frame n of a file whose video starts `lead` frames late.
int64_t picture_at(uint64_t n, uint64_t lead) {
  return static_cast<int64_t>(n > lead ? n - lead : 0);
}

class StartOffsetClips : public IdentityClipSuite {
protected:
  static void SetUpTestSuite() {
    IdentityClipSuite::SetUpTestSuite();
    // Sound with no encoder delay of its own, so the two streams lie exactly 0.5 s apart.
    const auto sound = *dir_ / "sound.mp2";
    run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=3.5", "-c:a", "mp2", sound.string()});
    for (const char* ext : {"mp4", "mkv", "mov", "ts"}) {
      run_ffmpeg({"-i", sound.string(), "-itsoffset", "0.5", "-i", clip_->string(), "-map", "0:a",
                  "-map", "1:v", "-c", "copy", (*dir_ / (std::string("late.") + ext)).string()});
    }
  }

  std::filesystem::path clip_for(const Container& c) const {
    return c.lead_frames == 0 ? *clip_ : *dir_ / (std::string("late.") + c.extension);
  }
  std::string open(const Container& c) {
    ScopedEnv mode("QUORVANE_VIDEO_BACKEND", "software");
    id = open_clip(store, clip_for(c));
    source = find_video_source(store, id);
    return id;
  }
  // The frame the cache shows for `frame` at full size, or -1 when it holds none.
  int64_t cached(uint64_t frame) {
    auto cache = source->frame_cache.lock();
    auto it = (*cache)->frames.find(frame_key(100, frame));
    return it == (*cache)->frames.end() ? -1 : frame_shown(*it->second);
  }

  // Empties the source's cache, so each plan's frames are its own reader's.
  void forget_cached_frames() {
    auto cache = source->frame_cache.lock();
    (*cache)->frames.clear();
    (*cache)->lru.clear();
    (*cache)->cached_bytes = 0;
  }

  quorvane::testing::TempDir work;
  VideoSourceStore store{work / "generated"};
  std::string id;
  SourceRef source;
};

// The four late files, then the plain identity clip.
const Container kContainers[] = {
    {"mp4", kLeadFrames}, {"mkv", kLeadFrames}, {"mov", kLeadFrames},
    {"ts", kLeadFrames},  {"mp4", 0},
};

TEST_F(StartOffsetClips, FetchShowsThePictureOfItsTime) {
  for (const Container& c : kContainers) {
    SCOPED_TRACE(std::string(c.extension) + " lead " + std::to_string(c.lead_frames));
    VideoSourceStore fresh(work / "generated");
    ScopedEnv mode("QUORVANE_VIDEO_BACKEND", "software");
    const std::string clip_id = open_clip(fresh, clip_for(c));
    ASSERT_FALSE(clip_id.empty());
    auto info = lookup_video_source(fresh, clip_id);
    ASSERT_TRUE(info);
    EXPECT_DOUBLE_EQ(info->video_start_secs, c.lead_frames / 30.0);
    // The frames before the video's start come on top of its own, in every container, so
    // the last frame shows the video's last picture.
    EXPECT_EQ(info->nb_frames, kClipFrames + c.lead_frames);
    // Before the video starts, across its start, over batch edges, after keyframe seeks,
    // backwards, and past the end.
    for (uint64_t n : {0, 1, 7, 14, 15, 16, 23, 24, 25, 40, 61, 89, 50, 13, 30, 104, 500}) {
      const uint64_t at = std::min(n, info->nb_frames - 1);
      auto got = fetch_video_frame(fresh, clip_id, n, 1.0f);
      ASSERT_TRUE(got) << n << ": " << got.error();
      EXPECT_EQ(got->frame_index, at);
      EXPECT_EQ(frame_shown(*got->frame), picture_at(at, c.lead_frames)) << "frame " << n;
    }
  }
}

TEST_F(StartOffsetClips, StreamsShowThePictureOfTheirTime) {
  // Segments that start before the video, across its start, with a stride, after a seek,
  // and up to the video's last picture.
  const std::vector<std::vector<uint64_t>> plans = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
      {10, 12, 14, 16, 18, 20},
      {40, 41, 42, 43},
      {70, 71, 89},
  };
  for (const Container& c : kContainers) {
    SCOPED_TRACE(std::string(c.extension) + " lead " + std::to_string(c.lead_frames));
    ASSERT_FALSE(open(c).empty());
    int consumer = 0;
    const uint64_t last = kClipFrames - 1 + c.lead_frames;
    std::vector<std::vector<uint64_t>> container_plans = plans;
    container_plans.push_back({last - 8, last - 6, last - 4, last - 2, last});
    for (const auto& plan : container_plans) {
      auto t = schedule_video_prefetch(store, id, "c" + std::to_string(consumer++), plan, false,
                                       1.0f, false, false);
      ASSERT_TRUE(t && *t) << (t ? "none" : t.error());
      const StreamRef stream = (**t).stream;
      for (uint64_t i = 0; i < plan.size(); ++i) {
        ASSERT_TRUE(eventually([&] { return stream->produced.load() > i || stream->exited; }));
        ASSERT_GT(stream->produced.load(), i) << "reader ended at " << i;
        EXPECT_EQ(cached(plan[i]), picture_at(plan[i], c.lead_frames)) << "frame " << plan[i];
        stream->playhead.store(i + 1);
      }
      ASSERT_TRUE(eventually([&] { return stream->exited.load(); }));
      forget_cached_frames();
    }
  }
}

}  // namespace
}  // namespace quorvane::video::video_source
