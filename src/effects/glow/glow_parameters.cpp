/*
 * Turns a JSON value into glow parameters through the header's field description.
 */
#include "effects/glow/glow_parameters.h"

namespace quorvane::effects {

std::expected<GlowParameters, std::string> parse_glow_parameters(const qj::Value& v) {
  return qj::from_value<GlowParameters>(v);
}

}  // namespace quorvane::effects
