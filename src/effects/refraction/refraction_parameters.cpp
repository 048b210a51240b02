/*
 * Turns a JSON value into refraction parameters through the record description; one overload
 * consumes the value, the other only reads it.
 */
#include "effects/refraction/refraction_parameters.h"

namespace quorvane::effects {

std::expected<RefractionParameters, std::string> parse_refraction_parameters(qj::Value&& v) {
  return qj::from_value<RefractionParameters>(std::move(v));
}
std::expected<RefractionParameters, std::string> parse_refraction_parameters(const qj::Value& v) {
  return qj::from_value<RefractionParameters>(v);
}

}  // namespace quorvane::effects
