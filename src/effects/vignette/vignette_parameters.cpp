/*
 * Turns a JSON value into vignette parameters through the header's record description.
 */
#include "effects/vignette/vignette_parameters.h"

namespace quorvane::effects {

std::expected<VignetteParameters, std::string> parse_vignette_parameters(const qj::Value& v) {
  return qj::from_value<VignetteParameters>(v);
}

}  // namespace quorvane::effects
