/*
 * Reads a JSON value into the modulation record, using the field table described for that type.
 */
#include "effects/modulation/modulation_parameters.h"

namespace quorvane::effects {

std::expected<ModulationParameters, std::string> parse_modulation_parameters(const qj::Value& v) {
  return qj::from_value<ModulationParameters>(v);
}

}  // namespace quorvane::effects
