/*
 * Reads the shatter settings from JSON through the field table in `describe`.
 */
#include "effects/shatter3d/shatter3d_parameters.h"

namespace quorvane::effects {

std::expected<Shatter3dParameters, std::string> parse_shatter3d_parameters(const qj::Value& v) {
  return qj::from_value<Shatter3dParameters>(v);
}

}  // namespace quorvane::effects
