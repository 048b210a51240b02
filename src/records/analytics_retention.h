// How long a queued analytics event is worth keeping: from seven days before the current
// time to five minutes after it (a clock that ran ahead when the event was stamped), both
// ends inside, compared to the nanosecond. Pruning the queue drops every event outside.
#pragma once

#include <chrono>

#include "records/analytics_properties.h"

namespace quorvane::records {

inline constexpr std::chrono::seconds kAnalyticsRetentionPast{604800};
inline constexpr std::chrono::seconds kAnalyticsRetentionFuture{300};

bool event_within_retention_window(AnalyticsTime now, AnalyticsTime occurred_at);

}  // namespace quorvane::records
