#include "records/analytics_retention.h"

#include <gtest/gtest.h>

namespace quorvane::records {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(AnalyticsRetention, BothBoundsAreInsideToTheNanosecond) {
  // A current time with a fraction, so that the bounds are not whole seconds.
  const AnalyticsTime now =
      AnalyticsTime(seconds(1'798'416'000)) + nanoseconds(123'456'789);
  struct Case {
    nanoseconds offset;  // the stamp minus the current time
    bool kept;
  };
  const Case cases[] = {
      {nanoseconds(0), true},
      {-seconds(604800), true},
      {-seconds(604800) - nanoseconds(1), false},
      {-seconds(604801), false},
      {seconds(300), true},
      {seconds(300) + nanoseconds(1), false},
      {seconds(301), false},
      {-seconds(86400), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset.count());
    EXPECT_EQ(event_within_retention_window(now, now + c.offset), c.kept);
  }
  // Stamps at the ends of the clock's range are compared without overflow.
  EXPECT_FALSE(event_within_retention_window(now, AnalyticsTime::min()));
  EXPECT_FALSE(event_within_retention_window(now, AnalyticsTime::max()));
}

}  // namespace
}  // namespace quorvane::records
