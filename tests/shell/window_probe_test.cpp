/*
 * Checks the time limits of a window probe and the flag that admits one native transition at a
 * time.
 */
#include "shell/window_probe.h"

#include <gtest/gtest.h>

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;

TEST(WindowProbe, DeadlineLimits) {
  const auto mono = ProbeClock::time_point(100s);
  const std::uint64_t now = 1'700'000'000'000;
  EXPECT_EQ(window_probe_deadline(now, now, mono).error(),
            "window probe request expired before native handling");
  EXPECT_EQ(window_probe_deadline(now, now - 1, mono).error(),
            "window probe request expired before native handling");
  // The upper bound is inclusive: 15000 ms passes and 15001 is refused. At the lower end, a
  // deadline equal to now has already expired.
  EXPECT_EQ(window_probe_deadline(now, now + 15000, mono).value(), mono + 15000ms);
  EXPECT_EQ(window_probe_deadline(now, now + 15001, mono).error(),
            "window probe request deadline exceeds the 15 second bridge bound");
  EXPECT_EQ(window_probe_deadline(now, now + 1999, mono).value(), mono + 1s + 999ms);
}

TEST(WindowProbe, NativeTransitionBudget) {
  const auto start = ProbeClock::time_point(50s);
  EXPECT_TRUE(check_window_probe_deadline(start + 13000ms, start).has_value());
  // Exactly 12250 ms left is enough; 12249 is not.
  EXPECT_TRUE(check_window_probe_deadline(start + 12250ms, start).has_value());
  const std::string refused =
      "window probe request has less than 12250ms left; refusing to start a native transition";
  EXPECT_EQ(check_window_probe_deadline(start + 12000ms, start).error(), refused);
  EXPECT_EQ(check_window_probe_deadline(start + 12249ms, start).error(), refused);
  // A deadline already past gets the same refusal, so a negative remainder is not mistaken for a
  // large one.
  EXPECT_EQ(check_window_probe_deadline(start - 1s, start).error(), refused);
}

TEST(WindowProbe, OneTransitionAtATime) {
  // The flag is process-wide, so it is cleared here and again at the end to keep tests
  // independent. A refused begin leaves it set.
  WINDOW_PROBE_TRANSITION_ACTIVE = false;
  EXPECT_TRUE(begin_window_probe_transition().has_value());
  EXPECT_EQ(begin_window_probe_transition().error(),
            "a native window probe transition is already running");
  EXPECT_TRUE(WINDOW_PROBE_TRANSITION_ACTIVE.load());
  WINDOW_PROBE_TRANSITION_ACTIVE = false;
  EXPECT_TRUE(begin_window_probe_transition().has_value());
  WINDOW_PROBE_TRANSITION_ACTIVE = false;
}

}  // namespace
}  // namespace quorvane::shell
