/*
 * Updates and tests a pump run's shared status record under its mutex. The phase read under that
 * lock decides which counter a frame goes to, so a frame is counted and classified in one step.
 * The generation marker is a separate atomic that says which run is registered, and the tests for
 * a current run combine both.
 */
#include "shell/live_pump_counters.h"

#include <limits>

namespace quorvane::shell {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Comparing against max - a avoids the overflow itself: with a = max - 2 and b = 5, 5 > 2 gives
  // max instead of wrapping to 2.
  return b > max - a ? max : a + b;
}

namespace {

// The caller must hold the mutex of the record that `s` belongs to.
void bump(LiveRenderPumpRunStatus& s, LivePumpCounter c, std::uint64_t n = 1) {
  s.counter(c) = saturating_add(s.counter(c), n);
}

std::uint64_t current_generation(const PumpGenerationMarker& marker) {
  return marker.current.load(std::memory_order_acquire);
}

}  // namespace

bool live_pump_run_is_current(const LivePumpRunHandle& run) {
  // A cheap early exit without the lock. The marker is read again under the lock because a new run
  // may have registered while this thread waited for it.
  if (current_generation(*run.marker) != run.generation) return false;
  std::lock_guard lock(run.status->mutex);
  return current_generation(*run.marker) == run.generation &&
         run.status->status.phase == LivePumpPhase::running;
}

bool count_dropped_or_stale_presentation(SharedRunStatus& run) {
  std::lock_guard lock(run.mutex);
  const bool prepared = run.status.phase == LivePumpPhase::prepared;
  // Only the prepared phase counts as stale; running and stopped both count as dropped. The result
  // tells the caller which it was: true for dropped, false for stale.
  bump(run.status,
       prepared ? LivePumpCounter::staleOutputs : LivePumpCounter::droppedPresentations);
  return !prepared;
}

bool count_presented_or_stale(SharedRunStatus& run) {
  std::lock_guard lock(run.mutex);
  const bool prepared = run.status.phase == LivePumpPhase::prepared;
  bump(run.status, prepared ? LivePumpCounter::staleOutputs : LivePumpCounter::presentedFrames);
  return !prepared;
}

bool add_skipped_deadlines_if_current(const LivePumpRunHandle& run, std::uint64_t count) {
  std::lock_guard lock(run.status->mutex);
  if (current_generation(*run.marker) != run.generation ||
      run.status->status.phase != LivePumpPhase::running)
    return false;
  bump(run.status->status, LivePumpCounter::skippedDeadlines, count);
  return true;
}

void count_stale_output_unless_requested(const PumpGenerationMarker& marker, SharedRunStatus& run) {
  std::lock_guard lock(run.mutex);
  if (run.status.stopReason == LivePumpStopReason::requested) return;
  // With a marker of 0 and a phase of running nothing is counted; any other pair counts one stale
  // output.
  if (current_generation(marker) != 0 || run.status.phase != LivePumpPhase::running)
    bump(run.status, LivePumpCounter::staleOutputs);
}

void add_temporal_copy_totals(SharedRunStatus& run, std::uint64_t previous_captures,
                              std::uint64_t ring_copies, std::uint64_t ring_copy_bytes) {
  std::lock_guard lock(run.mutex);
  bump(run.status, LivePumpCounter::temporalPreviousCaptures, previous_captures);
  bump(run.status, LivePumpCounter::temporalHistoryRingCopies, ring_copies);
  bump(run.status, LivePumpCounter::temporalHistoryRingCopyBytes, ring_copy_bytes);
}

void wake_pump_state_waiters(PumpWaitLatch& latch, bool settled) {
  // An already settled latch is left alone, without a wake-up.
  if (settled) return;
  {
    std::lock_guard lock(latch.mutex);
    // Only a pending latch becomes 3, so an outcome the pump has set survives.
    if (latch.status == 0) latch.status = 3;
  }
  // The status is written before the notification changes, so a woken waiter finds it in place.
  // The value has to change because an atomic wait goes back to sleep on an unchanged one.
  latch.notification.fetch_add(1, std::memory_order_acq_rel);
  latch.notification.notify_all();
}

}  // namespace quorvane::shell
