// Elapsed time and the short sleeps of the camera channel.
#pragma once

#include <cstdint>

namespace framewell {

// Elapsed time on the monotonic clock, from construction or the last reset.
class Timer {
public:
  Timer();
  // Re-reads the start count only.
  void reset();
  // Seconds since the start: (now - start) / frequency in double precision, narrowed to float.
  float elapsed() const;

private:
  std::int64_t start_ = 0;
  std::int64_t frequency_ = 0;
};

// Sleeps for `seconds` rounded to whole milliseconds (halves away from zero), at least 1 ms;
// returns at once for 0, a negative value or NaN.
void preciseSleep(float seconds);

}  // namespace framewell
