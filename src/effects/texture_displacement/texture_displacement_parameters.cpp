/*
 * Both readers and the key lookup work from the one field table that describe builds, so names,
 * order and indices stay in step.
 */
#include "effects/texture_displacement/texture_displacement_parameters.h"

namespace quorvane::effects {

std::expected<TextureDisplacementParameters, std::string> parse_texture_displacement_parameters(
    const qj::Value& v) {
  return qj::from_value<TextureDisplacementParameters>(v);
}
std::expected<TextureDisplacementParameters, std::string> parse_texture_displacement_parameters(
    qj::Value&& v) {
  return qj::from_value<TextureDisplacementParameters>(std::move(v));
}

size_t match_displacement_parameters_field(std::string_view key) {
  // lookup reports an absent key as a negative index, which must not be cast to size_t.
  int i = describe(qj::tag<TextureDisplacementParameters>{}).info().lookup(key);
  return i < 0 ? displacement_parameters_no_field : static_cast<size_t>(i);
}

}  // namespace quorvane::effects
