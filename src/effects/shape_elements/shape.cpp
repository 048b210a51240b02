/*
 * Turns one parsed JSON value into a shape or an error text.
 */
#include "effects/shape_elements/shape.h"

namespace quorvane::effects {

std::expected<Shape, std::string> parse_shape(const qj::Value& v) {
  return qj::from_value<Shape>(v);
}

}  // namespace quorvane::effects
