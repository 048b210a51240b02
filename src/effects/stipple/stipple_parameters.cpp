/*
 * Reads stipple parameters from a JSON value through the record description in the header.
 */
#include "effects/stipple/stipple_parameters.h"

namespace quorvane::effects {

std::expected<StippleParameters, std::string> parse_stipple_parameters(const qj::Value& v) {
  return qj::from_value<StippleParameters>(v);
}

}  // namespace quorvane::effects
