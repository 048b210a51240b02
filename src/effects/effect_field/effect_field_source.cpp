/*
 * Hands JSON values to the record reader, which decodes them by the `describe` overloads of the
 * header, and maps the key names of a field input to their indices.
 */
#include "effects/effect_field/effect_field_source.h"

namespace quorvane::effects {

std::expected<EffectFieldSource, std::string> parse_effect_field_source(const qj::Value& v) {
  return qj::from_value<EffectFieldSource>(v);
}
std::expected<EffectFieldSource, std::string> parse_effect_field_source(qj::Value&& v) {
  return qj::from_value<EffectFieldSource>(std::move(v));
}
// Goes through the content form because that is where the shape's description also takes the kind
// as a position, so that 3 selects a rectangle.
std::expected<ShapeField, std::string> parse_shape_field(const qj::Value& v) {
  return qj::from_content<ShapeField>(qj::content_from_value(v));
}
std::expected<FieldSemantic, std::string> parse_field_semantic(const qj::Value& v) {
  return qj::from_value<FieldSemantic>(v);
}
std::expected<MaskGroupSource, std::string> parse_mask_group_source(const qj::Value& v) {
  return qj::from_value<MaskGroupSource>(v);
}
std::expected<MaskInterpretation, std::string> parse_mask_interpretation(const qj::Value& v) {
  return qj::from_value<MaskInterpretation>(v);
}

std::optional<size_t> match_effect_field_input_field(std::string_view key) {
  // The position in this table is the result, so the order must keep to the numbers listed in the
  // header: "threshold" gives 6.
  static constexpr std::string_view keys[effect_field_input_field_count] = {
      "semantic", "source",    "invert",  "blackPoint", "whitePoint",
      "blurPx",   "threshold", "erodePx", "dilatePx"};
  for (size_t i = 0; i < effect_field_input_field_count; ++i) {
    if (keys[i] == key) return i;
  }
  return std::nullopt;
}

}  // namespace quorvane::effects
