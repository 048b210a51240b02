/*
 * Runs timings through the record and flush functions of the render accumulator and checks what
 * comes out, either in a copied accumulator or in log records held by a capturing sink. The
 * accumulator and the installed sink are shared by the whole process, so the fixture replaces both
 * before each of its tests. Filter text decides whether anything is collected, and the sixtieth
 * flushed frame turns the collected window into one summary record and empties it. Uploads take a
 * side path while the recording thread has a batch open: they stay in that batch until it is
 * taken.
 */
#include "logging/perf.h"

#include <gtest/gtest.h>

#include <thread>

#include "logging/writer.h"

namespace quorvane::logging {
namespace {

// Puts the whole span in the nanosecond field: ms(61) is {0, 61000000}. The product is 32 bits
// wide, so it would wrap above 4294, and nothing is carried into the seconds field.
constexpr PerfDuration ms(std::uint32_t v) {
  return PerfDuration{0, v * 1'000'000u};
}

class RenderPerf : public ::testing::Test {
protected:
  // The sink has to exist before enable() hands it to the pipeline. Perf is raised to debug here
  // because collection is off at the info level.
  void SetUp() override {
    capture = std::make_shared<CaptureSink>();
    enable("quorvane=info,quorvane::perf=debug");
    *render_perf().lock_ignoring_poison() = RenderPerfAccumulator{};
  }
  // Can be called again in the middle of a test to change the level; the same sink is kept, so
  // earlier records stay in it until cleared. The parse result is dereferenced without a check, so
  // the text must be a valid filter.
  void enable(std::string_view filter) { install_single_sink(capture, *Filter::parse(filter)); }
  // Returns a copy made under the lock, so a test needs a fresh snapshot after each step. Ignoring
  // poison keeps it usable after an update has thrown.
  RenderPerfAccumulator snapshot() { return *render_perf().lock_ignoring_poison(); }

  std::shared_ptr<CaptureSink> capture;
};

TEST(TimingStatTest, ConvertsAndSaturates) {
  TimingStat s;
  // With a count of zero the mean is 0.0, not a division by zero.
  EXPECT_EQ(s.mean_ms(), 0.0);
  EXPECT_EQ(s.max_ms(), 0.0);
  // 1.999999999 s is cut down to 1999999 whole microseconds, not rounded up to 2000000.
  s.add(PerfDuration{1, 999'999'999});
  EXPECT_EQ(s.total_us, 1'999'999u);
  EXPECT_EQ(s.max_us, 1'999'999u);
  // 1000 ns adds one microsecond, so the total is 2000000 us over two samples and the mean is 1000
  // ms, while the maximum stays with the first sample.
  s.add(PerfDuration{0, 1'000});
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(s.max_us, 1'999'999u);
  EXPECT_DOUBLE_EQ(s.mean_ms(), 1000.0);

  TimingStat big;
  // This many seconds cannot be expressed in 64-bit microseconds, so the value sticks at the
  // maximum. The second add checks that the total stays there and doesn't wrap round to a small
  // number.
  big.add(PerfDuration{~std::uint64_t{0}, 0});
  big.add(PerfDuration{5, 0});
  EXPECT_EQ(big.total_us, ~std::uint64_t{0});
  EXPECT_EQ(big.max_us, ~std::uint64_t{0});
  EXPECT_EQ(PerfDuration::from(std::chrono::microseconds(12'345)).millis_text(), "12.3");
}

TEST_F(RenderPerf, NothingIsCollectedAtTheDefaultLevel) {
  enable(kDefaultFilterText);
  EXPECT_FALSE(perf_tracing_enabled());
  // Seventy flushes go past the sixty-frame window, so a summary would show up if flushing ignored
  // the level.
  for (int i = 0; i < 70; ++i) flush_render_perf_summaries(ms(1), ms(1));
  // A miss logs a line of its own when perf is on, so this covers the per-event path as well as
  // the counters.
  record_video_frame_lookup(false, ms(5), 3);
  record_bare_composite_time(ms(2));
  EXPECT_EQ(snapshot().frames, FrameSummaryWindow{});
  EXPECT_TRUE(capture->records().empty());
}

TEST_F(RenderPerf, EnabledExactlyWhenThePerfTargetPassesAtDebug) {
  // The pairs cover a level that is too low, a level given for all targets, for the parent or for
  // the perf target itself, and a parent at debug overruled by a more specific entry that turns
  // perf off.
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(kDefaultFilterText), false},
      {"quorvane=info", false},
      {"quorvane::perf=info", false},
      {"debug", true},
      {"quorvane=debug", true},
      {"quorvane::perf=trace", true},
      {"quorvane=debug,quorvane::perf=off", false},
      {"", false},
  };
  for (const auto& [filter, on] : cases) {
    enable(filter);
    EXPECT_EQ(perf_tracing_enabled(), on) << filter;
    // Exactly one window of frames, so an enabled filter gives one summary and a disabled one
    // gives none.
    for (int i = 0; i < 60; ++i) flush_render_perf_summaries(ms(1), ms(1));
    EXPECT_EQ(capture->with_message("animation render perf summary").size(), on ? 1u : 0u)
        << filter;
    // Records and counters must both go before the next filter, or a summary from this round would
    // be counted again.
    capture->clear();
    *render_perf().lock_ignoring_poison() = RenderPerfAccumulator{};
  }
}

TEST_F(RenderPerf, SummaryEverySixtyFramesThenAnEmptyWindow) {
  EXPECT_TRUE(perf_tracing_enabled());
  record_bare_composite_time(ms(3));
  // A quarter of a millisecond: the hit mean is printed with three decimals, since two would lose
  // its last digit.
  record_video_frame_lookup(true, PerfDuration{0, 250'000}, 1);
  // One miss and one hit, so the two upload counters are told apart by the flag; three times
  // 1048576 bytes must come out as 3.0 MiB.
  record_video_gpu_upload(false, ms(2), 3 * 1048576);
  record_video_gpu_upload(true, ms(0), 0);
  // Stops one frame short of the window, to show that nothing is written early.
  for (int i = 0; i < 59; ++i) flush_render_perf_summaries(ms(1), PerfDuration{0, 500'000});
  EXPECT_TRUE(capture->with_message("animation render perf summary").empty());
  // The sixtieth frame is part of the summary it triggers: its 61 ms is the reported maximum and
  // moves the mean from 1 to 2.
  flush_render_perf_summaries(ms(61), ms(2));

  auto summaries = capture->with_message("animation render perf summary");
  ASSERT_EQ(summaries.size(), 1u);
  const auto& s = summaries[0];
  EXPECT_EQ(s.target, "quorvane::perf");
  EXPECT_EQ(s.level, Level::debug);
  std::vector<std::string> names;
  // Names are compared as an ordered list, so adding, renaming or moving a summary field has to be
  // matched here.
  for (const auto& f : s.fields) names.push_back(f.first);
  EXPECT_EQ(names, (std::vector<std::string>{"frames",
                                             "walk_mean_ms",
                                             "walk_max_ms",
                                             "respond_mean_ms",
                                             "respond_max_ms",
                                             "bare_composite_mean_ms",
                                             "bare_composite_max_ms",
                                             "native_upload_mean_ms",
                                             "native_upload_max_ms",
                                             "native_render_mean_ms",
                                             "native_render_max_ms",
                                             "video_hits",
                                             "video_hit_mean_ms",
                                             "video_misses",
                                             "video_deadline_holds",
                                             "video_miss_mean_ms",
                                             "video_miss_max_ms",
                                             "video_gpu_upload_hits",
                                             "video_gpu_upload_misses",
                                             "video_gpu_upload_cpu_stage_mean_ms",
                                             "video_gpu_upload_cpu_stage_max_ms",
                                             "video_gpu_upload_mib",
                                             "video_gpu_encode_submit_count",
                                             "video_gpu_cpu_encode_submit_mean_ms",
                                             "video_gpu_cpu_encode_submit_max_ms",
                                             "decode_spawn_first_mean_ms",
                                             "decode_read_mean_ms",
                                             "decode_colour_mean_ms",
                                             "stream_restarts"}));
  EXPECT_EQ(s.field("frames"), "60");
  EXPECT_EQ(s.field("walk_mean_ms"), "2.00");  // (59 * 1 + 61) / 60
  EXPECT_EQ(s.field("walk_max_ms"), "61.00");
  EXPECT_EQ(s.field("respond_mean_ms"), "0.53");  // (59 * 0.5 + 2) / 60
  EXPECT_EQ(s.field("bare_composite_max_ms"), "3.00");
  EXPECT_EQ(s.field("video_hits"), "1");
  EXPECT_EQ(s.field("video_hit_mean_ms"), "0.250");
  // No miss was recorded, yet the field is present and reads zero.
  EXPECT_EQ(s.field("video_miss_mean_ms"), "0.0");
  EXPECT_EQ(s.field("video_gpu_upload_hits"), "1");
  EXPECT_EQ(s.field("video_gpu_upload_misses"), "1");
  EXPECT_EQ(s.field("video_gpu_upload_mib"), "3.0");
  EXPECT_EQ(s.field("native_upload_mean_ms"), "0.00");
  EXPECT_EQ(snapshot().frames, FrameSummaryWindow{});

  // The frame after a summary is counted as the first of a new window.
  flush_render_perf_summaries(ms(1), ms(1));
  EXPECT_EQ(snapshot().frames.walk.count, 1u);
}

TEST_F(RenderPerf, PerEventLines) {
  // A hit is counted but writes no line, unlike the miss below.
  record_video_frame_lookup(true, ms(4), 7);
  EXPECT_TRUE(capture->records().empty());
  EXPECT_EQ(snapshot().frames.video_hit.count, 1u);

  record_video_frame_lookup(false, PerfDuration{0, 12'345'678}, 8);
  auto miss =
      capture->with_message("video frame cache MISS (synchronous batch decode on the render path)");
  ASSERT_EQ(miss.size(), 1u);
  EXPECT_EQ(miss[0].field("frame"), "8");
  EXPECT_EQ(miss[0].field("decode_ms"), "12.3");
  EXPECT_EQ(snapshot().frames.video_miss.count, 1u);

  // Without a first-frame spawn time no breakdown line is written, but the read and colour times
  // still reach the accumulator, and the spawn statistic gets no sample.
  log_video_decode_breakdown(std::nullopt, ms(3), ms(1), 10, 4);
  EXPECT_TRUE(capture->with_message("video batch decode breakdown").empty());
  auto a = snapshot();
  EXPECT_EQ(a.frames.decode_spawn_first.count, 0u);
  EXPECT_EQ(a.frames.decode_read.total_us, 3000u);
  EXPECT_EQ(a.frames.decode_colour.total_us, 1000u);

  log_video_decode_breakdown(ms(20), ms(3), ms(1), 10, 4);
  auto breakdown = capture->with_message("video batch decode breakdown");
  ASSERT_EQ(breakdown.size(), 1u);
  EXPECT_EQ(breakdown[0].fields,
            (std::vector<std::pair<std::string, std::string>>{{"start_frame", "10"},
                                                              {"frames", "4"},
                                                              {"spawn_first_ms", "20.0"},
                                                              {"read_ms", "3.0"},
                                                              {"qcms_ms", "1.0"}}));

  // Here a missing spawn time does not hold the line back: the field is written as "none".
  log_video_prefetch_stream_lifecycle(5, 2, std::nullopt, 30, "eof");
  auto life = capture->with_message("video prefetch stream lifecycle");
  ASSERT_EQ(life.size(), 1u);
  EXPECT_EQ(life[0].fields,
            (std::vector<std::pair<std::string, std::string>>{{"start_frame", "5"},
                                                              {"bucket", "2"},
                                                              {"frames_emitted", "30"},
                                                              {"spawn_first_ms", "none"},
                                                              {"exit_reason", "eof"}}));
}

TEST_F(RenderPerf, OpenUploadBatchKeepsTheAccumulatorUntouched) {
  ASSERT_TRUE(begin_render_perf_upload_batch());
  EXPECT_FALSE(begin_render_perf_upload_batch());  // already open
  // With the batch open on this thread, uploads and submits go into it, so the shared window must
  // still equal an empty one.
  record_video_gpu_upload(false, ms(2), 100);
  record_video_gpu_upload(true, ms(0), 0);
  record_video_gpu_encode_submit(ms(1));
  EXPECT_EQ(snapshot().frames, FrameSummaryWindow{});

  // Other threads still record into the accumulator.
  std::thread([] { record_video_gpu_upload(true, ms(0), 0); }).join();
  EXPECT_EQ(snapshot().frames.gpu_upload_hits, 1u);

  // Taking the batch also closes it, which is why the second take returns nothing and the next
  // submit lands in the accumulator.
  auto batch = take_render_perf_upload_batch();
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->gpu_upload_miss.count, 1u);
  EXPECT_EQ(batch->gpu_upload_bytes, 100u);
  EXPECT_EQ(batch->gpu_upload_hits, 1u);
  EXPECT_EQ(batch->gpu_encode_submit.total_us, 1000u);
  EXPECT_FALSE(take_render_perf_upload_batch().has_value());

  record_video_gpu_encode_submit(ms(1));
  EXPECT_EQ(snapshot().frames.gpu_encode_submit.count, 1u);

  ASSERT_TRUE(begin_render_perf_upload_batch());
  // Ending is the other way to close a batch; both counters must be back at zero, or later records
  // on this thread would miss the accumulator.
  end_render_perf_upload_batch(true);
  EXPECT_EQ(current_render_perf_upload_batch().active, 0u);
  EXPECT_EQ(current_render_perf_upload_batch().borrowed, 0u);
}

TEST_F(RenderPerf, NativePresentSampleStartsANewWindow) {
  // A non-zero count is planted so that the reset done by the next sample can be seen.
  update_render_perf([](RenderPerfAccumulator& a) { a.native_present.presented = 9; });
  record_native_present_perf_sample(4, 2);
  auto a = snapshot();
  EXPECT_EQ(a.native_present.session, 4u);
  EXPECT_EQ(a.native_present.epoch, 2u);
  EXPECT_EQ(a.native_present.presented, 0u);

  // With telemetry off, only the diagnostics switch lets it through.
  enable("quorvane=info");
  // Ignored because perf is below debug and the switch is off: session 4 stays.
  record_native_present_perf_sample(5, 3);
  EXPECT_EQ(snapshot().native_present.session, 4u);
  set_native_present_diagnostics(true);
  record_native_present_perf_sample(5, 3);
  set_native_present_diagnostics(false);
  EXPECT_EQ(snapshot().native_present.session, 5u);
}

TEST_F(RenderPerf, PoisonedAccumulatorSkipsUpdatesButEventsStillWork) {
  // In a child process: poisoning is permanent for the process.
  EXPECT_EXIT(
      {
        try {
          // Throwing inside the update, while it holds the accumulator, is what poisons it. After
          // that the composite time must be skipped, yet the miss must still write its line; the
          // child exits with 0 when both hold.
          update_render_perf([](RenderPerfAccumulator&) { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
        }
        record_bare_composite_time(ms(1));
        record_video_frame_lookup(false, ms(1), 1);
        bool skipped = render_perf().lock_ignoring_poison()->frames.bare_composite.count == 0;
        bool event = capture
                         ->with_message(
                             "video frame cache MISS (synchronous batch decode on the render path)")
                         .size() == 1;
        std::_Exit(skipped && event ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvane::logging
