/*
 * Hands a JSON value to the generic record reader, adding no range checks itself.
 */
#include "effects/halftone/halftone_parameters.h"

namespace quorvane::effects {

std::expected<HalftoneParameters, std::string> parse_halftone_parameters(const qj::Value& v) {
  return qj::from_value<HalftoneParameters>(v);
}

}  // namespace quorvane::effects
