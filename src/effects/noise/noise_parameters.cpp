/*
 * Turns a JSON value into noise parameters through the record's `describe` table.
 */
#include "effects/noise/noise_parameters.h"

namespace quorvane::effects {

std::expected<NoiseParameters, std::string> parse_noise_parameters(const qj::Value& v) {
  return qj::from_value<NoiseParameters>(v);
}

}  // namespace quorvane::effects
