/*
 * Turns a parsed JSON value into the shape grid's record or error text.
 */
#include "effects/shape_grid/shape_grid_parameters.h"

namespace quorvane::effects {

std::expected<ShapeGridParameters, std::string> parse_shape_grid_parameters(const qj::Value& v) {
  return qj::from_value<ShapeGridParameters>(v);
}

}  // namespace quorvane::effects
