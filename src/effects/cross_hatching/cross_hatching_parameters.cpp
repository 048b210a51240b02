/*
 * Turns a JSON value into the parameter record through the field table in `describe`.
 */
#include "effects/cross_hatching/cross_hatching_parameters.h"

namespace quorvane::effects {

std::expected<CrossHatchingParameters, std::string> parse_cross_hatching_parameters(
    const qj::Value& v) {
  return qj::from_value<CrossHatchingParameters>(v);
}

}  // namespace quorvane::effects
