// Decode streams and prefetch scheduling on the identity clip: each plan frame the reader
// caches is exactly that frame (segments, pre-roll, successors, a backwards jump, looping and
// the software retry); a fully cached looping plan idles without decoders and resumes after
// an eviction; stopping the readers waits for each; equal plans share one reader; the self-healing restart; the warm-up time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "effects/dispatch/effect_thread_state.h"
#include "video/video_source/fetch.h"
#include "video/video_source/frame_cache.h"
#include "video/video_source/prefetch.h"
#include "video/video_source/video_fixtures.h"
#include "support/temp_dir.h"

namespace quorvane::video::video_source {
namespace {

using namespace testing;

class StreamClip : public IdentityClipSuite {
protected:

  // The mode stays set for the whole test and is changed only when a test asks for another:
  // setting or removing a variable while the readers of an earlier open start processes
  // would change the environment as they copy it.
  std::string open(const char* backend = "software") {
    if (backend_ != backend) {
      ::setenv("QUORVANE_VIDEO_BACKEND", backend, 1);
      backend_ = backend;
    }
    id = open_clip(store, *clip_, sidecars_with_ffmpeg(fake("ffmpeg_logged.sh")));
    source = find_video_source(store, id);
    return id;
  }
  VideoPrefetchTicket schedule(const std::vector<uint64_t>& plan, bool loop,
                               std::string_view consumer = "c", float scale = 1.0f) {
    auto t = schedule_video_prefetch(store, id, consumer, plan, loop, scale, false, false);
    EXPECT_TRUE(t && *t) << (t ? "none" : t.error());
    return t && *t ? **t : VideoPrefetchTicket{};
  }
  // The frame the cache shows for `frame` at full size, or -1 when it holds none.
  int64_t cached(uint64_t frame, uint8_t bucket = 100) {
    auto cache = source->frame_cache.lock();
    auto it = (*cache)->frames.find(frame_key(bucket, frame));
    return it == (*cache)->frames.end() ? -1 : frame_shown(*it->second);
  }
  // Plays the plan as a consumer would: waits for each position, checks its frame, moves on.
  void play(const VideoPrefetchTicket& t, const std::vector<uint64_t>& plan) {
    for (uint64_t i = 0; i < plan.size(); ++i) {
      ASSERT_TRUE(eventually([&] { return t.stream->produced.load() > i || t.stream->exited; }));
      ASSERT_GT(t.stream->produced.load(), i) << "reader ended at " << i;
      EXPECT_EQ(cached(plan[i]), static_cast<int64_t>(plan[i])) << "position " << i;
      t.stream->playhead.store(i + 1);
    }
  }
  size_t spawns() const { return line_count(log); }
  // The running children of this process (of any of its threads).
  static size_t child_processes() {
    size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream in(task.path() / "children");
      for (std::string pid; in >> pid;) ++n;
    }
    return n;
  }

  quorvane::testing::TempDir work;
  std::filesystem::path log = work / "spawns.log";
  ScopedEnv log_env{"FAKE_SPAWN_LOG", log.string()};
  ScopedEnv backend_env{"QUORVANE_VIDEO_BACKEND", "software"};
  std::string backend_ = "software";
  VideoSourceStore store{work / "generated"};
  std::string id;
  SourceRef source;
};

TEST_F(StreamClip, SegmentsPrerollSuccessorsAndJumps) {
  open();
  std::vector<uint64_t> plan = {10, 12, 14, 16, 30, 31, 32};
  for (uint64_t f = 5; f < 45; ++f) plan.push_back(f);  // backwards, 40 frames: a successor
  plan.push_back(88);
  plan.push_back(89);
  auto t = schedule(plan, false);
  play(t, plan);
  ASSERT_TRUE(eventually([&] { return t.stream->exited.load(); }));
  // One decoder per segment, each with its own frame count and pre-roll. A successor starts
  // while its segment's decoder runs, so the two log their starts in either order.
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  const auto lines_with_all = [&](std::initializer_list<std::string_view> parts) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return std::all_of(parts.begin(), parts.end(), [&](std::string_view part) {
        return line.find(part) != std::string::npos;
      });
    });
  };
  EXPECT_EQ(lines_with_all({"trim=start_frame=10,", "fps=15:round=up", "-frames:v 4 "}), 1);
  EXPECT_EQ(lines_with_all({"-frames:v 3 "}), 1);
  EXPECT_EQ(lines_with_all({"trim=start_frame=5,", "-frames:v 40 "}), 1);
  EXPECT_EQ(lines_with_all({"-frames:v 2 "}), 1);
}

// MPEG-TS has no index: a seek lands on a keyframe after the seek time, up to a keyframe
// interval later. The segments still start on their own frames, as the batch decode does.
TEST_F(StreamClip, SegmentsOfAnUnindexedContainerStartOnTheirFrames) {
  const auto ts = work / "identity.ts";
  run_ffmpeg({"-i", clip_->string(), "-c", "copy", "-f", "mpegts", ts.string()});
  id = open_clip(store, ts);  // in the fixture's software mode
  source = find_video_source(store, id);
  ASSERT_TRUE(source);
  for (const std::vector<uint64_t>& plan :
       {std::vector<uint64_t>{33, 34, 35}, {45, 47, 49}, {61, 62, 63, 64}}) {
    auto t = schedule(plan, false, "c" + std::to_string(plan.front()));
    play(t, plan);
    auto batch = fetch_video_frame(store, id, plan.front() + 10, 1.0f);
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_EQ(frame_shown(*batch->frame), static_cast<int64_t>(plan.front() + 10));
  }
}

// A file with two video streams that FFmpeg cannot tell apart by their default marks (MPEG-TS
// marks none, Matroska tracks are default unless said otherwise): the probe describes the
// first, so the stream reader and the batch decode read the first too, not the larger second
// one squeezed into the first one's size.
TEST_F(StreamClip, AFileWithTwoVideoStreamsShowsItsFirst) {
  const std::vector<std::vector<std::string>> containers = {
      {"-f", "mpegts"},
      {"-disposition:v:0", "default", "-disposition:v:1", "default", "-f", "matroska"}};
  for (const auto& container : containers) {
    const auto file = work / ("two." + container.back());
    std::vector<std::string> args = {"-i", clip_->string(), "-f", "lavfi", "-i",
                                     "testsrc=size=128x64:rate=30:duration=3", "-map", "0:v",
                                     "-map", "1:v", "-c:v:0", "copy", "-c:v:1", "libx264"};
    args.insert(args.end(), container.begin(), container.end());
    args.push_back(file.string());
    run_ffmpeg(args);
    id = open_clip(store, file);  // in the fixture's software mode
    source = find_video_source(store, id);
    ASSERT_TRUE(source) << file;
    ASSERT_EQ(source->info.display_width, kClipWidth);
    const std::vector<uint64_t> plan = {20, 21, 22};
    auto t = schedule(plan, false, container.back());
    SCOPED_TRACE(file.string());
    play(t, plan);
    for (uint64_t frame : {uint64_t{0}, uint64_t{50}}) {
      auto batch = fetch_video_frame(store, id, frame, 1.0f);
      EXPECT_TRUE(batch) << file << ": " << (batch ? "" : batch.error());
      if (batch) EXPECT_EQ(frame_shown(*batch->frame), static_cast<int64_t>(frame)) << file;
    }
  }
}

TEST_F(StreamClip, HardwareFailureRetriesInSoftware) {
  open("hardware");
  ASSERT_TRUE(source->hardware_decode);
  const std::vector<uint64_t> plan = {60, 61, 62, 63};
  auto t = schedule(plan, false);
  play(t, plan);
}

TEST_F(StreamClip, CachedLoopIdlesAndResumesAtThePlayhead) {
  open();
  std::vector<uint64_t> plan;
  for (uint64_t f = 80; f < 90; ++f) plan.push_back(f);
  auto t = schedule(plan, true);
  ASSERT_TRUE(eventually([&] {
    for (uint64_t f : plan) if (cached(f) != static_cast<int64_t>(f)) return false;
    return true;
  }));
  ASSERT_TRUE(eventually([&] { return t.stream->produced.load() >= plan.size(); }));
  // Idle: the reader has let go of every decoder (its successor included).
  ASSERT_TRUE(eventually([&] { return child_processes() == 0; }));
  const size_t before = spawns();
  EXPECT_GE(before, 1u);
  {
    auto cache = source->frame_cache.lock();
    (*cache)->frames.erase(frame_key(100, 85));
    std::erase((*cache)->lru, frame_key(100, 85));
  }
  t.stream->playhead.store(15);  // plan position 5 of the second round: frame 85
  ASSERT_TRUE(eventually([&] { return cached(85) == 85; }));
  EXPECT_GT(spawns(), before);
  EXPECT_FALSE(t.stream->exited.load());
  t.stream->stop = true;
  ASSERT_TRUE(eventually([&] { return t.stream->exited.load(); }));
}

TEST_F(StreamClip, StoppingTheReadersWaitsForEveryOne) {
  open();
  // A looping reader held back by its playhead never ends by itself.
  auto t = schedule({0, 1, 2, 3, 4, 5, 6, 7}, true);
  ASSERT_TRUE(eventually([&] { return t.stream->produced.load() >= 1; }));
  EXPECT_EQ(store.reader_threads.size(), 1u);
  stop_video_stream_readers(store);
  EXPECT_TRUE(t.stream->exited.load());
  EXPECT_EQ(store.reader_threads.size(), 0u);
  EXPECT_EQ(child_processes(), 0u);
}

TEST_F(StreamClip, EqualPlansShareOneReader) {
  open();
  const std::vector<uint64_t> plan = {0, 1, 2, 3};
  auto a = schedule(plan, true, "a");
  auto b = schedule(plan, true, "b");
  EXPECT_EQ(a.stream, b.stream);
  EXPECT_EQ(live_prefetch_readers(*source).size(), 1u);
  stop_video_prefetch(store, id, "a");
  EXPECT_FALSE(a.stream->stop.load());
  stop_video_prefetch(store, id, "nobody");
  stop_video_prefetch(store, id, "b");
  EXPECT_TRUE(a.stream->stop.load());
  ASSERT_TRUE(eventually([&] { return a.stream->exited.load(); }));
  EXPECT_TRUE(live_prefetch_readers(*source).empty());
}

// Opening the file again replaces its source under the same id; a stream of the old source
// fills a cache no fetch reads any more, so no new schedule takes it over.
TEST_F(StreamClip, AReopenedSourceGetsStreamsOfItsOwn) {
  open();
  const std::vector<uint64_t> plan = {0, 1, 2, 3};
  auto before = schedule(plan, true, "a");
  open();
  ASSERT_NE(source, before.source);
  auto second = schedule(plan, true, "b");
  auto again = schedule(plan, true, "a");
  EXPECT_NE(second.stream.get(), before.stream.get());
  EXPECT_EQ(again.stream.get(), second.stream.get());
  EXPECT_TRUE(before.stream->stop.load());
  EXPECT_EQ(live_prefetch_readers(*source).size(), 1u);
}

TEST_F(StreamClip, FetchAtAnotherScaleRestartsAtTheMissedFrame) {
  open();
  std::vector<uint64_t> plan;
  for (uint64_t f = 0; f < 30; ++f) plan.push_back(f);
  auto old = schedule(plan, true, "c");
  auto scope = effects::set_current_video_consumer("c");
  auto got = fetch_video_frame(store, id, 20, 0.5f);
  effects::restore_current_video_consumer(scope);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(frame_shown(*got->frame), 20);
  EXPECT_TRUE(old.stream->stop.load());
  StreamRef now = (**store.prefetch_map->lock())[stream_key(id, "c")];
  ASSERT_TRUE(now);
  EXPECT_EQ(now->scale_percent, 50);
  EXPECT_EQ(now->plan->front(), 20u);
  EXPECT_EQ(now->plan->back(), 19u);
  clear_video_source_store(store);
  EXPECT_TRUE(now->stop.load());
}

TEST_F(StreamClip, ScheduleAnswersAndWarmupTimeout) {
  open();
  EXPECT_FALSE(*schedule_video_prefetch(store, "video-none", "c", {1}, false, 1.0f, false, true));
  EXPECT_EQ(schedule_video_prefetch(store, id, "c", {}, false, 1.0f, false, true).error(),
            "video prefetch schedule is empty");
  // A stream that never produces: the deadline passes and the stream is stopped.
  VideoPrefetchTicket t;
  t.source = source;
  t.stream = std::make_shared<VideoPrefetchStream>();
  t.frame_bytes = frame_bytes_of(1920, 1080);
  t.window = 24;
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(check_prefetch_warmup(t, now, now + std::chrono::seconds(1), std::chrono::seconds(10)),
            false);
  auto late = check_prefetch_warmup(t, now, now, std::chrono::seconds(10));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "video prefetch did not warm 24 scheduled frames within 10s");
  EXPECT_TRUE(t.stream->stop.load());
  EXPECT_EQ(check_prefetch_warmup(t, now, now, std::chrono::seconds(10)).error(),
            "video prefetch was superseded before it became ready");
  // A pending schedule is promoted by identity, once.
  auto pending = schedule_video_prefetch(store, id, "p", {0, 1}, false, 1.0f, false, true);
  ASSERT_TRUE(pending && *pending);
  ASSERT_TRUE((*pending)->activation);
  EXPECT_EQ(find_consumer_stream(store, id), nullptr);
  EXPECT_TRUE(promote_pending_prefetch(*(*pending)->activation));
  EXPECT_EQ(promote_pending_prefetch(*(*pending)->activation).error(),
            "video prefetch registration was superseded");
  EXPECT_EQ(find_consumer_stream(store, id), (*pending)->stream);
}

TEST_F(StreamClip, OpeningTwiceIsOneEntryUntilTheFileGrows) {
  const auto copy = work / "copy.mp4";
  std::filesystem::copy_file(*clip_, copy);
  const std::string first = open_clip(store, copy);
  EXPECT_EQ(open_clip(store, copy), first);
  EXPECT_EQ((*store.sources.lock())->size(), 1u);
  std::ofstream(copy, std::ios::app) << "tail";
  const std::string grown = open_clip(store, copy);
  EXPECT_NE(grown, first);
  EXPECT_EQ((*store.sources.lock())->size(), 2u);
  EXPECT_EQ(video_working_path(store, grown), copy.string());
}

}  // namespace
}  // namespace quorvane::video::video_source
