/*
 * Pins the exact JSON text of the status record and the way control ids are counted from a freshly
 * constructed state.
 */
#include "product_analytics/collection.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvane::product_analytics {
namespace {

TEST(ProductAnalyticsStatusRecord, SixMembersCompactWithTokenAsTextAndCountersInFull) {
  // The first case leaves the optional members empty, which must print as null. The second uses
  // 9007199254740993, which is 2^53 + 1: passing through a double would turn it into
  // 9007199254740992.
  const struct {
    ProductAnalyticsStatus status;
    const char* text;
  } cases[] = {
      {{.excluded = true, .queued_events = 3, .dropped_events = 4},
       R"({"enabled":false,"excluded":true,"queuedEvents":3,"droppedEvents":4,)"
       R"("disclosureVersion":null,"configurationToken":null})"},
      {{.enabled = true, .queued_events = 9007199254740993ULL,
        .dropped_events = std::numeric_limits<uint64_t>::max(), .disclosure_version = "2026-10-20",
        .configuration_token = "42"},
       R"({"enabled":true,"excluded":false,"queuedEvents":9007199254740993,)"
       R"("droppedEvents":18446744073709551615,"disclosureVersion":"2026-10-20","configurationToken":"42"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize_product_analytics_status(c.status), c.text);
}

TEST(ProductAnalyticsStatusRecord, BeginControlCountsAndSuspendsTheStatus) {
  ProductAnalyticsState state;
  EXPECT_EQ(product_analytics_begin_control(state), "1");
  EXPECT_EQ(product_analytics_begin_control(state), "2");
  auto status = product_analytics_status(state);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->enabled);
  EXPECT_FALSE(status->configuration_token);
  EXPECT_EQ(status->queued_events, 0u);
  (*state.control->lock())->control_id = std::numeric_limits<uint64_t>::max();
  // At the largest 64-bit id the call must fail, because wrapping to 0 would hand out ids already
  // used.
  EXPECT_EQ(product_analytics_begin_control(state).error(), kUnavailableError);
}

}  // namespace
}  // namespace quorvane::product_analytics
