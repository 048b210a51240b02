#pragma once
// Guards of the automation bridge's window probe: a request may still have at most 15 s to
// run when it is accepted, a native transition starts only with at least 12.25 s left
// before the request's deadline, and only one native transition runs at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace quorvane::shell {

// True while one native window transition of the probe command is in progress.
inline std::atomic<bool> WINDOW_PROBE_TRANSITION_ACTIVE{false};

inline constexpr std::uint64_t kWindowProbeBridgeBoundMs = 15000;
inline constexpr std::chrono::milliseconds kNativeTransitionBudget{12250};

using ProbeClock = std::chrono::steady_clock;

// The deadline on the monotonic clock for a request expiring at `expiry_unix_ms`, seen at
// wall-clock `now_unix_ms` and monotonic `now`.
std::expected<ProbeClock::time_point, std::string> window_probe_deadline(
    std::uint64_t now_unix_ms, std::uint64_t expiry_unix_ms, ProbeClock::time_point now);

// Takes the transition flag; fails while another transition holds it.
std::expected<void, std::string> begin_window_probe_transition();

// Succeeds when at least the native transition budget is left before `deadline`.
std::expected<void, std::string> check_window_probe_deadline(
    ProbeClock::time_point deadline, ProbeClock::time_point now = ProbeClock::now());

}  // namespace quorvane::shell
