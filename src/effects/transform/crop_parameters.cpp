/*
 * Turns JSON values into crop parameters and canvas rotations through the descriptor tables that
 * describe() returns. A field or rotation name is therefore changed in those tables, and the
 * parsers and lookups here follow.
 */
#include "effects/transform/crop_parameters.h"

namespace quorvane::effects {

std::expected<CropParameters, std::string> parse_crop_parameters(const qj::Value& v) {
  return qj::from_value<CropParameters>(v);
}
std::expected<CropParameters, std::string> parse_crop_parameters(qj::Value&& v) {
  return qj::from_value<CropParameters>(std::move(v));
}

std::expected<CanvasRotation, std::string> canvas_rotation_for_name(std::string_view name) {
  const auto& desc = describe(qj::tag<CanvasRotation>{});
  if (auto r = desc.parse(name)) return *r;
  return std::unexpected(desc.info().unknown(name));
}

std::expected<CanvasRotation, std::string> parse_canvas_rotation(qj::Value&& v) {
  qj::Value taken = std::move(v);  // released on every path
  return qj::from_value<CanvasRotation>(std::move(taken));
}
std::expected<CanvasRotation, std::string> parse_canvas_rotation(const qj::Value& v) {
  return qj::from_value<CanvasRotation>(v);
}

size_t match_canvas_transform_parameters_field(std::string_view key) {
  // An unknown key gives a negative index, which becomes 8, one past the last field. Cast
  // directly, it would turn into a huge size_t.
  int i = describe(qj::tag<CropParameters>{}).info().lookup(key);
  return i < 0 ? canvas_transform_no_field : static_cast<size_t>(i);
}

}  // namespace quorvane::effects
