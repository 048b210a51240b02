/*
 * Reads a JSON value into the matte record by its field description.
 */
#include "effects/matte/matte_parameters.h"

namespace quorvane::effects {

std::expected<MatteParameters, std::string> parse_matte_parameters(const qj::Value& v) {
  return qj::from_value<MatteParameters>(v);
}

}  // namespace quorvane::effects
