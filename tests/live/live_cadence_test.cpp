/*
 * Checks the arithmetic that places frames on a fixed-rate schedule: a frame rate is accepted or
 * refused, seconds become whole seconds plus nanoseconds, a slot number becomes a deadline, and
 * elapsed time becomes the slot to render. The tests feed fixed values to these functions, and
 * only the last one also reads the monotonic clock. D and plus_ns build instants that sit exactly
 * on a slot boundary or a few nanoseconds beside it. Failures come back as error values, which are
 * compared with named constants.
 */
#include "live/live_cadence.h"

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

// Reports a bad input through EXPECT, since ASSERT cannot be used in a function that returns a
// value; the zero time returned then lets the calling test go on.
CadenceTime D(double seconds) {
  auto d = cadence_duration(seconds);
  EXPECT_TRUE(d.has_value()) << seconds;
  return d.value_or(CadenceTime{});
}

// Shifts an instant by signed nanoseconds and renormalizes it. The carry is rounded down, not
// toward zero, so the remainder stays in 0..999'999'999: {5, 0} shifted by -1 has total -1 and
// carry -1, which gives {4, 999'999'999}.
CadenceTime plus_ns(CadenceTime t, int64_t ns) {
  const int64_t total = static_cast<int64_t>(t.nanoseconds) + ns;
  const int64_t carry =
      total >= 0 ? total / 1'000'000'000 : -((999'999'999 - total) / 1'000'000'000);
  // A carry of -1 converts to 2^64 - 1 and the unsigned sum wraps to one second less, so the
  // result must not fall below zero.
  return {t.seconds + static_cast<uint64_t>(carry),
          static_cast<uint32_t>(total - carry * 1'000'000'000)};
}

TEST(CadenceFrameRate, MustBeFinitePositiveAndAtMostOneGigahertz) {
  for (double fps : {0.0, -0.0, -1.0, kNaN, kInf, -kInf, 2e9, std::nextafter(1e9, kInf)}) {
    auto r = check_cadence_frame_rate(fps);
    ASSERT_FALSE(r.has_value()) << fps;
    EXPECT_EQ(r.error(), kFrameRateUnschedulable) << fps;
  }
  // 1e-300 is a valid rate although its slot 1 lies 1e300 seconds away; that overflow appears only
  // when a deadline is computed.
  for (double fps : {1e9, 1.0, 29.97, 120.0, 1e-300}) {
    EXPECT_TRUE(check_cadence_frame_rate(fps).has_value()) << fps;
  }
}

TEST(CadenceDuration, ConvertsSecondsWithinItsLimits) {
  struct Case {
    double seconds;
    CadenceTime expected;
  };
  // Nanoseconds are rounded to the nearest: 4.9e-10 s is 0.49 ns and becomes 0. 2^53 + 1 has no
  // f64, so that literal is already 2^53 before the call.
  const std::vector<Case> cases = {
      {0.0, {0, 0}},
      {-0.0, {0, 0}},
      {1.5, {1, 500'000'000}},
      {1.0 / 3, {0, 333'333'333}},
      {2.0 / 3, {0, 666'666'667}},
      {0.9999999999, {1, 0}},  // rounds up into the next second
      {1e-9, {0, 1}},
      {4.9e-10, {0, 0}},
      {9007199254740993.0, {9007199254740992, 0}},
      // The largest f64 below 2^64.
      {18446744073709549568.0, {18446744073709549568ull, 0}},
  };
  for (const auto& c : cases) {
    auto d = cadence_duration(c.seconds);
    ASSERT_TRUE(d.has_value()) << c.seconds;
    EXPECT_EQ(*d, c.expected) << c.seconds;
  }
  // 2^64 is the first f64 too large for the seconds field. -1e-9 fails, while -0.0 above passes as
  // zero.
  for (double seconds : {18446744073709551616.0, 1e300, kInf, kNaN, -1e-9, -kInf}) {
    auto d = cadence_duration(seconds);
    ASSERT_FALSE(d.has_value()) << seconds;
    EXPECT_EQ(d.error(), kCadenceDeadlineOverflowed) << seconds;
  }
}

TEST(CadenceDeadline, AddsTheSlotOffsetToTheStartInstant) {
  const CadenceTime start{1000, 900'000'000};
  EXPECT_EQ(cadence_deadline(start, 30, 0).value(), start);
  EXPECT_EQ(cadence_deadline(start, 10, 3).value(), (CadenceTime{1001, 200'000'000}));
  EXPECT_EQ(cadence_deadline(start, 1e9, 7).value(), (CadenceTime{1000, 900'000'007}));

  // Half a second before the limit, slot 1 at 2 fps lands exactly on the last allowed instant, so
  // the limit itself is still valid.
  const CadenceTime late{kMaxCadenceInstantSeconds - 1, 500'000'000};
  EXPECT_EQ(cadence_deadline(late, 2, 1).value(), (CadenceTime{kMaxCadenceInstantSeconds, 0}));
  // The first two pass the limit by 1.5 s and 1 s in the addition; the third already fails as a
  // duration.
  for (auto [fps, slot] : std::vector<std::pair<double, uint64_t>>{{1, 2}, {2, 3}, {1e-300, 1}}) {
    auto d = cadence_deadline(late, fps, slot);
    ASSERT_FALSE(d.has_value()) << fps << " " << slot;
    EXPECT_EQ(d.error(), kCadenceDeadlineOverflowed);
  }
}

TEST(CadenceSlotChoice, RendersTheNewestDueSlotAndNeverGoesBack) {
  struct Case {
    const char* name;
    double fps;
    uint64_t next;
    CadenceTime elapsed;
    CadenceSlotChoice expected;
  };
  const double fps = 30;
  const CadenceTime due10 = D(10 / fps);
  // The expected pair is the chosen slot and the number skipped since `next`: 13.5 periods with
  // next 10 gives slot 13 and 3 skipped. When time has not yet reached `next`, `next` is still
  // chosen with nothing skipped.
  const std::vector<Case> cases = {
      {"slot 0 at the start instant", fps, 0, {0, 0}, {0, 0}},
      {"on time", fps, 10, due10, {10, 0}},
      {"3.5 periods late", fps, 10, D(13.5 / fps), {13, 3}},
      {"a few ns early", fps, 10, plus_ns(due10, -3), {10, 0}},
      {"1 ns before the next slot", fps, 10, plus_ns(D(11 / fps), -1), {10, 0}},
      {"exactly at the next slot", fps, 10, D(11 / fps), {11, 1}},
      {"woken before the slot after a skip", fps, 14, D(13.9 / fps), {14, 0}},
      {"far behind", 120, 0, {3600, 0}, {432000, 432000}},
      {"1 GHz", 1e9, 5, {0, 12}, {12, 7}},
  };
  for (const auto& c : cases) {
    auto choice = choose_cadence_slot(c.elapsed, c.fps, c.next);
    ASSERT_TRUE(choice.has_value()) << c.name << ": " << choice.error();
    EXPECT_EQ(*choice, c.expected) << c.name;
  }
}

// The chosen slot is due and the one after it is not, also where the floor of elapsed x frame
// rate lands on the wrong slot because the product rounds.
TEST(CadenceSlotChoice, CorrectsTheRoundedFloorToTheDueSlot) {
  struct Case {
    double fps;
    CadenceTime elapsed;
    uint64_t slot;
  };
  const std::vector<Case> cases = {
      {3.0, {19926285, 999'999'999}, 59778857},   // the floor is one slot ahead
      {7.0, {13834780, 571'428'570}, 96843463},   // the floor is one slot ahead
      {29.97, {2280682, 282'282'282}, 68352047},  // the floor is one slot ahead
      {24.0, {397902, 333'333'333}, 9549656},     // the floor is one slot behind
      {30.0, {117415, 233'333'333}, 3522457},     // the floor is one slot behind
      {120.0, {3963, 258'333'333}, 475591},       // the floor is one slot behind
      {1e9, {10'000'000'000, 1}, 0},              // slots collapse in f64: only the bounds hold
      {1e9, {10'000'000'000, 999}, 0},
      {59.94, {26271, 304'637'971}, 1574702},
  };
  for (const auto& c : cases) {
    auto choice = choose_cadence_slot(c.elapsed, c.fps, 0);
    ASSERT_TRUE(choice.has_value()) << c.fps;
    const uint64_t s = choice->chosen;
    // Slot 0 in a row means that no exact slot is expected and only the bounds below are checked.
    if (c.slot != 0) {
      EXPECT_EQ(s, c.slot) << c.fps;
      const double product = std::floor(
          (c.elapsed.nanoseconds / 1e9 + static_cast<double>(c.elapsed.seconds)) * c.fps);
      EXPECT_NE(static_cast<uint64_t>(product), s) << "the case does not need a correction";
    }
    EXPECT_LE(D(static_cast<double>(s) / c.fps), c.elapsed) << c.fps;
    EXPECT_GT(D(static_cast<double>(s + 1) / c.fps), c.elapsed) << c.fps;
    EXPECT_EQ(choice->skipped, s);
  }
}

TEST(CadenceSlotChoice, FailsAtTheEndOfTheSlotRange) {
  // 2^63 s at 1 GHz: the floor saturates at 2^64 - 1, a slot with no next slot.
  auto exhausted = choose_cadence_slot({9223372036854775807ull, 0}, 1e9, 0);
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error(), kCadenceSlotRangeExhausted);
  // Nothing but slot 0 is due here, but the choice may not go below `next`, and the largest slot
  // number has no successor.
  auto from_next = choose_cadence_slot({0, 0}, 30, kMaxU64);
  ASSERT_FALSE(from_next.has_value());
  EXPECT_EQ(from_next.error(), kCadenceSlotRangeExhausted);
}

TEST(CadenceTimes, ElapsedAndLatenessNeverGoNegative) {
  const CadenceTime a{10, 900'000'000};
  const CadenceTime b{12, 100'000'000};
  // 12.1 s - 10.9 s has to borrow a second for the nanoseconds.
  EXPECT_EQ(cadence_elapsed(a, b), (CadenceTime{1, 200'000'000}));
  EXPECT_EQ(cadence_elapsed(b, a), (CadenceTime{}));
  EXPECT_EQ(cadence_elapsed(a, a), (CadenceTime{}));
  EXPECT_DOUBLE_EQ(cadence_lateness_ms(a, b), 1200.0);
  EXPECT_EQ(cadence_lateness_ms(b, a), 0.0);
  EXPECT_DOUBLE_EQ(cadence_lateness_ms(a, {10, 900'250'000}), 0.25);

  const CadenceTime first = read_monotonic_clock();
  CadenceTime later = read_monotonic_clock();
  EXPECT_LE(first, later);
  EXPECT_LT(later.nanoseconds, 1'000'000'000u);
}

}  // namespace
}  // namespace quorvane::live
