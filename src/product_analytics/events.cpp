/*
 * Reads and writes a usage event as an "event_type" tag with its "properties", kept in memory as a
 * variant whose index is the type. The codec at the end chooses the object or the array reader by
 * the JSON kind; both settle the type and then go through a table to the strict property reader of
 * that alternative. The enumerators of ProductEventType and the alternatives of the variant must
 * stay in the same order, because the code casts between the two.
 */
#include "product_analytics/events.h"

#include <array>
#include <optional>
#include <utility>

namespace quorvane::product_analytics {

namespace {

using records::AnalyticsEventProperties;

constexpr std::string_view kExpectingEvent = "adjacently tagged enum ProductEvent";
// Indexed by the variant's alternative number and used in failure texts, so a changed order there
// must be repeated here.
constexpr std::array<std::string_view, 8> kVariantNames = {
    "SessionStarted",       "ProjectCreated",   "ProjectOpened",   "ProjectSaved",
    "MediaImportCompleted", "WorkflowActivity", "ExportCompleted", "OperationFailed"};

// The property records read strictly: their descriptions with every key required and no
// other key allowed.
template <class P>
const qj::RecordInfo& strict_info() {
  // Works on a copy, so the shared description keeps its own presence rules; the static builds it
  // once for each P.
  static const qj::RecordInfo info = [] {
    qj::RecordInfo i = describe(qj::tag<P>{}).info();
    for (auto& f : i.fields) f.presence = qj::Presence::required;
    i.deny_unknown = true;
    return i;
  }();
  return info;
}

// Reads the property record of variant I; anything but an object (an array included: the
// properties are never read by position) is the invalid-type failure naming the variant.
template <size_t I>
bool read_variant_properties(AnalyticsEventProperties& out, qj::Input& in) {
  using P = std::variant_alternative_t<I, AnalyticsEventProperties>;
  qj::Kind k;
  if (!in.peek(k)) return false;
  if (k != qj::Kind::object) {
    return qj::fail_type(in, k, "struct variant ProductEvent::" + std::string(kVariantNames[I]));
  }
  P p{};
  const auto& info = strict_info<P>();
  if (!qj::read_record(info, &p, in, info.expecting, info.length_text)) return false;
  // The record is filled aside and stored only when complete, so a failed read leaves the previous
  // alternative in place.
  out.template emplace<I>(p);
  return true;
}

// Turns a run-time index into a compile-time one: the table holds one reader per alternative, so
// index 2 calls read_variant_properties<2>, which names ProjectOpened in its failures. The index
// is not checked here and must be below the variant's size.
template <size_t... I>
bool read_properties_of(size_t index, AnalyticsEventProperties& out, qj::Input& in,
                        std::index_sequence<I...>) {
  using Fn = bool (*)(AnalyticsEventProperties&, qj::Input&);
  static constexpr Fn table[] = {&read_variant_properties<I>...};
  return table[index](out, in);
}

bool read_properties(ProductEventType type, AnalyticsEventProperties& out, qj::Input& in) {
  return read_properties_of(
      static_cast<size_t>(type), out, in,
      std::make_index_sequence<std::variant_size_v<AnalyticsEventProperties>>{});
}

const auto& type_desc() { return describe(qj::tag<ProductEventType>{}); }

bool read_type(ProductEventType& type, qj::Input& in) { return type_desc().read(&type, in); }

// Takes the two members in either order. The properties can't be read before the type is known, so
// if they come first they are captured and replayed later. On failure ev may already hold new
// properties, for example when an unknown key follows two good members, so callers must not use it
// then.
bool read_event_object(ProductEvent& ev, qj::Input& in) {
  if (!in.begin_object()) return false;
  std::optional<ProductEventType> type;
  bool have_properties = false;
  std::optional<qj::Content> held;  // "properties" met before "event_type"
  for (;;) {
    bool more;
    std::string_view key;
    if (!in.next_key(more, key)) return false;
    if (!more) break;
    if (key == "event_type") {
      if (type) return in.fail(qj::duplicate_field("event_type"));
      ProductEventType t{};
      if (!read_type(t, in)) return false;
      type = t;
      if (held) {
        auto ci = qj::make_owned_content_input(*held);
        // The replay runs on its own reader, so its error has to be moved into `in`, or the caller
        // would see a failure without its message.
        if (!read_properties(t, ev.value, *ci)) return in.fail(std::move(ci->error));
        held.reset();
      }
    } else if (key == "properties") {
      if (have_properties) return in.fail(qj::duplicate_field("properties"));
      // Set for captured properties too, so a second "properties" is refused even while the first
      // still waits for its type.
      have_properties = true;
      if (type) {
        if (!read_properties(*type, ev.value, in)) return false;
      } else {
        held.emplace();
        if (!in.capture(*held)) return false;
      }
    } else {
      return in.fail(
          qj::invalid_value(qj::describe_string(key), "\"event_type\" or \"properties\""));
    }
  }
  // Tested first, so an empty object reports "event_type" as missing. Captured properties that
  // never got a type also end here, with their content unchecked.
  if (!type) return in.fail(qj::missing_field("event_type"));
  if (!have_properties) return in.fail(qj::missing_field("properties"));
  return true;
}

// The positional form: the type, then the properties. As the type is always first, nothing has to
// be captured; an empty array reports length 0 and a lone type length 1.
bool read_event_array(ProductEvent& ev, qj::Input& in) {
  if (!in.begin_array()) return false;
  bool more;
  if (!in.next_element(more)) return false;
  if (!more) return in.fail(qj::invalid_length(0, kExpectingEvent));
  size_t index = 0;
  if (!qj::read_variant_identifier(type_desc().info(), index, in)) return false;
  if (!in.next_element(more)) return false;
  if (!more) return in.fail(qj::invalid_length(1, kExpectingEvent));
  if (!read_properties(static_cast<ProductEventType>(index), ev.value, in)) return false;
  return in.end_record_array(2);
}

}  // namespace

ProductEventType product_event_type(const ProductEvent& event) {
  return static_cast<ProductEventType>(event.value.index());
}

std::expected<ProductEventType, std::string> product_event_type_from_str(std::string_view text) {
  if (auto t = type_desc().parse(text)) return *t;
  return std::unexpected(type_desc().info().unknown(text));
}

std::expected<ProductEvent, std::string> deserialize_product_event(std::string_view text) {
  return qj::from_text<ProductEvent>(text);
}

std::expected<ProductEvent, std::string> deserialize_product_event(const qj::Value& value) {
  return qj::from_value<ProductEvent>(value);
}

// Opens no object of its own, which lets the upload form place these members directly beside the
// envelope's.
void write_product_event_members(const ProductEvent& event, qj::Output& out) {
  records::write_analytics_event_members(event.value, out);
}

void write_product_event(const ProductEvent& event, qj::Output& out) {
  out.begin_object();
  write_product_event_members(event, out);
  out.end_object();
}

std::string product_event_text(const ProductEvent& event) { return qj::to_text(event); }

}  // namespace quorvane::product_analytics

bool quorvane::json::Codec<quorvane::product_analytics::ProductEvent>::read(
    product_analytics::ProductEvent& v, Input& in) {
  Kind k;
  if (!in.peek(k)) return false;
  if (k == Kind::object) return product_analytics::read_event_object(v, in);
  if (k == Kind::array) return product_analytics::read_event_array(v, in);
  return fail_type(in, k, product_analytics::kExpectingEvent);
}
