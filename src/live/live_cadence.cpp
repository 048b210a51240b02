/*
 * Computes when the frames of a fixed-rate schedule are due and which frame to take next. Slot n
 * is due n / rate seconds after the start. Slot choice and deadlines both convert that offset
 * through `cadence_duration`, so they round alike and agree on when a slot is due. Times are whole
 * seconds plus nanoseconds below one second, which the carries and borrows here rely on.
 */
#include "live/live_cadence.h"

#include <time.h>

#include <cmath>
#include <limits>

namespace quorvane::live {

namespace {

constexpr uint32_t kNanosPerSecond = 1'000'000'000;
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr uint64_t kLastSlot = std::numeric_limits<uint64_t>::max();

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// floor(x) as u64: NaN and negative values give 0, 2^64 and above give 2^64 - 1.
uint64_t floor_to_u64_saturating(double x) {
  const double f = std::floor(x);
  // Written as a negation so that NaN gives 0 as well.
  if (!(f > 0.0)) return 0;
  // Casting a double of 2^64 or more to `uint64_t` is undefined, so it is caught before the cast.
  if (f >= kTwoTo64) return kLastSlot;
  return static_cast<uint64_t>(f);
}

double slot_seconds(uint64_t slot, double frames_per_second) {
  return static_cast<double>(slot) / frames_per_second;
}

}  // namespace

std::expected<void, std::string> check_cadence_frame_rate(double frames_per_second) {
  if (!std::isfinite(frames_per_second) || !(frames_per_second > 0.0) ||
      frames_per_second > kMaxCadenceFrameRate) {
    return fail(kFrameRateUnschedulable);
  }
  return {};
}

std::expected<CadenceTime, std::string> cadence_duration(double seconds) {
  // The negated test refuses NaN along with negative values.
  if (!(seconds >= 0.0) || seconds >= kTwoTo64) return fail(kCadenceDeadlineOverflowed);
  const double whole = std::floor(seconds);
  // Exact: below 2^53 the fraction of a double is representable, above it there is none.
  const double fraction = seconds - whole;
  auto secs = static_cast<uint64_t>(whole);
  auto nanos = static_cast<uint64_t>(std::llround(fraction * 1e9));
  if (nanos >= kNanosPerSecond) {
    // Only fractions within half a nanosecond of 1 round up to it, and those exist only
    // where whole seconds are far below 2^64.
    ++secs;
    nanos -= kNanosPerSecond;
  }
  return CadenceTime{secs, static_cast<uint32_t>(nanos)};
}

std::expected<CadenceTime, std::string> cadence_deadline(CadenceTime start,
                                                         double frames_per_second, uint64_t slot) {
  auto offset = cadence_duration(slot_seconds(slot, frames_per_second));
  if (!offset) return std::unexpected(std::move(offset.error()));
  uint64_t nanos = uint64_t{start.nanoseconds} + offset->nanoseconds;
  // Both parts are below one second, so at most one second carries over.
  const uint64_t carry = nanos >= kNanosPerSecond ? 1 : 0;
  nanos -= carry * kNanosPerSecond;
  // The tests run from left to right, each making sure that the next subtraction cannot wrap below
  // zero.
  if (start.seconds > kMaxCadenceInstantSeconds ||
      offset->seconds > kMaxCadenceInstantSeconds - start.seconds ||
      carry > kMaxCadenceInstantSeconds - start.seconds - offset->seconds) {
    return fail(kCadenceDeadlineOverflowed);
  }
  return CadenceTime{start.seconds + offset->seconds + carry, static_cast<uint32_t>(nanos)};
}

CadenceTime cadence_elapsed(CadenceTime earlier, CadenceTime later) {
  // A clock reading before the start counts as no time elapsed.
  if (later <= earlier) return {};
  if (later.nanoseconds >= earlier.nanoseconds) {
    return {later.seconds - earlier.seconds, later.nanoseconds - earlier.nanoseconds};
  }
  // Borrows one second: from 1.9 s to 3.2 s gives 3 - 1 - 1 = 1 second and 200000000 + 1000000000
  // - 900000000 = 300000000 nanoseconds. The sum stays below 2^32.
  return {later.seconds - earlier.seconds - 1,
          later.nanoseconds + kNanosPerSecond - earlier.nanoseconds};
}

double cadence_lateness_ms(CadenceTime deadline, CadenceTime now) {
  const CadenceTime late = cadence_elapsed(deadline, now);
  return 1000.0 * (static_cast<double>(late.seconds) + late.nanoseconds / 1e9);
}

std::expected<CadenceSlotChoice, std::string> choose_cadence_slot(CadenceTime elapsed,
                                                                  double frames_per_second,
                                                                  uint64_t next_slot) {
  const double elapsed_seconds = elapsed.nanoseconds / 1e9 + static_cast<double>(elapsed.seconds);
  uint64_t s = floor_to_u64_saturating(elapsed_seconds * frames_per_second);
  // The product rounds, so the floor may land one or a few slots off: step back while the
  // slot is not yet due, then forward while the next one is.
  while (s > 0) {
    auto due = cadence_duration(slot_seconds(s, frames_per_second));
    if (!due) return std::unexpected(std::move(due.error()));
    if (*due <= elapsed) break;
    --s;
  }
  for (;;) {
    // Keeps `s + 1` below from wrapping to 0.
    if (s == kLastSlot) return fail(kCadenceSlotRangeExhausted);
    auto due = cadence_duration(slot_seconds(s + 1, frames_per_second));
    if (!due) return std::unexpected(std::move(due.error()));
    if (*due > elapsed) break;
    ++s;
  }
  // Never goes back before `next_slot`. At 60 frames per second and 0.1 s elapsed, slot 6 is due:
  // with `next_slot` 4 it is chosen and 2 slots are skipped; with `next_slot` 9 the answer is 9
  // and none are skipped.
  const uint64_t chosen = s > next_slot ? s : next_slot;
  if (chosen == kLastSlot) return fail(kCadenceSlotRangeExhausted);
  return CadenceSlotChoice{chosen, chosen - next_slot};
}

CadenceTime read_monotonic_clock() {
  timespec ts{};
  // The monotonic clock does not jump when the wall clock is set, so deadlines stay valid.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return {static_cast<uint64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

}  // namespace quorvane::live
