/*
 * Checks the counters of a live pump run and the conditions under which they move. Some functions
 * look only at the run's phase, others also compare the run's generation with a marker shared
 * between runs. Sums stop at the largest 64-bit value and do not wrap. The last test covers the
 * latch that wakes threads waiting for a pump's state.
 */
#include "shell/live_pump_counters.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace quorvane::shell {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Meets both conditions for a current run: the marker equals the run's generation and the phase is
// running. The tests then break one of them at a time.
LivePumpRunHandle running_run(std::uint64_t generation) {
  LivePumpRunHandle run{std::make_shared<PumpGenerationMarker>(),
                        std::make_shared<SharedRunStatus>(), generation};
  run.marker->current = generation;
  run.status->status.phase = LivePumpPhase::running;
  return run;
}

TEST(LivePumpCounters, PhaseDecidesWhichCounterMoves) {
  SharedRunStatus run;
  // A run that is only prepared has both calls return false and count a stale output, which gives
  // 2 and leaves the other counters at 0.
  EXPECT_FALSE(count_presented_or_stale(run));  // prepared
  EXPECT_FALSE(count_dropped_or_stale_presentation(run));
  EXPECT_EQ(run.status.counter(LivePumpCounter::staleOutputs), 2u);
  EXPECT_EQ(run.status.counter(LivePumpCounter::presentedFrames), 0u);
  run.status.phase = LivePumpPhase::running;
  EXPECT_TRUE(count_presented_or_stale(run));
  EXPECT_TRUE(count_dropped_or_stale_presentation(run));
  EXPECT_EQ(run.status.counter(LivePumpCounter::presentedFrames), 1u);
  EXPECT_EQ(run.status.counter(LivePumpCounter::droppedPresentations), 1u);
}

TEST(LivePumpCounters, CurrentRunAndSkippedDeadlines) {
  auto run = running_run(4);
  EXPECT_TRUE(live_pump_run_is_current(run));
  EXPECT_TRUE(add_skipped_deadlines_if_current(run, 3));
  // The marker says 5 while the run still carries 4, so the second batch of 3 is not added and the
  // total stays 3.
  run.marker->current = 5;  // superseded
  EXPECT_FALSE(live_pump_run_is_current(run));
  EXPECT_FALSE(add_skipped_deadlines_if_current(run, 3));
  EXPECT_EQ(run.status->status.counter(LivePumpCounter::skippedDeadlines), 3u);
  // The marker matches again, so it is the phase alone that makes the run no longer current.
  run.marker->current = 4;
  run.status->status.phase = LivePumpPhase::stopped;
  EXPECT_FALSE(live_pump_run_is_current(run));
}

TEST(LivePumpCounters, StaleOutputUnlessRequested) {
  PumpGenerationMarker marker;
  SharedRunStatus run;
  run.status.phase = LivePumpPhase::running;
  count_stale_output_unless_requested(marker, run);  // marker 0 and running: nothing
  EXPECT_EQ(run.status.counter(LivePumpCounter::staleOutputs), 0u);
  // The phase stays running, so the marker moving away from 0 is enough to make the output count
  // as stale. A stop reason of `requested` then holds the count at 1.
  marker.current = 2;
  count_stale_output_unless_requested(marker, run);  // none counts as not requested
  EXPECT_EQ(run.status.counter(LivePumpCounter::staleOutputs), 1u);
  run.status.stopReason = LivePumpStopReason::requested;
  count_stale_output_unless_requested(marker, run);
  EXPECT_EQ(run.status.counter(LivePumpCounter::staleOutputs), 1u);
}

TEST(LivePumpCounters, AdditionsSaturate) {
  // The first sum reaches the maximum exactly; the second would wrap to 0 and is held at the
  // maximum.
  EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
  EXPECT_EQ(saturating_add(kMax - 1, 2), kMax);
  EXPECT_EQ(saturating_add(kMax, kMax), kMax);
  SharedRunStatus run;
  run.status.counter(LivePumpCounter::temporalHistoryRingCopyBytes) = kMax - 10;
  // Only 10 is left below the maximum, so the first 100 bytes already fill the counter and the
  // second call leaves it there. The other two totals grow normally to 2 and 4.
  add_temporal_copy_totals(run, 1, 2, 100);
  add_temporal_copy_totals(run, 1, 2, 100);
  EXPECT_EQ(run.status.counter(LivePumpCounter::temporalPreviousCaptures), 2u);
  EXPECT_EQ(run.status.counter(LivePumpCounter::temporalHistoryRingCopies), 4u);
  EXPECT_EQ(run.status.counter(LivePumpCounter::temporalHistoryRingCopyBytes), kMax);
  auto current = running_run(1);
  current.status->status.counter(LivePumpCounter::skippedDeadlines) = kMax;
  // The result tells whether the run is current, not whether the number changed, so it is true
  // even for a full counter.
  EXPECT_TRUE(add_skipped_deadlines_if_current(current, 5));
  EXPECT_EQ(current.status->status.counter(LivePumpCounter::skippedDeadlines), kMax);
}

TEST(LivePumpCounters, WakeReleasesPendingLatchAndWakesWaiters) {
  // Only status 0 turns into 3; 1 and 2 are kept. The notification goes up in all three cases, so
  // the waiter is released whatever the status was.
  for (std::uint8_t initial : {0, 1, 2}) {
    PumpWaitLatch latch;
    latch.status = initial;
    // wait(0) returns at once if the notification has already moved, so it does not matter whether
    // the thread starts before or after the wake.
    std::thread waiter([&] { latch.notification.wait(0); });
    wake_pump_state_waiters(latch, false);
    waiter.join();
    EXPECT_EQ(latch.status, initial == 0 ? 3 : initial);
    EXPECT_EQ(latch.notification.load(), 1u);
  }
  PumpWaitLatch settled;
  // With `true` nothing is touched, neither status nor notification. No waiter is started here,
  // because it would not be woken.
  wake_pump_state_waiters(settled, true);
  EXPECT_EQ(settled.status, 0);
  EXPECT_EQ(settled.notification.load(), 0u);
}

}  // namespace
}  // namespace quorvane::shell
