/*
 * Turns JSON values into colour stops and sparkle positions, single or in lists, by handing them
 * to the JSON reader, which works from the describe() tables. The key matchers ask those same
 * tables, so reading and matching share one list of fields.
 */
#include "effects/color_stops/color_stops.h"

namespace quorvane::effects {

namespace {
// The index follows the order of the field() calls in describe(), so reordering them renumbers the
// keys; a negative lookup result becomes `none`.
template <class R>
size_t field_for_key(std::string_view key, size_t none) {
  int i = describe(qj::tag<R>{}).info().lookup(key);
  return i < 0 ? none : static_cast<size_t>(i);
}
}  // namespace

std::expected<ColorStop, std::string> parse_color_stop(const qj::Value& v) {
  return qj::from_value<ColorStop>(v);
}
std::expected<LockedSparklePosition, std::string> parse_locked_sparkle_position(
    const qj::Value& v) {
  return qj::from_value<LockedSparklePosition>(v);
}
std::expected<std::vector<ColorStop>, std::string> parse_color_stop_list(const qj::Value& v) {
  return qj::from_value<std::vector<ColorStop>>(v);
}
std::expected<std::vector<ColorStop>, std::string> parse_color_stop_list(qj::Value&& v) {
  return qj::from_value<std::vector<ColorStop>>(std::move(v));
}
std::expected<std::vector<LockedSparklePosition>, std::string> parse_locked_sparkle_position_list(
    const qj::Value& v) {
  return qj::from_value<std::vector<LockedSparklePosition>>(v);
}

size_t match_color_stop_field(std::string_view key) {
  return field_for_key<ColorStop>(key, color_stop_field_count);
}
size_t match_locked_sparkle_position_field(std::string_view key) {
  return field_for_key<LockedSparklePosition>(key, locked_sparkle_position_field_count);
}

}  // namespace quorvane::effects
