/*
 * Reads placements and coordinate pairs from JSON by way of the field descriptions in the header,
 * which alone decide the member names and their order.
 */
#include "effects/transform/transform.h"

namespace quorvane::effects {

std::expected<Transform, std::string> parse_transform(const qj::Value& v) {
  return qj::from_value<Transform>(v);
}
std::expected<Transform, std::string> parse_transform(qj::Value&& v) {
  return qj::from_value<Transform>(std::move(v));
}
std::expected<Vec2, std::string> parse_vec2(const qj::Value& v) {
  return qj::from_value<Vec2>(v);
}
std::expected<Vec2, std::string> parse_vec2(qj::Value&& v) {
  return qj::from_value<Vec2>(std::move(v));
}

size_t match_transform_field(std::string_view key) {
  int i = describe(qj::tag<Transform>{}).info().lookup(key);
  // The lookup gives a negative index for an unknown key.
  return i < 0 ? transform_no_field : static_cast<size_t>(i);
}

}  // namespace quorvane::effects
