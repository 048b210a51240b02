/*
 * Reads directional stretch parameters from a JSON value through the record description in the
 * header.
 */
#include "effects/stretch/directional_stretch_parameters.h"

namespace quorvane::effects {

std::expected<DirectionalStretchParameters, std::string> parse_directional_stretch_parameters(
    const qj::Value& v) {
  return qj::from_value<DirectionalStretchParameters>(v);
}

}  // namespace quorvane::effects
