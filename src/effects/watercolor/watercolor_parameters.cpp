/*
 * Reads watercolour parameters from kept or handed-over JSON values, and maps keys to member
 * indices.
 */
#include "effects/watercolor/watercolor_parameters.h"

namespace quorvane::effects {

std::expected<WatercolorParameters, std::string> parse_watercolor_parameters(const qj::Value& v) {
  return qj::from_value<WatercolorParameters>(v);
}
std::expected<WatercolorParameters, std::string> parse_watercolor_parameters(qj::Value&& v) {
  return qj::from_value<WatercolorParameters>(std::move(v));
}

// lookup signals an unknown key with a negative index, which is replaced before the cast to size_t
// could turn it into a huge one.
size_t watercolor_parameters_field_for_key(std::string_view key) {
  int i = describe(qj::tag<WatercolorParameters>{}).info().lookup(key);
  return i < 0 ? watercolor_parameters_no_field : static_cast<size_t>(i);
}

}  // namespace quorvane::effects
