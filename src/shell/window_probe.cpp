/*
 * Converts a request's wall-clock expiry into a steady-clock deadline, checks the time left before
 * a transition and claims the process-wide transition flag, with refusals returned as message
 * texts.
 */
#include "shell/window_probe.h"

namespace quorvane::shell {

std::expected<ProbeClock::time_point, std::string> window_probe_deadline(
    std::uint64_t now_unix_ms, std::uint64_t expiry_unix_ms, ProbeClock::time_point now) {
  // This test must precede the unsigned subtraction, which would wrap to a huge value for an
  // expiry in the past.
  if (expiry_unix_ms <= now_unix_ms)
    return std::unexpected(std::string("window probe request expired before native handling"));
  const std::uint64_t remaining = expiry_unix_ms - now_unix_ms;
  if (remaining > kWindowProbeBridgeBoundMs)
    return std::unexpected(
        std::string("window probe request deadline exceeds the 15 second bridge bound"));
  return now + std::chrono::milliseconds(remaining);
}

std::expected<void, std::string> begin_window_probe_transition() {
  bool expected = false;
  // The exchange tests and sets in one step, so of two simultaneous callers only one gets true
  // stored. This function never resets the flag.
  if (!WINDOW_PROBE_TRANSITION_ACTIVE.compare_exchange_strong(expected, true,
                                                              std::memory_order_acq_rel))
    return std::unexpected(std::string("a native window probe transition is already running"));
  return {};
}

std::expected<void, std::string> check_window_probe_deadline(ProbeClock::time_point deadline,
                                                             ProbeClock::time_point now) {
  // A passed deadline counts as zero time left.
  const auto left = deadline > now ? deadline - now : ProbeClock::duration::zero();
  if (left < kNativeTransitionBudget)
    return std::unexpected("window probe request has less than " +
                           std::to_string(kNativeTransitionBudget.count()) +
                           "ms left; refusing to start a native transition");
  return {};
}

}  // namespace quorvane::shell
