// A queued usage event: the event with its own id, schema version, installation, session,
// time of occurrence (UTC, nanoseconds) and the version and platform of the program that
// recorded it. Stored form: an object of the eight members in order, the event nested
// under "event"; upload form: nine members, the event's "event_type" and "properties" in
// place of "event", after "platform".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"
#include "product_analytics/events.h"
#include "records/analytics_properties.h"

namespace quorvane::product_analytics {

using records::AnalyticsTime;

// The operating-system family this build is for.
inline constexpr std::string_view kPlatform = "linux";

struct QueuedEvent {
  std::string event_id;
  uint8_t schema_version = 1;
  std::string installation_id;
  std::string session_id;
  AnalyticsTime occurred_at{};
  std::string app_version;
  std::string platform;
  ProductEvent event;
  bool operator==(const QueuedEvent&) const = default;
};

// An RFC 3339 date and time with "Z" or a numeric offset, turned into UTC.
std::expected<AnalyticsTime, std::string> parse_occurred_at(std::string_view text);

void serialize_queued_event(const QueuedEvent& e, qj::Output& out);
void serialize_upload_event(const QueuedEvent& e, qj::Output& out);
// Reads one stored envelope (object or eight-element array) at the reader's position.
bool parse_queued_event(QueuedEvent& e, qj::Input& in);
std::expected<QueuedEvent, std::string> parse_queued_event(std::string_view text);

}  // namespace quorvane::product_analytics

template <>
struct quorvane::json::Codec<quorvane::product_analytics::AnalyticsTime> {
  static bool read(product_analytics::AnalyticsTime& v, Input& in);
  static void write(const product_analytics::AnalyticsTime& v, Output& out) {
    out.string(records::format_occurred_at(v));
  }
};

template <>
struct quorvane::json::Codec<quorvane::product_analytics::QueuedEvent> {
  static bool read(product_analytics::QueuedEvent& v, Input& in) {
    return product_analytics::parse_queued_event(v, in);
  }
  static void write(const product_analytics::QueuedEvent& v, Output& out) {
    product_analytics::serialize_queued_event(v, out);
  }
};
