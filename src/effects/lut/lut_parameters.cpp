/*
 * Reads the effect's JSON parameters into `LutParameters`, passing on any error text.
 */
#include "effects/lut/lut_parameters.h"

namespace quorvane::effects {

std::expected<LutParameters, std::string> parse_lut_parameters(const qj::Value& v) {
  return qj::from_value<LutParameters>(v);
}

}  // namespace quorvane::effects
