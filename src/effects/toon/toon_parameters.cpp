/*
 * Reads the toon record from a borrowed JSON value through its descriptor.
 */
#include "effects/toon/toon_parameters.h"

namespace quorvane::effects {

std::expected<ToonParameters, std::string> parse_toon_parameters(const qj::Value& v) {
  return qj::from_value<ToonParameters>(v);
}

}  // namespace quorvane::effects
