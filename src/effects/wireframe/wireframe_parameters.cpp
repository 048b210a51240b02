/*
 * Reads wireframe parameters from a JSON value, using the header's field list.
 */
#include "effects/wireframe/wireframe_parameters.h"

namespace quorvane::effects {

std::expected<WireframeParameters, std::string> parse_wireframe_parameters(const qj::Value& v) {
  return qj::from_value<WireframeParameters>(v);
}

}  // namespace quorvane::effects
