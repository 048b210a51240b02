// The cadence of a live run: frames are due at fixed deadlines of the run's frame rate,
// measured from one start instant on the monotonic clock. Deadline k (cadence slot k) is
// start + D(k / frame rate), where D() turns f64 seconds into whole seconds and nanoseconds.
// A worker that wakes late renders the newest due slot and counts the slots it skipped; it
// never renders a slot twice and never goes back.
//
// Everything here is pure arithmetic (the clock reading aside) and answers failures as the
// fixed texts below; the frame loop ends the run with them as render failures.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::live {

// A span of time, or an instant of the monotonic clock as the span since the clock's origin.
struct CadenceTime {
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;  // below 1e9
  auto operator<=>(const CadenceTime&) const = default;
};

inline constexpr std::string_view kFrameRateUnschedulable =
    "frame rate must be finite, greater than zero, and schedulable at nanosecond resolution";
inline constexpr std::string_view kCadenceDeadlineOverflowed = "frame cadence deadline overflowed";
inline constexpr std::string_view kCadenceSlotRangeExhausted =
    "frame cadence exhausted its slot range";

// The highest frame rate whose frame period is still at least one nanosecond.
inline constexpr double kMaxCadenceFrameRate = 1e9;
// The latest instant: its seconds must fit the operating system's signed 64-bit time.
inline constexpr uint64_t kMaxCadenceInstantSeconds = 9223372036854775807ull;

// A frame rate is finite, greater than zero and at most 1e9; otherwise
// `kFrameRateUnschedulable`.
std::expected<void, std::string> check_cadence_frame_rate(double frames_per_second);

// D(): f64 seconds to whole seconds and nanoseconds, rounded to the nearest nanosecond.
// Seconds from 2^64 on (1.8446744073709552e19, which no u64 holds), infinity, NaN and negative
// values fail with `kCadenceDeadlineOverflowed`.
std::expected<CadenceTime, std::string> cadence_duration(double seconds);

// start + D(slot / frame rate); a deadline past the latest instant fails with
// `kCadenceDeadlineOverflowed`.
std::expected<CadenceTime, std::string> cadence_deadline(CadenceTime start,
                                                         double frames_per_second, uint64_t slot);

// later - earlier, zero when `later` is before `earlier`.
CadenceTime cadence_elapsed(CadenceTime earlier, CadenceTime later);

// 1000 x (now - deadline) in seconds; 0 when now is before the deadline.
double cadence_lateness_ms(CadenceTime deadline, CadenceTime now);

struct CadenceSlotChoice {
  uint64_t chosen = 0;   // the slot to render
  uint64_t skipped = 0;  // chosen - next slot: due slots that will never be rendered
  bool operator==(const CadenceSlotChoice&) const = default;
};

// The slot to render once `elapsed` has passed since the start instant: the newest slot s
// with D(s / frame rate) <= elapsed < D((s + 1) / frame rate) (found from the floor of
// elapsed x frame rate and corrected one slot at a time for rounding), but never before
// `next_slot`. Choosing slot 2^64 - 1 fails with `kCadenceSlotRangeExhausted` (it would have no
// next slot); a slot whose deadline D() cannot hold fails with `kCadenceDeadlineOverflowed`.
// The frame rate must have passed `check_cadence_frame_rate`.
std::expected<CadenceSlotChoice, std::string> choose_cadence_slot(CadenceTime elapsed,
                                                                  double frames_per_second,
                                                                  uint64_t next_slot);

// The monotonic clock (CLOCK_MONOTONIC) now.
CadenceTime read_monotonic_clock();

}  // namespace quorvane::live
