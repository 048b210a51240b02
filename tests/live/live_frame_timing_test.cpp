/*
 * Checks the arithmetic that turns a base time plus a count of steps at a given rate into a place
 * on a looping timeline of whole frames. Position, sample time and pre-roll share the same ideas:
 * a time becomes a frame ordinal, the ordinal is held back to a multiple of the frame step, and
 * the held ordinal divided by the frame rate gives a time again. The tables concentrate on where
 * doubles and integer widths give trouble: products just beside a whole number, part frames,
 * negative times, and counts beyond 32 or 64 bits. Failures come back as error values, and the
 * tests pin which one is reported.
 */
#include "live/live_frame_timing.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::live {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// The unwrapped time is base + steps / rate, and the loop time is its remainder by the duration.
// In the first row 150 / 60 gives 2.5 s, which is frame 75 unwrapped; the 2 s loop brings it to
// 0.5 s, frame 15 of 60.
TEST(LiveTimelinePosition, PlacesCadenceStepsOnTheLoopingTimeline) {
  struct Case {
    const char* name;
    // The three numbers act as duration in seconds, frames per second and frame step. With step 4,
    // ordinal 15 is held at 12, so the authored time is 12 / 30 = 0.4 s while the loop time stays
    // 0.5 s.
    LiveTimeline timeline;
    double base;
    double rate;
    uint64_t steps;
    // Expected values in order: loop time, held time, unwrapped time, unwrapped ordinal, loop
    // ordinal, frame count. The unwrapped ordinal is unsigned, so the base of -0.25 s gives 0
    // there, while its loop ordinal is 0.75 x 24 = 18.
    LiveTimelinePosition expected;
  };
  // The non-integral rate row covers 2997 / 29.97 = 100 s of steps. With base 1 that is 101 s,
  // frame 101 x 24 = 2424 unwrapped, and 1 s or frame 24 inside the 10 s loop.
  const std::vector<Case> cases = {
      {"150 steps at 60 past a 2 s loop", {2.0, 30, 1}, 0, 60, 150, {0.5, 0.5, 2.5, 75, 15, 60}},
      {"frame step 4 holds ordinal 15 at 12",
       {2.0, 30, 4},
       0,
       60,
       150,
       {0.5, 0.4, 2.5, 75, 15, 60}},
      {"frame step 0 counts as 1", {2.0, 30, 0}, 0, 60, 150, {0.5, 0.5, 2.5, 75, 15, 60}},
      {"negative base wraps in from the end",
       {1.0, 24, 1},
       -0.25,
       60,
       0,
       {0.75, 0.75, -0.25, 0, 18, 24}},
      {"start of the loop", {2.0, 30, 1}, 0, 30, 0, {0, 0, 0, 0, 0, 60}},
      {"one loop later", {2.0, 30, 1}, 0, 30, 60, {0, 0, 2, 60, 0, 60}},
      {"a product a rounding error below 29 is ordinal 29",
       {1.0, 100, 1},
       0.29,
       1,
       0,
       {0.29, 0.29, 0.29, 29, 29, 100}},
      {"2.5 frames count as 3", {0.5, 5, 1}, 0.45, 1, 0, {0.45, 0.4, 0.45, 2, 2, 3}},
      {"0.3 frames count as 1", {0.1, 3, 1}, 0.09, 1, 0, {0.09, 0, 0.09, 0, 0, 1}},
      {"steps on a non-integral rate",
       {10.0, 24, 1},
       1.0,
       29.97,
       2997,
       {1.0, 1.0, 101.0, 2424, 24, 240}},
  };
  for (const auto& c : cases) {
    auto p = resolve_live_timeline_position(c.timeline, c.base, c.rate, c.steps);
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(p.has_value()) << c.name << ": " << p.error();
    // Times are allowed a rounding error of 1e-12, but ordinals and counts below must match
    // exactly, since being off by one means another frame.
    EXPECT_NEAR(p->timeline_time_seconds, c.expected.timeline_time_seconds, 1e-12) << c.name;
    EXPECT_NEAR(p->authored_time_seconds, c.expected.authored_time_seconds, 1e-12) << c.name;
    EXPECT_NEAR(p->unwrapped_timeline_time_seconds, c.expected.unwrapped_timeline_time_seconds,
                1e-12)
        << c.name;
    EXPECT_EQ(p->unwrapped_authored_ordinal, c.expected.unwrapped_authored_ordinal) << c.name;
    EXPECT_EQ(p->authored_ordinal, c.expected.authored_ordinal) << c.name;
    EXPECT_EQ(p->total_frame_count, c.expected.total_frame_count) << c.name;
  }
}

TEST(LiveTimelinePosition, AFrameCountOfOneKeepsEveryOrdinalAtZero) {
  for (double base : {0.0, 0.05, 0.0999, 0.1, 7.33, -0.02}) {
    auto p = resolve_live_timeline_position({0.1, 3, 1}, base, 1, 0);
    ASSERT_TRUE(p.has_value()) << base;
    EXPECT_EQ(p->total_frame_count, 1u) << base;
    EXPECT_EQ(p->authored_ordinal, 0u) << base;
  }
}

TEST(LiveTimelinePosition, TheLastFrameHoldsAtTheVeryEndOfTheLoop) {
  // The largest time below the duration: its product with the frame rate rounds onto the
  // frame count, which is past the last frame.
  const double end = std::nextafter(2.0, 0.0);
  auto p = resolve_live_timeline_position({2.0, 30, 1}, end, 1, 0);
  ASSERT_TRUE(p.has_value());
  // Sixty frames have ordinals 0 to 59. An ordinal that reaches 60 here has to be held at 59, not
  // passed on and not wrapped to 0, which would show the first frame too early.
  EXPECT_EQ(p->authored_ordinal, 59u);
  EXPECT_EQ(p->total_frame_count, 60u);
}

// Two roundings meet here. Taking 55.00000000000001 straight up would give 56 frames, and a time
// just under the duration could then land on an ordinal 55 that the timeline does not have.
TEST(LiveTimelinePosition, ADurationOnAFrameBoundaryHasNoFrameBeyondIt) {
  // 2.2 x 25 is 55.00000000000001 in doubles; the timeline holds 55 frames, 0 to 54.
  auto p = resolve_live_timeline_position({2.2, 25, 1}, std::nextafter(2.2, 0.0), 1, 0);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->total_frame_count, 55u);
  EXPECT_EQ(p->authored_ordinal, 54u);
}

TEST(LiveTimelinePosition, SaturatesHugeFrameCountsAndOrdinals) {
  // 1e10 frames: the count saturates to u32; the loop ordinal stays below it.
  auto p = resolve_live_timeline_position({1e8, 100, 1}, 5e7 + 0.5, 1, 0);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->total_frame_count, 4294967295u);
  // The ordinal is held at count - 1, not reduced modulo the saturated count: 5000000050 modulo
  // 4294967295 would be 705032755.
  EXPECT_EQ(p->authored_ordinal, 4294967294u);
  // (5e7 + 0.5) x 100 is more than 32 bits can hold, so the unwrapped ordinal has to stay 64 bits
  // wide.
  EXPECT_EQ(p->unwrapped_authored_ordinal, 5000000050u);
  // An unwrapped ordinal of exactly 2^64 saturates; above it fails.
  auto at_limit = resolve_live_timeline_position({1.0, 1, 1}, 18446744073709551616.0, 1, 0);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->unwrapped_authored_ordinal, kMaxU64);
}

// A time that is not finite is reported as a timeline overflow: 0 / 0 is NaN and 5 / 0 is
// infinite. A finite time whose frame number is too large is an ordinal overflow instead, as with
// 1e300 x 30. A zero duration has its own error.
TEST(LiveTimelinePosition, FailuresNameWhatOverflowed) {
  struct Case {
    const char* name;
    LiveTimeline timeline;
    double base;
    double rate;
    uint64_t steps;
    std::string_view error;
  };
  // Doubles just above 2^64 lie 4096 apart, so 18446744073709555712 is the first one past the
  // limit that the previous test accepts.
  const std::vector<Case> cases = {
      {"1e300 at 30 frames per second", {2.0, 30, 1}, 1e300, 60, 0, kLiveAuthoredOrdinalOverflowed},
      {"0 / 0", {2.0, 30, 1}, 0, 0, 0, kLiveTimelineOverflowed},
      {"steps at rate 0", {2.0, 30, 1}, 0, 0, 5, kLiveTimelineOverflowed},
      {"infinite base", {2.0, 30, 1}, kInf, 60, 0, kLiveTimelineOverflowed},
      {"NaN base", {2.0, 30, 1}, kNaN, 60, 0, kLiveTimelineOverflowed},
      {"just above 2^64 frames",
       {1.0, 1, 1},
       18446744073709555712.0,
       1,
       0,
       kLiveAuthoredOrdinalOverflowed},
      {"no duration to loop over", {0.0, 30, 1}, 1, 1, 0, kLiveAuthoredOrdinalInvalid},
  };
  for (const auto& c : cases) {
    auto p = resolve_live_timeline_position(c.timeline, c.base, c.rate, c.steps);
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(p.error(), c.error) << c.name;
  }
}

// The time is floored to a frame and then to the frame step: 0.51 x 30 = 15.3 gives frame 15 and
// 0.5 s, and step 4 turns 15 into 12 and 0.4 s. A negative time gives 0, but one past the duration
// keeps its own value.
TEST(AuthoredSampleTimeQuantiser, SnapsToTheHeldFrameWithoutClampOrWrap) {
  struct Case {
    LiveTimeline timeline;
    double time;
    double expected;
  };
  const std::vector<Case> cases = {
      {{2.0, 30, 1}, -5, 0},       {{2.0, 30, 1}, 10, 10.0},  // past the 2 s timeline: not clamped
      {{2.0, 30, 1}, 0.5, 0.5},    {{2.0, 30, 1}, 0.51, 0.5},
      {{2.0, 30, 4}, 0.5, 0.4},    {{2.0, 30, 0}, 0.5, 0.5},
      {{1.0, 100, 1}, 0.29, 0.29}, {{2.0, 5e-324, 1}, 1, 0},  // a subnormal rate passes
  };
  for (const auto& c : cases) {
    auto t = quantize_authored_sample_time(c.timeline, c.time);
    ASSERT_TRUE(t.has_value()) << c.time << ": " << t.error();
    // Compares within a few units in the last place, since the result is an ordinal divided by a
    // rate.
    EXPECT_DOUBLE_EQ(*t, c.expected) << c.time;
  }
}

// The ordinal must fit 32 bits. 143165576.56 x 30 is 4294967296.8, whose frame 4294967296 is one
// more than fits. The last row pairs a tiny but positive rate with a NaN time, and the time is the
// one named.
TEST(AuthoredSampleTimeQuantiser, FailuresWriteTheirNumbersInPlainDecimal) {
  struct Case {
    LiveTimeline timeline;
    double time;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{2.0, 30, 1},
       2e8,
       "Invalid animation sample time: frame ordinal is out of range for "
       "200000000 seconds"},
      {{2.0, 30, 1},
       143165576.56,
       "Invalid animation sample time: frame ordinal is out of range "
       "for 143165576.56 seconds"},
      {{2.0, 30, 1}, kNaN, "Invalid animation sample time: expected a finite timestamp, got NaN"},
      {{2.0, 30, 1}, -kInf, "Invalid animation sample time: expected a finite timestamp, got -inf"},
      {{2.0, 0, 1}, 1, "Invalid animation frame rate: expected a finite positive value, got 0"},
      {{2.0, -2.5, 1},
       1,
       "Invalid animation frame rate: expected a finite positive value, got -2.5"},
      {{2.0, kInf, 1},
       1,
       "Invalid animation frame rate: expected a finite positive value, got inf"},
      {{2.0, 1e-300, 1},
       kNaN,
       "Invalid animation sample time: expected a finite timestamp, got NaN"},
  };
  for (const auto& c : cases) {
    auto t = quantize_authored_sample_time(c.timeline, c.time);
    ASSERT_FALSE(t.has_value()) << c.error;
    EXPECT_EQ(t.error(), c.error);
  }
  // The last ordinal that fits passes.
  auto last = quantize_authored_sample_time({2.0, 1, 1}, 4294967295.0);
  ASSERT_TRUE(last.has_value());
  // At one frame per second the ordinal equals the seconds, so this is the 32-bit maximum itself.
  EXPECT_EQ(*last, 4294967295.0);
}

// Pre-roll lists up to 16 frames that lead up to the first one, oldest first and wrapping below 0.
// From ordinal 5 of 100 that is 89 to 99 and then 0 to 4. A loop of 16 frames or fewer is listed
// once in full, starting at the first frame itself.
TEST(LivePreroll, RendersTheFramesJustBeforeTheFirstFrame) {
  auto range = [](uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    // Both ends are included. The loop would not end if to were the largest 32-bit value; the
    // tables here stay at 99 or below.
    for (uint32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  // Takes the first list by value so that it can be extended and returned.
  auto join = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    LiveTimeline timeline;
    double base;
    std::vector<uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {"10 frames from ordinal 3", {1.0, 10, 1}, 0.3, join(range(3, 9), range(0, 2))},
      {"100 frames from ordinal 5", {1.0, 100, 1}, 0.05, join(range(89, 99), range(0, 4))},
      {"16 frames: the whole loop from the first frame",
       {1.0, 16, 1},
       0.5,
       join(range(8, 15), range(0, 7))},
      {"17 frames: the 16 before the first frame", {1.0, 17, 1}, 0.0, range(1, 16)},
      {"17 frames from the last", {1.0, 17, 1}, 16.0 / 17, range(0, 15)},
      {"one frame", {0.1, 3, 1}, 0.05, {0}},
      {"base past the loop wraps", {1.0, 100, 1}, 3.05, join(range(89, 99), range(0, 4))},
      {"negative base wraps", {1.0, 10, 1}, -0.7, join(range(3, 9), range(0, 2))},
  };
  for (const auto& c : cases) {
    auto ordinals = live_preroll_ordinals(c.timeline, c.base);
    ASSERT_TRUE(ordinals.has_value()) << c.name << ": " << ordinals.error();
    EXPECT_EQ(*ordinals, c.expected) << c.name;
  }
  // Huge timelines still pre-roll 16 frames, wrapping below the first frame.
  auto huge = live_preroll_ordinals({1e8, 100, 1}, 0.0);
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->size(), 16u);
  // The count saturates at 4294967295, so the last ordinal is 4294967294 and the 16 frames before
  // frame 0 begin at 4294967279.
  EXPECT_EQ(huge->front(), 4294967295u - 16);
  EXPECT_EQ(huge->back(), 4294967294u);

  auto failed = live_preroll_ordinals({1.0, 10, 1}, kNaN);
  ASSERT_FALSE(failed.has_value());
  // A NaN base fails with the same error that resolving a position gives for it.
  EXPECT_EQ(failed.error(), kLiveTimelineOverflowed);
}

// The ordinal is held to the frame step before it becomes a time: 59 with step 4 is held at 56, so
// the sample lies at 56 / 30 s.
TEST(LivePreroll, SamplesTheHeldFrameOfEachOrdinal) {
  const LiveTimeline step4{2.0, 30, 4};
  for (auto [ordinal, held] :
       std::vector<std::pair<uint32_t, uint32_t>>{{7, 4}, {4, 4}, {3, 0}, {8, 8}, {59, 56}}) {
    auto t = live_preroll_sample_time(step4, ordinal);
    ASSERT_TRUE(t.has_value());
    EXPECT_DOUBLE_EQ(*t, held / 30.0) << ordinal;
  }
  // Turning an ordinal into seconds divides by the frame rate, so a rate of 0 has to fail.
  auto no_rate = live_preroll_sample_time({2.0, 0, 1}, 1);
  ASSERT_FALSE(no_rate.has_value());
}

// The largest generation is still handed out, but asking for the one after it is an error.
// Wrapping to 0 would repeat generation numbers already used.
TEST(TemporalHistoryGeneration, StopsBeforeWrapping) {
  EXPECT_EQ(next_temporal_history_generation(0), 1u);
  EXPECT_EQ(next_temporal_history_generation(kMaxU64 - 1), kMaxU64);
  EXPECT_EQ(next_temporal_history_generation(41), 42u);
  EXPECT_EQ(next_temporal_history_generation(kMaxU64).error(),
            kTemporalHistoryGenerationOverflowed);
}

}  // namespace
}  // namespace quorvane::live
