/*
 * Reads a JSON value into the morphogenesis record and stores its values unclamped.
 */
#include "effects/morphogenesis/morphogenesis_parameters.h"

namespace quorvane::effects {

std::expected<MorphogenesisParameters, std::string> parse_morphogenesis_parameters(
    const qj::Value& v) {
  return qj::from_value<MorphogenesisParameters>(v);
}

}  // namespace quorvane::effects
