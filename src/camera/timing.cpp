/*
 * Measures and sleeps on the monotonic clock, so setting the system time disturbs neither.
 */
#include "camera/timing.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace framewell {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t monotonicCount() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
}

}  // namespace

Timer::Timer() : start_(monotonicCount()), frequency_(kNanosecondsPerSecond) {}

void Timer::reset() {
  start_ = monotonicCount();
}

float Timer::elapsed() const {
  return static_cast<float>(static_cast<double>(monotonicCount() - start_) /
                            static_cast<double>(frequency_));
}

void preciseSleep(float seconds) {
  // Written as a negated test so that NaN, for which the comparison is false, returns here too.
  if (!(seconds > 0.0f)) return;
  // A day is far beyond any sleep of the channel; larger values are held there rather than
  // overflowing the millisecond count.
  const double clamped = std::fmin(static_cast<double>(seconds), 86400.0);
  long long milliseconds = std::llround(clamped * 1000.0);
  // 0.0004 s rounds to 0 and is raised to 1, which keeps polling loops from spinning.
  if (milliseconds == 0) milliseconds = 1;
  timespec request{};
  request.tv_sec = static_cast<time_t>(milliseconds / 1000);
  // tv_nsec must stay below one second: 1500 ms splits into 1 s and 500,000,000 ns.
  request.tv_nsec = static_cast<long>((milliseconds % 1000) * 1'000'000);
  // After a signal the sleep goes on with the time left, not the full length.
  timespec remaining{};
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) == EINTR) request = remaining;
}

}  // namespace framewell
