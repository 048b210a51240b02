// The product analytics usage event: one of eight kinds, each with a small record of closed
// value sets and booleans. On the wire it is adjacently tagged: {"event_type": name,
// "properties": {...}} (the two members in either order) or the array [name, {...}]. The
// reader is strict: every property is required, and unknown or repeated keys are refused.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"
#include "project/auxiliary.h"
#include "records/analytics_properties.h"

namespace quorvane::product_analytics {

namespace qj = quorvane::json;

using ProductEventType = project::ProductEventType;

// The variant index is the event type's position (session_started 0 ... operation_failed 7).
struct ProductEvent {
  records::AnalyticsEventProperties value;
  bool operator==(const ProductEvent&) const = default;
};

ProductEventType product_event_type(const ProductEvent& event);
// The type whose wire name is exactly `text`, or the unknown-variant text naming all eight.
std::expected<ProductEventType, std::string> product_event_type_from_str(std::string_view text);

// Reads an event from JSON text (failures carry the position) or from a parsed JSON value
// (the track command's argument, keys in ascending order).
std::expected<ProductEvent, std::string> deserialize_product_event(std::string_view text);
std::expected<ProductEvent, std::string> deserialize_product_event(const qj::Value& value);

// Nested: {"event_type":...,"properties":{...}}. Flattened: the two members appended to the
// object being written.
void write_product_event(const ProductEvent& event, qj::Output& out);
void write_product_event_members(const ProductEvent& event, qj::Output& out);
std::string product_event_text(const ProductEvent& event);

}  // namespace quorvane::product_analytics

template <>
struct quorvane::json::Codec<quorvane::product_analytics::ProductEvent> {
  static bool read(product_analytics::ProductEvent& v, Input& in);
  static void write(const product_analytics::ProductEvent& v, Output& out) {
    product_analytics::write_product_event(v, out);
  }
};
