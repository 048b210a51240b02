/*
 * Reads a dither record from JSON through its field description.
 */
#include "effects/dither/dither_parameters.h"

namespace quorvane::effects {

std::expected<DitherParameters, std::string> parse_dither_parameters(const qj::Value& v) {
  return qj::from_value<DitherParameters>(v);
}

}  // namespace quorvane::effects
