#include "records/analytics_retention.h"

namespace quorvane::records {

bool event_within_retention_window(AnalyticsTime now, AnalyticsTime occurred_at) {
  // The bounds come from the current time, never from the stamp, so that a stamp anywhere in
  // the clock's range is compared without overflow.
  return now - kAnalyticsRetentionPast <= occurred_at &&
         occurred_at <= now + kAnalyticsRetentionFuture;
}

}  // namespace quorvane::records
