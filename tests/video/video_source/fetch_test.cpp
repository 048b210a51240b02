// Frame fetch through real decoders: every frame asked for is exactly that frame (in order,
// backwards, at a smaller bucket); the index clamp; the short last batch; one decoder for two
// threads; realtime fetches that never start a decoder; a first batch of one FFmpeg run.
#include <gtest/gtest.h>

#include <future>

#include "effects/dispatch/effect_thread_state.h"
#include "support/temp_dir.h"
#include "video/video_source/fetch.h"
#include "video/video_source/frame_cache.h"
#include "video/video_source/prefetch.h"
#include "video/video_source/video_fixtures.h"

namespace quorvane::video::video_source {
namespace {

using namespace testing;

using IdentityClip = IdentityClipSuite;

TEST_F(IdentityClip, FetchReturnsExactlyTheFrameAsked) {
  VideoSourceStore store(dir_->path() / "generated");
  const std::string id = open_clip(store, *clip_);
  ASSERT_FALSE(id.empty());
  auto info = lookup_video_source(store, id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->nb_frames, kClipFrames);
  // Forwards over batch edges, then backwards and across keyframes.
  std::vector<uint64_t> order;
  for (uint64_t n = 0; n < 30; ++n) order.push_back(n);
  for (uint64_t n : {89, 60, 59, 13, 12, 11, 0, 47, 88, 1}) order.push_back(n);
  for (uint64_t n : order) {
    auto got = fetch_video_frame(store, id, n, 1.0f);
    ASSERT_TRUE(got) << n << ": " << got.error();
    EXPECT_EQ(got->frame_index, n);
    EXPECT_EQ(got->width, kClipWidth);
    EXPECT_EQ(frame_shown(*got->frame), static_cast<int64_t>(n)) << "asked " << n;
  }
  // A smaller bucket decodes at its own size and still the same frame.
  auto half = fetch_video_frame(store, id, 77, 0.5f);
  ASSERT_TRUE(half) << half.error();
  EXPECT_EQ(half->width, 32u);
  EXPECT_EQ(half->height, 16u);
  EXPECT_EQ(frame_shown(*half->frame), 77);
  // Past the end: the last frame.
  auto last = fetch_video_frame(store, id, 500, 1.0f);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->frame_index, kClipFrames - 1);
  EXPECT_EQ(frame_shown(*last->frame), static_cast<int64_t>(kClipFrames - 1));
}

TEST_F(IdentityClip, UnknownAndClearedIds) {
  VideoSourceStore store(dir_->path() / "generated");
  EXPECT_EQ(fetch_video_frame(store, "video-x", 0, 1.0f).error(), "video source not loaded: video-x");
  const std::string id = open_clip(store, *clip_);
  ASSERT_TRUE(fetch_video_frame(store, id, 3, 1.0f));
  const uint64_t epoch = video_source_epoch();
  clear_video_source_store(store);
  EXPECT_EQ(fetch_video_frame(store, id, 3, 1.0f).error(), "video source not loaded: " + id);
  EXPECT_FALSE(video_working_path(store, id));
  clear_video_source_store(store);
  EXPECT_EQ(video_source_epoch(), epoch + 2);
}

// A source whose stream would take hardware decoding, opened on a machine whose FFmpeg may
// lack the hardware decoder: its first batch is decoded by a single FFmpeg run, not a
// hardware run that fails and a software retry.
TEST_F(IdentityClip, FirstBatchStartsOneDecoder) {
  quorvane::testing::TempDir work;
  const std::filesystem::path log = work / "spawns.log";
  ScopedEnv log_env("FAKE_SPAWN_LOG", log.string());
  ScopedEnv mode("QUORVANE_VIDEO_BACKEND", "");
  VideoSourceStore store(work / "generated");
  const std::string id = open_clip(store, *clip_, sidecars_with_ffmpeg(fake("ffmpeg_logged.sh")));
  ASSERT_FALSE(id.empty());
  auto got = fetch_video_frame(store, id, 40, 1.0f);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(frame_shown(*got->frame), 40);
  std::ifstream in(log);
  size_t decodes = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" rawvideo ") != std::string::npos) ++decodes;
  }
  EXPECT_EQ(decodes, 1u);
}

// Playback that seeks far from where an adaptive stream is decoding: a fetch shows the frame
// asked for, never a cached frame of another time, and the stream moves there, so a realtime
// render soon finds the frames after the seek decoded.
TEST_F(IdentityClip, AdaptiveStreamFollowsAFarSeek) {
  VideoSourceStore store(dir_->path() / "generated");
  const std::string id = open_clip(store, *clip_);
  ASSERT_FALSE(id.empty());
  std::vector<uint64_t> plan;
  for (uint64_t f = 0; f < kClipFrames; ++f) plan.push_back(f);
  auto ticket = schedule_video_prefetch(store, id, "", plan, true, 1.0f, true, false);
  ASSERT_TRUE(ticket && *ticket) << (ticket ? "none" : ticket.error());
  const VideoPrefetchTicket& t = **ticket;
  // The reader fills its window ahead of the playhead at frame 0, then waits.
  ASSERT_TRUE(eventually([&] { return t.stream->produced.load() >= t.window; }));
  auto cached = [&](uint64_t f) {
    auto cache = t.source->frame_cache.lock();
    return cache && (*cache)->frames.contains(frame_key(100, f));
  };
  ASSERT_FALSE(cached(55));

  auto seek = fetch_video_frame(store, id, 55, 1.0f);
  ASSERT_TRUE(seek) << seek.error();
  EXPECT_EQ(seek->frame_index, 55u);
  EXPECT_EQ(frame_shown(*seek->frame), 55);

  ASSERT_TRUE(eventually([&] { return cached(70); }));
  RealtimeMediaRenderScope realtime(true);
  auto played = fetch_video_frame(store, id, 70, 1.0f);
  ASSERT_TRUE(played) << played.error();
  EXPECT_EQ(played->frame_index, 70u);
  EXPECT_EQ(frame_shown(*played->frame), 70);
  clear_video_source_store(store);
}

// A source read by the fake decoder: 2 × 1 frames, 300 of them at 30 fps.
class FakeDecoder : public ::testing::Test {
protected:
  SourceRef add_source(uint64_t frames = 300) {
    video::VideoMetadata meta;
    meta.width = meta.display_width = 2;
    meta.height = meta.display_height = 1;
    meta.avg_frame_rate = 30;
    meta.nb_frames = frames;
    auto source = make_video_source(meta, "/clips/fake.mp4", fake("ffmpeg_frames.sh"), false);
    EXPECT_TRUE(register_video_source(store, "video-fake", source));
    return source;
  }
  size_t spawns() const { return line_count(log); }

  quorvane::testing::TempDir dir;
  std::filesystem::path log = dir / "spawns.log";
  ScopedEnv log_env{"FAKE_SPAWN_LOG", log.string()};
  ScopedEnv bytes_env{"FAKE_FRAME_BYTES", "8"};
  VideoSourceStore store{dir / "generated"};
};

TEST_F(FakeDecoder, ShortLastBatchLowersTheFrameCount) {
  SourceRef source = add_source();
  ScopedEnv frames_env("FAKE_FRAMES", "7");
  auto missing = fetch_video_frame(store, "video-fake", 299, 1.0f);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "frame 299 unavailable");
  EXPECT_EQ(source->frame_count.load(), 295u);
  auto clamped = fetch_video_frame(store, "video-fake", 299, 1.0f);
  ASSERT_TRUE(clamped) << clamped.error();
  EXPECT_EQ(clamped->frame_index, 294u);
  EXPECT_EQ(spawns(), 1u);  // 288 … 294 were cached by the first decode
}

TEST_F(FakeDecoder, TwoThreadsOfOneBatchStartOneDecoder) {
  add_source();
  ScopedEnv sleep_env("FAKE_SLEEP", "0.3");
  auto five = std::async(std::launch::async, [&] { return fetch_video_frame(store, "video-fake", 5, 1.0f); });
  auto seven = std::async(std::launch::async, [&] { return fetch_video_frame(store, "video-fake", 7, 1.0f); });
  auto a = five.get();
  auto b = seven.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->frame_index, 5u);
  EXPECT_EQ(b->frame_index, 7u);
  EXPECT_EQ(spawns(), 1u);
  // The command line of that one decode: the batch 0 … 11.
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("-frames:v 12"), std::string::npos) << line;
}

TEST_F(FakeDecoder, RealtimeFetchNeverDecodes) {
  add_source();
  RealtimeMediaRenderScope realtime(true);
  EXPECT_EQ(fetch_video_frame(store, "video-fake", 4, 1.0f).error(),
            "VIDEO_FRAME_NOT_READY: realtime media was not prepared");
  // A running stream's held frame stands in, with its own index.
  auto stream = std::make_shared<VideoPrefetchStream>();
  stream->video_id = "video-fake";
  stream->plan = std::make_shared<const std::vector<uint64_t>>(std::vector<uint64_t>{0, 1, 2});
  **stream->held_frame.lock() = HeldFrame{std::make_shared<const std::vector<uint8_t>>(8, 1), 2, 2, 1};
  (**store.prefetch_map->lock())["video-fake"] = stream;
  auto held = fetch_video_frame(store, "video-fake", 40, 1.0f);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->frame_index, 2u);
  EXPECT_EQ(spawns(), 0u);
  {
    RealtimeMediaRenderScope inner(false);
    EXPECT_FALSE(realtime_media_render());
  }
  EXPECT_TRUE(realtime_media_render());
}

TEST_F(FakeDecoder, AdaptiveStreamTakesTheNearestCachedFrame) {
  SourceRef source = add_source();
  auto stream = std::make_shared<VideoPrefetchStream>();
  stream->video_id = "video-fake";
  stream->adaptive = true;
  std::vector<uint64_t> plan;
  for (uint64_t f = 30; f < 60; ++f) plan.push_back(f);
  stream->plan = std::make_shared<const std::vector<uint64_t>>(plan);
  stream->playhead = 10;  // frame 40
  (**store.prefetch_map->lock())["video-fake"] = stream;
  insert_stream_frame(*source, frame_key(100, 41), std::make_shared<const std::vector<uint8_t>>(8, 3));
  for (bool realtime : {false, true}) {
    RealtimeMediaRenderScope scope(realtime);
    stream->playhead = 10;
    auto got = fetch_video_frame(store, "video-fake", 40, 1.0f);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->frame_index, 41u);
  }
  EXPECT_EQ(spawns(), 0u);
}

TEST(VideoConsumer, BracketAndStreamLookup) {
  EXPECT_FALSE(effects::set_current_video_consumer("a"));
  auto previous = effects::set_current_video_consumer("b");
  EXPECT_EQ(previous, std::optional<std::string>("a"));
  std::thread([] { EXPECT_FALSE(effects::current_video_consumer()); }).join();
  effects::restore_current_video_consumer(previous);
  effects::restore_current_video_consumer(std::nullopt);
  EXPECT_FALSE(effects::current_video_consumer());

  quorvane::testing::TempDir dir;
  VideoSourceStore store(dir / "generated");
  auto make = [](std::string id) {
    auto s = std::make_shared<VideoPrefetchStream>();
    s->video_id = std::move(id);
    return s;
  };
  auto timeline = make("video-a");
  auto other = make("video-a");
  (**store.prefetch_map->lock())[stream_key("video-a", "timeline")] = timeline;
  EXPECT_EQ(find_consumer_stream(store, "video-a"), timeline);  // the only running one
  (**store.prefetch_map->lock())[stream_key("video-a", "other")] = other;
  EXPECT_EQ(find_consumer_stream(store, "video-a"), nullptr);  // two: none
  auto scope = effects::set_current_video_consumer("timeline");
  EXPECT_EQ(find_consumer_stream(store, "video-a"), timeline);
  effects::restore_current_video_consumer(scope);
  (**store.pending_prefetch_map->lock())["video-b"] = make("video-b");
  EXPECT_EQ(find_consumer_stream(store, "video-b"), nullptr);  // pending is never searched
}

TEST(VideoStoreClear, DeletesOnlyExtractedArchiveCopies) {
  quorvane::testing::TempDir dir;
  const auto folder = dir / "quorvane-generated-video";
  std::filesystem::create_directories(folder / "sub");
  const auto extracted = folder / "embedded-0123abcd-0000-4000-8000-00000000abcd.mp4";
  const auto generated = folder / "ai-video.mp4";
  const auto nested = folder / "sub" / "embedded-0123abcd-0000-4000-8000-00000000abcd.mp4";
  const auto gone = folder / "embedded-ffffffff-0000-4000-8000-00000000abcd.mp4";
  for (const auto& f : {extracted, generated, nested}) std::ofstream(f) << "x";
  EXPECT_TRUE(is_extracted_generated_video(folder, extracted));
  EXPECT_FALSE(is_extracted_generated_video(folder, generated));
  EXPECT_FALSE(is_extracted_generated_video(folder, nested));
  EXPECT_FALSE(is_extracted_generated_video(folder, folder / "embedded-0123ABCD-0000-4000-8000-00000000abcd.mp4"));
  VideoSourceStore store(folder);
  (*store.generated_video_paths.lock())->insert(extracted);
  (*store.generated_video_paths.lock())->insert(gone);  // deleted by someone else: no error
  clear_video_source_store(store);
  EXPECT_FALSE(std::filesystem::exists(extracted));
  EXPECT_TRUE(std::filesystem::exists(generated));
  EXPECT_TRUE(std::filesystem::exists(nested));
  EXPECT_TRUE((*store.generated_video_paths.lock())->empty());
}

}  // namespace
}  // namespace quorvane::video::video_source
