// Each lock of the video source store poisoned in turn: what fetches, lookups, schedules,
// openings and clears answer then.
#include <gtest/gtest.h>

#include "video/video_source/fetch.h"
#include "video/video_source/frame_cache.h"
#include "video/video_source/open_video_source.h"
#include "video/video_source/prefetch.h"
#include "video/video_source/video_fixtures.h"
#include "support/temp_dir.h"

namespace quorvane::video::video_source {
namespace {

using namespace testing;

// Makes a lock fail by letting an exception leave a scope that still holds it: unwinding destroys
// `held` while the exception is in flight, and the catch keeps the test running. The tests below
// do this to one lock of a store or source at a time, then compare the error texts and empty
// answers of the calls that need it. Poisoning lasts, so within a test a second poisoned lock adds
// to the first.
template <class T>
void poison(base::Poisonable<T>& lock) {
  try {
    auto held = lock.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

class VideoStorePoisonedLock : public ::testing::Test {
protected:
  // Frame 3 and the plan {0, 1} used below lie within these 30 frames, so a range check cannot be
  // what fails.
  void SetUp() override {
    video::VideoMetadata meta;
    meta.width = meta.display_width = 2;
    meta.height = meta.display_height = 1;
    meta.avg_frame_rate = 30;
    meta.nb_frames = 30;
    source = make_video_source(meta, "/clips/fake.mp4", fake("ffmpeg_frames.sh"), false);
    ASSERT_TRUE(register_video_source(store, "video-p", source));
  }
  // The parenthesised text stands for success and equals no expected error, so an unexpected
  // success shows up in the failed comparison.
  std::string fetch_error() {
    auto r = fetch_video_frame(store, "video-p", 3, 1.0f);
    return r ? "(fetched)" : r.error();
  }
  std::string schedule_error() {
    auto r = schedule_video_prefetch(store, "video-p", "c", {0, 1}, false, 1.0f, false, false);
    return r ? "(scheduled)" : r.error();
  }

  quorvane::testing::TempDir dir;
  // One 2 x 1 frame at 4 bytes a pixel: 2 * 1 * 4 = 8, the size of the frame inserted by hand
  // below too.
  ScopedEnv bytes{"FAKE_FRAME_BYTES", "8"};
  VideoSourceStore store{dir / "generated"};
  SourceRef source;
};

TEST_F(VideoStorePoisonedLock, Sources) {
  poison(store.sources);
  EXPECT_EQ(fetch_error(), "video store poisoned");
  EXPECT_EQ(schedule_error(), "video store poisoned");
  EXPECT_FALSE(lookup_video_source(store, "video-p"));
  EXPECT_FALSE(video_working_path(store, "video-p"));
  // The epoch is not tied to a store, so only its change across the clear is compared.
  const uint64_t epoch = video_source_epoch();
  clear_video_source_store(store);  // goes on with the later steps
  EXPECT_EQ(video_source_epoch(), epoch + 1);
  // Clearing does not heal the lock: a new id is refused as well.
  EXPECT_EQ(register_video_source(store, "video-q", source).error(), "video store poisoned");
}

TEST_F(VideoStorePoisonedLock, FrameCacheAndDecodeGate) {
  poison(source->decode_gate);
  EXPECT_EQ(fetch_error(), "decode gate poisoned");
  // The gate is still poisoned here, so the changed error shows that a fetch takes the cache lock
  // before the gate.
  poison(source->frame_cache);
  EXPECT_EQ(fetch_error(), "frame cache poisoned");
  EXPECT_EQ(video_cache_budget(*source), kGlobalFrameBudget);
  // Neither this call nor the next has an answer to compare; they must return without throwing.
  insert_stream_frame(*source, frame_key(100, 1), std::make_shared<const std::vector<uint8_t>>(8));
  rebalance_frame_cache_budgets({source}, 1);  // skips the source
}

TEST_F(VideoStorePoisonedLock, PrefetchMapsAndReaders) {
  poison(*store.pending_prefetch_map);
  EXPECT_EQ(schedule_error(), "pending prefetch map poisoned");
  stop_video_prefetch(store, "video-p", "c");  // changes nothing, answers nothing
  // With both maps poisoned the error names this one, so a schedule locks it before the pending
  // map.
  poison(*store.prefetch_map);
  EXPECT_EQ(schedule_error(), "prefetch map poisoned");
  EXPECT_EQ(find_consumer_stream(store, "video-p"), nullptr);
  EXPECT_NE(fetch_error(), "prefetch map poisoned");  // the fetch goes on without a stream
}

TEST_F(VideoStorePoisonedLock, ReadersWithdrawTheStream) {
  poison(source->readers);
  EXPECT_EQ(schedule_error(), "video readers poisoned");
  // The schedule failed at the readers, and no entry for consumer "c" may stay behind in the map,
  // whose own lock still works.
  EXPECT_TRUE((**store.prefetch_map->lock()).empty());
  EXPECT_TRUE(live_prefetch_readers(*source).empty());
}

TEST_F(VideoStorePoisonedLock, GeneratedPathsAfterRegistration) {
  const auto folder = dir / "quorvane-generated-video";
  VideoSourceStore generated(folder);
  poison(generated.generated_video_paths);
  video::PreparedVideoSource prepared;
  prepared.id = "video-g";
  prepared.info.nb_frames = 4;
  const auto path = folder / "embedded-0123abcd-0000-4000-8000-00000000abcd.mp4";
  // The source is registered before its path is recorded, so this returns an error although the
  // lookup below finds the id.
  auto opened = register_prepared_video_source(generated, path.string(), prepared);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "video temp-path store poisoned");
  EXPECT_TRUE(lookup_video_source(generated, "video-g"));  // registered and usable
}

}  // namespace
}  // namespace quorvane::video::video_source
