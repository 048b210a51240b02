// Frame caches of video sources: size buckets, batch sizes, the budget division, both
// insertions with their eviction and protection rules, the prefetch window and warm-up
// threshold, plan normalisation and decode segments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/dispatch/video_source_timing.h"
#include "support/temp_dir.h"
#include "video/video_source/fetch.h"
#include "video/video_source/frame_cache.h"
#include "video/video_source/prefetch.h"
#include "video/video_source/stream_reader.h"

namespace quorvane::video::video_source {
namespace {

SharedFrame bytes(size_t n) { return std::make_shared<const std::vector<uint8_t>>(n, 7); }

// The rate is fixed at 30 fps, so in the tests below 30 frames are one second. Display size equals
// coded size, which leaves one pair of dimensions to reason about.
SourceRef source_of(uint32_t w, uint32_t h, uint64_t frames, std::string path = "/v/a.mp4") {
  video::VideoMetadata meta;
  meta.width = meta.display_width = w;
  meta.height = meta.display_height = h;
  meta.avg_frame_rate = 30;
  meta.nb_frames = frames;
  return make_video_source(meta, std::move(path), "/usr/bin/ffmpeg", false);
}

// Front to back is oldest to newest: eviction starts its search at the front, and an insertion
// lands at the back.
std::vector<uint64_t> lru_of(const FrameCache& c) { return {c.lru.begin(), c.lru.end()}; }

TEST(VideoSizeBucket, ScalesAndSizes) {
  struct Case {
    float scale;
    uint8_t bucket;
  };
  // The nearest bucket wins and a tie goes up: 0.875 lies midway between 75 and 100 and gives 100.
  // The step from 10 to 25 falls at 0.175, so 0.17 and 0.18 part there. Scales outside the range
  // clamp to 10 or 100, and NaN takes the smallest bucket.
  for (auto [scale, bucket] : {Case{0.6f, 50}, Case{0.63f, 75}, Case{0.01f, 10}, Case{2.0f, 100},
                               Case{0.875f, 100}, Case{0.9f, 100}, Case{0.8f, 75}, Case{0.3f, 25},
                               Case{0.17f, 10}, Case{0.18f, 25}, Case{std::nanf(""), 10}}) {
    EXPECT_EQ(size_bucket_for_scale(scale), bucket) << scale;
  }
  EXPECT_EQ(bucket_size(1920, 1080, 25), (std::pair<uint32_t, uint32_t>{480, 270}));
  EXPECT_EQ(bucket_size(1920, 1080, 10), (std::pair<uint32_t, uint32_t>{192, 108}));
  // Ten percent of 3 is below one pixel, so each side is raised to 1; a zero side could not be
  // decoded.
  EXPECT_EQ(bucket_size(3, 3, 10), (std::pair<uint32_t, uint32_t>{1, 1}));
  EXPECT_EQ(bucket_size(1, 1, 10), (std::pair<uint32_t, uint32_t>{1, 1}));
  // The bucket sits in the top byte and the frame index in the low 56 bits, so one frame at two
  // sizes has two separate keys.
  EXPECT_EQ(frame_key(75, 3), (uint64_t{75} << 56) | 3);
  // The explicit length 16 (7 + 1 + 8) is needed: built from the literal alone, the string would
  // stop at the embedded NUL.
  EXPECT_EQ(stream_key("video-a", "timeline"), std::string("video-a\0timeline", 16));
  EXPECT_EQ(stream_key("video-a", ""), "video-a");
}

TEST(VideoSourceTiming, FromTheStore) {
  quorvane::testing::TempDir dir;
  VideoSourceStore store(dir / "generated");
  EXPECT_FALSE(effects::video_source_timing(store, "clip").has_value());
  video::VideoMetadata meta;
  meta.avg_frame_rate = 24;
  meta.nb_frames = 480;
  ASSERT_TRUE(register_video_source(store, "clip", make_video_source(meta, "/v/c.mp4", {}, false)));
  auto t = effects::video_source_timing(store, "clip");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->frame_rate, 24.0);
  EXPECT_EQ(t->frame_count, 480u);
  // Through to the frame index: no fps of its own, 2 s at the source's 24 fps.
  effects::ImageParameters p;
  p.videoId = "clip";
  // 2 s × 24 fps = frame 48. Once the store is cleared the same call has no timing to work with
  // and gives frame 0.
  EXPECT_EQ(effects::video_frame_for_time(p, 2.0, effects::video_source_timing(store, "clip")), 48u);
  clear_video_source_store(store);
  EXPECT_FALSE(effects::video_source_timing(store, "clip").has_value());
  EXPECT_EQ(effects::video_frame_for_time(p, 2.0, effects::video_source_timing(store, "clip")), 0u);
  // No frame rate of its own: 30.
  ASSERT_TRUE(register_video_source(store, "still", make_video_source({}, "/v/s.mp4", {}, false)));
  EXPECT_EQ(effects::video_source_timing(store, "still")->frame_rate, 30.0);
}

TEST(VideoBatchSize, FromTheBudget) {
  // The budget would hold 32 such frames, yet a batch stops at 12. With 40000000 bytes only 4
  // whole frames fit.
  EXPECT_EQ(video_batch_size(8294400, 268435456), 12u);
  EXPECT_EQ(video_batch_size(8294400, 40000000), 4u);
  // Batches start at multiples of their size, so frame 10 with batches of 4 belongs to the one
  // starting at 8.
  EXPECT_EQ(10 - 10 % video_batch_size(8294400, 40000000), 8u);
  // A frame one byte larger than the whole budget still gets a batch of 1, never 0.
  EXPECT_EQ(video_batch_size(8294401, 8294400), 1u);
}

TEST(FrameBudget, DividesExactlyTheGlobalBudget) {
  // One active and one idle 1080p source: the missing byte goes to the first by path.
  auto active = source_of(1920, 1080, 10, "/v/b.mp4");
  auto idle = source_of(1920, 1080, 10, "/v/a.mp4");
  const uint64_t now = 1'000'000;
  // An age of exactly 3000 ms still counts as active; one millisecond more makes the source idle.
  active->last_access_unix_ms = now - 3000;
  idle->last_access_unix_ms = now - 3001;
  rebalance_frame_cache_budgets({active, idle}, now);
  // The active source weighs 10 to the idle one's 3: 10/13 and 3/13 of 268435456, rounded down,
  // add up to one byte less than the budget.
  EXPECT_EQ((*active->frame_cache.lock())->budget_bytes, 206488812u);
  EXPECT_EQ((*idle->frame_cache.lock())->budget_bytes, 61946643u + 1);

  auto a = source_of(640, 360, 10, "/v/a.mp4");
  auto b = source_of(640, 360, 10, "/v/b.mp4");
  // Passed in reverse path order; equal demands must still split into equal halves.
  rebalance_frame_cache_budgets({b, a}, now);
  EXPECT_EQ((*a->frame_cache.lock())->budget_bytes, 134217728u);
  EXPECT_EQ((*b->frame_cache.lock())->budget_bytes, 134217728u);

  // Many sources whose minimum of 1 pushes the total over: still exactly the budget.
  std::vector<uint64_t> demands(5, 1);
  demands.push_back(std::numeric_limits<uint64_t>::max());
  uint64_t total = 0;
  for (uint64_t v : divide_frame_budget(demands)) total += v;
  EXPECT_EQ(total, kGlobalFrameBudget);
}

TEST(FrameBudget, RebalanceEvictsFromTheFront) {
  auto s = source_of(2, 1, 10);
  {
    // The inner block releases this lock before the rebalance, which has to reach the same cache
    // to set its budget.
    auto c = s->frame_cache.lock();
    for (uint64_t f = 0; f < 3; ++f) insert_and_evict(**c, f, bytes(100), [](uint64_t) { return false; });
  }
  // Demand of an idle 2x1 source is 96 bytes; alone it takes the whole budget, so nothing goes.
  rebalance_frame_cache_budgets({s}, 5);
  EXPECT_EQ((*s->frame_cache.lock())->frames.size(), 3u);
  auto cache = s->frame_cache.lock();
  (*cache)->budget_bytes = 150;
  FrameCache& c = **cache;
  // The cache now holds 301 bytes against a budget of 150. Dropping frame 0 leaves 201 and
  // dropping frame 1 leaves 101, so eviction stops there with 2 and 9. Protecting every key does
  // not prevent it.
  insert_and_evict(c, 9, bytes(1), [](uint64_t) { return true; });
  EXPECT_EQ(lru_of(c), (std::vector<uint64_t>{2, 9}));
}

TEST(StreamInsertion, EvictsTheOldestUnprotected) {
  FrameCache c;
  c.budget_bytes = 300;
  const std::vector<uint64_t> protected_keys = {2, 3};
  auto is_protected = [&](uint64_t k) {
    return std::find(protected_keys.begin(), protected_keys.end(), k) != protected_keys.end();
  };
  // Only the fourth insertion exceeds 300 bytes. Keys 0 and 1 are both unprotected, and 0 goes
  // because it is older.
  for (uint64_t k = 0; k < 4; ++k) insert_and_evict(c, k, bytes(100), is_protected);
  EXPECT_EQ(lru_of(c), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(c.cached_bytes, 300u);
  // Re-inserting moves the key to the back and counts it once.
  insert_and_evict(c, 1, bytes(100), is_protected);
  EXPECT_EQ(lru_of(c), (std::vector<uint64_t>{2, 3, 1}));
  EXPECT_EQ(c.cached_bytes, 300u);
  // All protected: the front goes anyway; one frame larger than the budget stays.
  insert_and_evict(c, 4, bytes(100), [](uint64_t) { return true; });
  EXPECT_EQ(lru_of(c), (std::vector<uint64_t>{3, 1, 4}));
  FrameCache tiny;
  tiny.budget_bytes = 10;
  // The frame just inserted is never dropped for its own size, otherwise a frame over budget could
  // not be cached at all.
  insert_and_evict(tiny, 1, bytes(100), is_protected);
  EXPECT_EQ(lru_of(tiny), (std::vector<uint64_t>{1}));
}

TEST(BatchInsertion, ProtectsTheNext36FramesCyclically) {
  struct Case {
    uint64_t frame_count, origin, frame;
    uint8_t scale;
    bool kept;
  };
  // Each case: a cache holding one frame at the front, over budget after a batch of one
  // frame; whether the front frame survives tells whether it was protected.
  for (const Case& k : {Case{100, 95, 95, 50, true}, Case{100, 95, 99, 50, true},
                        Case{100, 95, 0, 50, true}, Case{100, 95, 31, 50, true},
                        Case{100, 95, 32, 50, false}, Case{0, 10, 10, 50, true},
                        Case{0, 10, 46, 50, true}, Case{0, 10, 9, 50, false},
                        Case{100, 95, 96, 25, false}}) {
    FrameCache c;
    c.budget_bytes = 150;
    insert_and_evict(c, frame_key(k.scale, k.frame), bytes(100), [](uint64_t) { return false; });
    std::vector<std::vector<uint8_t>> batch(1, std::vector<uint8_t>(100, 1));
    SharedFrame got = insert_decoded_batch(c, 50, 60, 60, std::move(batch), k.origin, k.frame_count);
    // The wanted frame is returned even where it was itself evicted, so the caller does not depend
    // on the cache keeping it.
    ASSERT_TRUE(got);
    const bool kept = c.frames.contains(frame_key(k.scale, k.frame));
    // A protected front key is still evicted when it is the only other one: with two keys
    // over budget the unprotected newcomer goes instead.
    EXPECT_EQ(kept, k.kept) << k.frame_count << " " << k.origin << " " << k.frame << " "
                            << int{k.scale};
  }
  FrameCache c;
  std::vector<std::vector<uint8_t>> batch(3, std::vector<uint8_t>(4, 1));
  // The batch holds frames 8 … 10 and frame 20 was wanted: the result is null, but the three
  // decoded frames are still cached.
  EXPECT_FALSE(insert_decoded_batch(c, 100, 8, 20, std::move(batch), 20, 0));
  EXPECT_EQ(c.frames.size(), 3u);
}

TEST(PrefetchKeys, WindowAndWrap) {
  const std::vector<uint64_t> plan = {4, 5, 6};
  // Playhead 4 in a looping plan of 3 is position 1, so the keys run 5, 6, then 4 after the wrap:
  // the playhead's own frame plus a window of 2. Without looping, position 4 is past the end and
  // nothing is protected.
  EXPECT_EQ(protected_prefetch_keys(plan, 4, 2, true, 100),
            (std::vector<uint64_t>{frame_key(100, 5), frame_key(100, 6), frame_key(100, 4)}));
  EXPECT_TRUE(protected_prefetch_keys(plan, 4, 2, false, 100).empty());
  // The repeated frame 1 yields one key.
  EXPECT_EQ(protected_prefetch_keys({1, 1, 2}, 0, 5, false, 10).size(), 2u);
  // An empty plan must return before any wrap, which would divide by its length of zero.
  EXPECT_TRUE(protected_prefetch_keys({}, 0, 5, true, 10).empty());
}

TEST(PrefetchWarmup, ThresholdsByReadersAndSize) {
  struct Case {
    uint64_t frame_bytes, readers, window, threshold;
  };
  // The numbers follow each reader's share in frames, less 2, kept between 1 and the window. Two
  // readers of 8294400-byte frames get 16 each, so 14; one reader gets 32 − 2 = 30, cut to the
  // window of 24. Nine readers of the large frames have no whole frame each and still get 1.
  for (auto [fb, readers, window, threshold] :
       {Case{8294400, 1, 24, 24}, Case{8294400, 2, 24, 14}, Case{8294400, 4, 24, 6},
        Case{8294400, 8, 24, 2}, Case{33177600, 1, 6, 6}, Case{33177600, 2, 6, 2},
        Case{33177600, 4, 6, 1}, Case{33177600, 9, 6, 1}}) {
    EXPECT_EQ(warmup_threshold_for(268435456, readers, fb, window), threshold) << fb << " " << readers;
  }
  EXPECT_EQ(prefetch_window_for(268435456, 1, 33177600), 6u);
  // Zero readers are counted as one, which avoids a division by zero.
  EXPECT_EQ(prefetch_window_for(268435456, 0, 8294400), 24u);
  EXPECT_EQ(prefetch_window_for(1, 1, 8294400), 1u);
}

TEST(PrefetchPlan, ClampsAndCollapsesRuns) {
  // Only neighbouring repeats collapse, so the later return to 5 stays in the plan.
  EXPECT_EQ(normalize_prefetch_plan({5, 5, 6, 6, 6, 5}, 100), (std::vector<uint64_t>{5, 6, 5}));
  // Clamping comes before collapsing: 120 and 130 both become 99 and then merge with the 99
  // already there.
  EXPECT_EQ(normalize_prefetch_plan({98, 99, 120, 130}, 100), (std::vector<uint64_t>{98, 99}));
  EXPECT_EQ(normalize_prefetch_plan({3, 9}, 0), (std::vector<uint64_t>{0}));
}

TEST(StreamSegments, ArithmeticRunsOfThePlan) {
  const std::vector<uint64_t> plan = {10, 12, 14, 16, 30, 31, 32};
  // The step of 2 breaks between 16 and 30, which ends the segment. Taking every second frame of a
  // 30 fps source gives an output rate of 15.
  auto first = build_video_stream_segment(plan, 0, false, 30);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frames, (std::vector<uint64_t>{10, 12, 14, 16}));
  EXPECT_DOUBLE_EQ(first->output_rate, 15);
  auto second = build_video_stream_segment(plan, 4, false, 30);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->frames, (std::vector<uint64_t>{30, 31, 32}));
  EXPECT_DOUBLE_EQ(second->output_rate, 30);
  EXPECT_FALSE(build_video_stream_segment(plan, 7, false, 30));
  // Position 7 is one past the end; looping takes it back to the plan's start.
  auto wrapped = build_video_stream_segment(plan, 7, true, 30);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->frames.front(), 10u);
  // A backward step cannot form a run, so frame 5 stands alone and keeps the source rate.
  auto single = build_video_stream_segment({5, 3}, 0, false, 24);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->frames, (std::vector<uint64_t>{5}));
  EXPECT_DOUBLE_EQ(single->output_rate, 24);
  EXPECT_FALSE(build_video_stream_segment(plan, 0, false, 0));
  EXPECT_FALSE(build_video_stream_segment(plan, 0, false, std::nan("")));
}

TEST(StreamSegments, DecoderArgumentsWholeList) {
  auto source = source_of(64, 32, 100, "/clips/a b.mp4");
  source->pre_seek_pad_secs = 1.0;
  auto args = video_stream_decode_args(*source, 64, 32, false, {{10, 12, 14, 16}, 15});
  ASSERT_TRUE(args) << args.error();
  // Frame 10 is less than the one-second pad from the start, so nothing is seeked before the input
  // and the trim drops 10 frames instead. The −0.5 puts every timestamp half a tick off the 1/60 s
  // grid, so none falls exactly on an output tick and rounding up is unambiguous.
  EXPECT_EQ(*args, (std::vector<std::string>{
                       "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                       "file,pipe", "-i", "file:/clips/a b.mp4", "-ss", "0", "-vf",
                       "fps=30:start_time=0,trim=start_frame=10,fps=60,setpts=(N-0.5)/60/TB,"
                       "fps=15:round=up,scale=64:32:flags=bicubic,setsar=1",
                       "-frames:v", "4", "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "rgba",
                       "-"}));
  auto later = video_stream_decode_args(*source, 64, 32, true, {{90, 91, 92}, 30});
  ASSERT_TRUE(later);
  // The hardware option and the seek before the input each add two arguments, which moves the
  // filter from index 10 to 14.
  EXPECT_EQ((*later)[3], "-hwaccel");
  EXPECT_EQ((*later)[6], "2");  // (90 − 30) / 30 s
  EXPECT_EQ((*later)[14],
            "fps=30:start_time=0,trim=start_frame=30,fps=60,setpts=(N-0.5)/60/TB,"
            "fps=30:round=up,scale=64:32:flags=bicubic,setsar=1");
  EXPECT_EQ((*later)[16], "3");

  struct Pad {
    double pad;
    uint64_t frames;
  };
  // A pad that is zero, negative, not finite or too long ends up as 2 s, 60 frames at 30 fps.
  for (auto [pad, frames] : {Pad{1.0, 30}, Pad{0.0, 60}, Pad{-1, 60}, Pad{std::nan(""), 60},
                             Pad{INFINITY, 60}, Pad{3.5, 60}}) {
    EXPECT_EQ(stream_preroll(30, pad, 500).frames, frames) << pad;
  }
  // The pre-roll cannot reach back before frame 0, so a start at frame 5 leaves only 5 frames and
  // no seek.
  EXPECT_EQ(stream_preroll(30, 1.0, 5).frames, 5u);
  EXPECT_EQ(stream_preroll(30, 1.0, 5).seek_secs, 0.0);
  EXPECT_EQ(stream_preroll(0, 1.0, 5).frames, 0u);

  struct Dims {
    uint32_t w, h;
    std::string error;
  };
  for (const auto& [w, h, error] :
       {Dims{16384, 4096, ""}, Dims{0, 5, "Video decode dimensions must be positive"},
        Dims{16385, 1, "Video decode dimensions exceed maximum edge of 16384 px"},
        Dims{8193, 8193, "Video decode dimensions exceed maximum area of 67108864 pixels"}}) {
    auto r = check_video_dimensions("Video decode", w, h);
    EXPECT_EQ(r ? std::string() : r.error(), error);
  }
  // A path without a leading slash is refused.
  auto bad_path = source_of(4, 4, 10, "clip.mp4");
  EXPECT_FALSE(video_stream_decode_args(*bad_path, 4, 4, false, {{0}, 30}));
  // The byte 0xFF never occurs in valid UTF-8.
  auto not_utf8 = source_of(4, 4, 10, "/v/\xff.mp4");
  EXPECT_EQ(video_stream_decode_args(*not_utf8, 4, 4, false, {{0}, 30}).error(),
            "non-UTF8 video path");
}

}  // namespace
}  // namespace quorvane::video::video_source
