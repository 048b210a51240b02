/*
 * Turns a JSON value into gradient map parameters through the header's field description.
 */
#include "effects/gradient_map/gradient_map_parameters.h"

namespace quorvane::effects {

std::expected<GradientMapParameters, std::string> parse_gradient_map_parameters(
    const qj::Value& v) {
  return qj::from_value<GradientMapParameters>(v);
}

}  // namespace quorvane::effects
