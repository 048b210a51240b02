/*
 * Feeds accepts and presentation batches into telemetry records, checks the counters they leave,
 * and then checks the metrics computed from a whole state. The order is fixed: begin a session,
 * record accepts, then ingest presentations, since a presentation counts only up to the last
 * accepted sequence. The first group works on a bare telemetry copy; the metrics group goes
 * through the state's locked core. Times are plain numbers passed in, so apart from the clock test
 * no result depends on real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "json/output.h"
#include "realtime_output/presentation_metrics.h"
#include "realtime_output/stand_ins.h"
#include "realtime_output/telemetry.h"

namespace quorvane::realtime_output {
namespace {

using T = RealtimeOutputTransport;
using P = RealtimeOutputPresenterKind;

// A telemetry record in session 1 with native base sequence 0.
RealtimeOutputPresentationTelemetry session_one() {
  // The core is a local and its telemetry is returned as a copy, so a test can change the record
  // without a state or a lock.
  RealtimeOutputCore core;
  begin_presentation_session(core, 0);
  return core.telemetry;
}

// Samples keep the order given, so a test can send duplicates or late sequences on purpose. The
// fixed transport and presenter pair is the one counted in path_counts[0].
RealtimeOutputPresentationBatch presented(std::vector<std::pair<uint64_t, double>> samples,
                                          uint64_t session = 1) {
  RealtimeOutputPresentationBatch batch;
  batch.session = session;
  for (auto [sequence, at] : samples) {
    batch.app_presented.push_back({sequence, at, T::inline_response, P::webgl});
  }
  return batch;
}

TEST(RealtimeOutputTelemetry, ABatchHoldsAtMost32Samples) {
  auto t = session_one();
  // Accepting 40 sequences puts all 20 presented ones in range, so only the size of the batch can
  // get it refused.
  for (uint64_t s = 1; s <= 40; ++s) record_native_accept(t, s, 0);
  auto batch = presented({});
  for (uint64_t s = 1; s <= 20; ++s)
    batch.app_presented.push_back({s, 10.0 + s, T::inline_response, P::webgl});
  // Errors share the limit with presentations: 20 + 13 = 33, one too many.
  for (int i = 0; i < 13; ++i) batch.errors.push_back({RealtimeOutputStage::frame_pull});
  auto before = t.presented_frames;
  auto result = ingest_presentation_batch(t, batch);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "realtime output presentation batch has 33 samples; maximum is 32");
  // The refusal comes before any counting; a batch applied in part would be counted twice if it
  // were sent again.
  EXPECT_EQ(t.presented_frames, before);
  EXPECT_EQ(t.error_counts[0], 0u);
  batch.errors.pop_back();
  // With 12 errors the batch holds exactly 32 and passes. The value returned is the current
  // session number, not a count of samples.
  EXPECT_EQ(ingest_presentation_batch(t, batch), 1u);
  EXPECT_EQ(t.presented_frames, 20u);
  EXPECT_EQ(t.error_counts[0], 12u);
}

TEST(RealtimeOutputTelemetry, ABatchOfAnotherSessionAnswersTheCurrentOneAndChangesNothing) {
  auto t = session_one();
  record_native_accept(t, 1, 0);
  // The NaN would fail the timestamp check in the current session. Getting 1 back and no error
  // shows that the session is compared first.
  auto batch = presented({{1, std::nan("")}}, 7);
  batch.dropped_samples = 4;
  batch.errors.push_back({RealtimeOutputStage::webgl_paint});
  EXPECT_EQ(ingest_presentation_batch(t, batch), 1u);
  EXPECT_EQ(t.presented_frames, 0u);
  EXPECT_EQ(t.client_dropped_samples, 0u);
  EXPECT_EQ(t.error_counts[size_t(RealtimeOutputStage::webgl_paint)], 0u);
}

TEST(RealtimeOutputTelemetry, TimestampsMustBeFiniteAndNonNegative) {
  // Negative zero compares equal to zero, so it passes as nonnegative.
  struct Case {
    double at;
    bool valid;
  } cases[] = {{std::nan(""), false},
               {std::numeric_limits<double>::infinity(), false},
               {-1, false},
               {-0.0, true},
               {0, true},
               {1e12, true}};
  for (const auto& c : cases) {
    auto t = session_one();
    record_native_accept(t, 1, 0);
    auto batch = presented({{1, c.at}});
    // The dropped count shows whether the batch was applied: 2 after a valid time, still 0 after a
    // refused one, so times are checked before this counter moves.
    batch.dropped_samples = 2;
    auto result = ingest_presentation_batch(t, batch);
    ASSERT_EQ(result.has_value(), c.valid) << c.at;
    if (!result) {
      EXPECT_EQ(result.error(),
                "realtime output presentation timestamp must be finite and nonnegative");
    }
    EXPECT_EQ(t.client_dropped_samples, c.valid ? 2u : 0u) << c.at;
  }
}

TEST(RealtimeOutputTelemetry, PresentationsCountOnlyBetweenTheLastPresentedAndLastAccepted) {
  auto t = session_one();
  for (uint64_t s = 1; s <= 8; ++s) record_native_accept(t, s, 100);
  // With 1 to 8 accepted, 5 counts, the second 5 is a duplicate, 3 is older than 5, 9 was not
  // accepted yet, and 8 counts. Ignored samples do not fail the batch.
  auto batch = presented({{5, 110}, {5, 111}, {3, 112}, {9, 113}, {8, 120}});
  batch.errors.push_back({RealtimeOutputStage::frame_parse});
  batch.dropped_samples = 3;
  ASSERT_EQ(ingest_presentation_batch(t, batch), 1u);
  EXPECT_EQ(t.presented_frames, 2u);
  EXPECT_EQ(t.last_presented_sequence, 8u);
  EXPECT_EQ(t.skipped_sequences, 4u + 2u) << "1..4 before 5, then 6 and 7";
  EXPECT_EQ(t.gap_base, 8u);
  EXPECT_EQ(t.error_counts[size_t(RealtimeOutputStage::frame_parse)], 1u);
  EXPECT_EQ(t.client_dropped_samples, 3u);
  EXPECT_EQ(t.interval_count, 1u);
  // The interval runs from 110 to 120; the times 111 to 113 of ignored samples do not move its
  // start.
  EXPECT_EQ(t.interval_samples, std::deque<double>{10});
  EXPECT_EQ(t.lag_samples, (std::deque<double>{10, 20}));
  // Presenting a sequence also gives up the accept stamps of the ones it skipped, so 1 to 4, 6 and
  // 7 are gone as well.
  EXPECT_TRUE(t.accept_stamps.empty());
  EXPECT_EQ(t.path_counts[0], 2u);
}

TEST(RealtimeOutputTelemetry, TimeGoingBackwardsCountsAsSkew) {
  auto t = session_one();
  record_native_accept(t, 1, 100);
  record_native_accept(t, 2, 100);
  record_native_accept(t, 3, 500);
  // Sequence 1 gives a lag of 100. Sequence 2 still gives a lag of 50 but no interval, as 150 is
  // before 200. Sequence 3 gives an interval but no lag, as 300 is before its accept at 500. All
  // three count as presented.
  ASSERT_TRUE(ingest_presentation_batch(t, presented({{1, 200}, {2, 150}, {3, 300}})));
  EXPECT_EQ(t.timestamp_skew_samples, 2u) << "2 went back in time, 3 came before its accept";
  // The step back to 150 does not become the new starting point, or this interval would be 150.
  EXPECT_EQ(t.interval_samples, std::deque<double>{100}) << "200 -> 300 only";
  EXPECT_EQ(t.lag_samples, (std::deque<double>{100, 50}));
  EXPECT_EQ(t.last_presented_stamp, 300);
  EXPECT_EQ(t.presented_frames, 3u);
}

TEST(RealtimeOutputTelemetry, RecentStampsKeepTheLastTwoSeconds) {
  auto t = session_one();
  for (uint64_t s = 1; s <= 5; ++s) record_native_accept(t, s, 0);
  // When 3001 arrives, 1000.7 is just over 2000 ms old and leaves, while 2500 is 501 ms old and
  // stays.
  ASSERT_TRUE(ingest_presentation_batch(t, presented({{1, 1000.7}, {2, 2500}, {3, 3001}})));
  EXPECT_EQ(t.recent_stamps, (std::deque<uint64_t>{2500, 3001}));
  ASSERT_TRUE(ingest_presentation_batch(t, presented({{4, 10}})));
  EXPECT_EQ(t.recent_stamps, std::deque<uint64_t>{10}) << "an older time starts afresh";
}

TEST(RealtimeOutputTelemetry, ATimeBeyondTheStampRangeStandsAtTheLargestStamp) {
  auto t = session_one();
  for (uint64_t s = 1; s <= 2; ++s) record_native_accept(t, s, 0);
  // Converting a double beyond the uint64_t range is undefined in C++, so the value has to be
  // limited before the cast.
  ASSERT_TRUE(ingest_presentation_batch(t, presented({{1, 1e20}})));
  EXPECT_EQ(t.recent_stamps, std::deque<uint64_t>{UINT64_MAX});
  // This is exactly one above UINT64_MAX, and UINT64_MAX itself rounds to it as a double, so a
  // plain greater-than test would let it through to the cast. Though smaller than 1e20 it gets the
  // same stamp, so the earlier entry stays.
  ASSERT_TRUE(ingest_presentation_batch(t, presented({{2, 0x1p64}})));
  EXPECT_EQ(t.recent_stamps, (std::deque<uint64_t>{UINT64_MAX, UINT64_MAX}));
}

TEST(RealtimeOutputTelemetry, Accepts) {
  RealtimeOutputPresentationTelemetry none;
  record_native_accept(none, 1, 0);
  EXPECT_EQ(none.accepted_frames, 0u) << "no session";
  EXPECT_TRUE(none.accept_stamps.empty());

  auto t = session_one();
  // Stamps are kept for 512 accepts. The 513th pushes out the oldest, sequence 1, while the frame
  // count and last sequence go on unaffected.
  for (uint64_t s = 1; s <= 513; ++s) record_native_accept(t, s, double(s));
  EXPECT_EQ(t.accept_stamps.size(), 512u);
  EXPECT_EQ(t.accept_stamps.front().first, 2u);
  EXPECT_EQ(t.accepted_stamp_evictions, 1u);
  EXPECT_EQ(t.accepted_frames, 513u);
  EXPECT_EQ(t.last_accepted_sequence, 513u);
}

TEST(RealtimeOutputTelemetry, AnActivationResetKeepsTheSessionCounters) {
  auto t = session_one();
  record_native_accept(t, 1, 0);
  record_native_accept(t, 3, 0);
  // Set by hand because record_native_accept takes no size.
  t.last_accepted_size = std::make_pair(4u, 4u);
  ASSERT_TRUE(ingest_presentation_batch(t, presented({{3, 5}})));
  reset_telemetry_for_activation(t, 9);
  EXPECT_EQ(t.presentation_session, 1u);
  EXPECT_EQ(t.presented_frames, 1u);
  // Presenting 3 first had skipped 1 and 2. The reset clears this count, unlike presented_frames,
  // and moves the gap base to the sequence passed in.
  EXPECT_EQ(t.skipped_sequences, 0u);
  EXPECT_TRUE(t.recent_stamps.empty());
  EXPECT_FALSE(t.last_accepted_size);
  EXPECT_EQ(t.gap_base, 9u);
}

TEST(RealtimeOutputTelemetry, TheClockIsTheSystemTimeAdvancedMonotonically) {
  double first = realtime_output_clock_ms();
  double system =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The wide tolerance leaves room for a system clock that is adjusted after this clock took its
  // starting point.
  EXPECT_NEAR(first, system, 60'000.0);
  EXPECT_LE(first, realtime_output_clock_ms());
  auto at = std::chrono::steady_clock::now();
  EXPECT_DOUBLE_EQ(realtime_output_clock_ms_at(at + std::chrono::milliseconds(1500)) -
                       realtime_output_clock_ms_at(at),
                   1500.0);
  // An instant in the past must give a smaller value, so a negative distance may neither wrap nor
  // be cut to zero.
  EXPECT_LT(realtime_output_clock_ms_at(at - std::chrono::hours(1)),
            realtime_output_clock_ms_at(at));
}

TEST(RealtimeOutputMetrics, NearestRankPercentiles) {
  // The rank is p percent of n, rounded up: for n = 10 and p95, 9.5 becomes 10; for n = 3 and p50,
  // 1.5 becomes 2. Since sample i has the value i, the expected value is the rank itself.
  struct Case {
    size_t n;
    unsigned p;
    double expected;  // samples are 1..n
  } cases[] = {{1, 50, 1},   {1, 99, 1},     {10, 50, 5},    {10, 95, 10},
               {10, 99, 10}, {200, 50, 100}, {200, 95, 190}, {200, 99, 198},
               {4, 50, 2},   {4, 95, 4},     {3, 50, 2}};
  for (const auto& c : cases) {
    std::vector<double> sorted;
    for (size_t i = 1; i <= c.n; ++i) sorted.push_back(double(i));
    EXPECT_EQ(nearest_rank_percentile(sorted, c.p), c.expected) << c.n << " p" << c.p;
  }
}

// The lock is a temporary that ends with the statement, so callers can lock the returned state
// again in the same expression.
RealtimeOutputState& with_session(RealtimeOutputState& state) {
  begin_presentation_session(*state.lock_main(), 0);
  return state;
}

TEST(RealtimeOutputMetrics, LagsSummariseWithNearestRankAndAverageOverAllSamples) {
  RealtimeOutputState state;
  {
    auto core = with_session(state).lock_main();
    auto& t = core->telemetry;
    // Five accepts against four presentations leave one outstanding, which gives the sequence lag
    // of 1 and the coverage of 4 / 5.
    for (uint64_t s = 1; s <= 5; ++s) record_native_accept(t, s, 100);
    // Lags 30, 10, 40, 20 in that order (any order gives the same summary).
    ASSERT_TRUE(ingest_presentation_batch(t, presented({{1, 130}, {2, 110}, {3, 140}, {4, 120}})));
  }
  auto m = get_realtime_output_presentation_metrics(state, false);
  EXPECT_EQ(m.lag.sample_count, 4u);
  EXPECT_EQ(m.lag.retained_samples, 4u);
  EXPECT_FALSE(m.lag.truncated);
  // Sorted, the lags are 10, 20, 30, 40: p50 takes rank 2, p95 and p99 take rank 4, and the
  // average is 100 / 4.
  EXPECT_EQ(m.lag.p50_ms, 20);
  EXPECT_EQ(m.lag.p95_ms, 40);
  EXPECT_EQ(m.lag.p99_ms, 40);
  EXPECT_EQ(m.lag.average_ms, 25);
  EXPECT_EQ(m.lag.max_ms, 40);
  EXPECT_EQ(m.accepted_frames, 5u);
  EXPECT_EQ(m.app_presented_frames, 4u);
  EXPECT_EQ(m.app_presentation_coverage, 0.8);
  EXPECT_EQ(m.sequence_lag, 1u);
  EXPECT_EQ(m.timestamp_skew_samples, 2u) << "110 and 120 came before 130";
}

TEST(RealtimeOutputMetrics, CoverageIsPresentedOverAcceptedAndNullWithoutAccepts) {
  // No accepts would mean dividing by zero, so the coverage stays empty and does not read as 0.
  RealtimeOutputState state;
  auto m = get_realtime_output_presentation_metrics(with_session(state), false);
  EXPECT_FALSE(m.app_presentation_coverage);
  {
    auto core = state.lock_main();
    for (uint64_t s = 1; s <= 5; ++s) record_native_accept(core->telemetry, s, 0);
    ASSERT_TRUE(ingest_presentation_batch(core->telemetry, presented({{1, 1}, {2, 2}, {4, 4}})));
  }
  m = get_realtime_output_presentation_metrics(state, false);
  // Coverage counts frames, not sequences: 1, 2 and 4 are three of five, although the last
  // presented sequence is 4.
  EXPECT_EQ(m.app_presentation_coverage, 0.6);
  EXPECT_EQ(m.accepted_sequence, 5u);
  EXPECT_EQ(m.app_presented_sequence, 4u);
}

TEST(RealtimeOutputMetrics, IntervalsBeyondTheRetainedLimitMarkTheSummaryTruncated) {
  RealtimeOutputState state;
  auto core = with_session(state).lock_main();
  auto& t = core->telemetry;
  // The first presentation has no predecessor, so this count gives one interval more than is
  // retained, and two lags more.
  const uint64_t count = kMaxRetainedSamples + 2;
  for (uint64_t s = 1; s <= count; ++s) {
    record_native_accept(t, s, 0);
    // One sample per batch keeps within the batch limit, and presenting right after each accept
    // frees its stamp, so no stamp is evicted however long the loop runs.
    ASSERT_TRUE(ingest_presentation_batch(t, presented({{s, double(s)}})));
  }
  EXPECT_EQ(t.interval_count, count - 1);
  EXPECT_EQ(t.interval_samples.size(), kMaxRetainedSamples);
  EXPECT_EQ(t.lag_samples.size(), kMaxRetainedSamples);
  // Samples dropped from the retained lists are not counted as stamp evictions.
  EXPECT_EQ(t.accepted_stamp_evictions, 0u);
}

TEST(RealtimeOutputMetrics, AResetAnswersTheOldSessionAndStartsTheNext) {
  RealtimeOutputState state;
  with_session(state);
  std::future<ReplyResult> flushed;
  {
    auto core = state.lock_main();
    // The next session takes its base from this sequence, as the last check of this test shows.
    core->native_presentation_sequence = 30;
    record_native_accept(core->telemetry, 30, 0);
    PendingFlush pending{1, 1, {}};
    // The future has to be taken before the pending flush is moved into the state, since the
    // promise goes with it.
    flushed = pending.reply.get_future();
    *state.lock_flush() = std::move(pending);
  }
  // Passing true returns the figures of the session being ended, names its successor, and starts
  // that one.
  auto m = get_realtime_output_presentation_metrics(state, true);
  EXPECT_EQ(m.session, 1u);
  EXPECT_EQ(m.next_session, 2u);
  EXPECT_EQ(m.accepted_frames, 1u);
  // The reply must already be there when the call returns; asserting this first also keeps get()
  // from blocking the test forever.
  ASSERT_EQ(flushed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(flushed.get(),
            ReplyResult(std::unexpected(std::string(
                "Canvas Output presentation session changed before telemetry drained"))));
  EXPECT_FALSE(state.lock_flush()->has_value());

  auto next = get_realtime_output_presentation_metrics(state, false);
  EXPECT_EQ(next.session, 2u);
  EXPECT_FALSE(next.next_session);
  EXPECT_EQ(next.accepted_frames, 0u);
  // Empty although the base is 30: a base carried over is not an accept of this session.
  EXPECT_FALSE(next.accepted_sequence);
  EXPECT_EQ(state.lock_main()->telemetry.base_sequence, 30u);
}

TEST(RealtimeOutputMetrics, EmptyMetricsWriteEveryKeyInOrder) {
  RealtimeOutputState state;
  auto presenter = std::make_shared<testing::ImmediatePresenter>();
  // These two values must come out as completionBoundary and compositionBackend.
  presenter->modes = NativePresentAckModes{"fence", "surface"};
  testing::open_activation(state, presenter);
  std::string text;
  json::TextOutput out(text);
  write_presentation_metrics(out, get_realtime_output_presentation_metrics(state, false));
  // Left open on purpose: lag and interval summaries share these keys and differ only in the last
  // one, maxMs or maxStallMs, which is added below.
  std::string summary =
      R"({"sampleCount":0,"retainedSamples":0,"truncated":false,"averageMs":null,"p50Ms":null,"p95Ms":null,"p99Ms":null,)";
  std::string paths;
  // Every pair is written even at zero, with the transport as the outer order: 4 x 3 = 12 entries,
  // starting with inline and webgl.
  for (const char* transport : {"inline", "windowsShared", "windowsNative", "linuxNative"}) {
    for (const char* presenter_kind : {"webgl", "canvas2d", "wgpu"}) {
      if (!paths.empty()) paths += ",";
      paths += std::string(R"({"transport":")") + transport + R"(","presenter":")" +
               presenter_kind + R"(","appPresentedFrames":0})";
    }
  }
  std::string errors;
  for (const char* stage : {"framePull", "frameParse", "sharedConsume", "presenterSetup",
                            "webglPaint", "canvas2dPaint", "nativePresent"}) {
    if (!errors.empty()) errors += ",";
    errors += std::string(R"({"identity":")") + stage + R"(","count":0})";
  }
  std::string expected =
      R"({"session":1,"nextSession":null,"active":true,"completionBoundary":"fence",)"
      R"("compositionBackend":"surface","acceptedSequence":null,"appPresentedSequence":null,)"
      R"("acceptedFrames":0,"appPresentedFrames":0,"appPresentationCoverage":null,"sequenceLag":0,)"
      R"("acceptToAppPresentLagMs":)" +
      summary + R"("maxMs":null},"appPresentIntervalMs":)" + summary +
      R"("maxStallMs":null},"pathCounts":[)" + paths + R"(],"errorCounts":[)" + errors +
      R"(],"clientDroppedSamples":0,"acceptedStampEvictions":0,"timestampSkewSamples":0})";
  // Comparing the whole text also pins the key order and the nulls written for empty values.
  EXPECT_EQ(text, expected);

  // Losing readiness alone makes the metrics inactive; the presenter is still bound, yet its modes
  // are no longer reported.
  state.lock_main()->ready = false;
  auto inactive = get_realtime_output_presentation_metrics(state, false);
  EXPECT_FALSE(inactive.active);
  EXPECT_FALSE(inactive.completion_boundary);
  EXPECT_FALSE(inactive.composition_backend);
}

}  // namespace
}  // namespace quorvane::realtime_output
