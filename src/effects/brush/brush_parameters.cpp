/*
 * Reads the brush record from JSON through the table `describe` builds.
 */
#include "effects/brush/brush_parameters.h"

namespace quorvane::effects {

std::expected<BrushParameters, std::string> parse_brush_parameters(const qj::Value& v) {
  return qj::from_value<BrushParameters>(v);
}

}  // namespace quorvane::effects
