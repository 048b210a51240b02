/*
 * Turns a parsed JSON value into the shape effect's record or error text.
 */
#include "effects/shape/shape_parameters.h"

namespace quorvane::effects {

std::expected<ShapeParameters, std::string> parse_shape_parameters(const qj::Value& v) {
  return qj::from_value<ShapeParameters>(v);
}

}  // namespace quorvane::effects
